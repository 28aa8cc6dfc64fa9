// The ESC/P printer (see escp_printer.h). Its settings, position, font and
// page state are the page model's (platform/page_model.h); the page it builds is a list of text
// runs and picture bands that is sorted top to bottom and written out when the page ends, so that
// the head only ever moves down the form.
#include "escp_printer.h"

#include "platform/page_model.h"
#include "platform/printer_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace platform::printer::escp {

namespace {

// One piece of a page: a text run or one band of a picture.
struct Item {
    double yInch;
    double xInch;
    std::string bytes; // text
    PrinterFont font;
    bool bold = false;
    double advanceInch = 0.0;
    std::shared_ptr<MonoBitmap> band; // a picture band instead of text
};

class EscpPrinter final : public PageModelPrinter {
public:
    EscpPrinter(EscpSetup setup, std::unique_ptr<EscpHost> host)
        : setup_(std::move(setup)), host_(std::move(host)) {}

    ~EscpPrinter() override { dropDocument(); }

    void printLine(const std::u16string &text) override {
        startPage();
        measureLine();
        if (!text.empty() && model_.atDrawablePosition()) {
            const FontSelection &f = model_.font();
            Item item;
            item.yInch = model_.yPt() / kPointsPerInch;
            item.xInch = model_.xPt() / kPointsPerInch;
            item.bytes = encodeText(text, setup_.options.table);
            item.font = f.draftPitch ? draftFont(setup_.options.dialect, *f.draftPitch)
                                     : namedFont(setup_.options.dialect, f.name, f.sizePt);
            item.bold = f.bold;
            item.advanceInch = f.draftPitch ? 1.0 / *f.draftPitch : 0.0;
            items_.push_back(std::move(item));
        }
        model_.advanceLine();
    }

    void setFontName(const std::u16string &name) override {
        if (!draftPitch(name)) {
            host_->lineHeightPt(name, model_.font().bold, model_.font().sizePt); // can it be had
        }
        model_.setFontName(name);
    }

    void setFontSize(float points) override { model_.setFontSize(points); }

    void setFontBold(bool bold) override {
        const FontSelection &f = model_.font();
        if (!f.draftPitch) {
            host_->lineHeightPt(f.name, bold, f.sizePt);
        }
        model_.setFontBold(bold);
    }

    void newPage() override {
        startPage();
        writePage();
        model_.closePage();
        model_.home();
    }

    void endDocument() override {
        model_.home();
        if (!model_.documentOpen()) {
            return;
        }
        if (model_.pageOpen()) {
            writePage();
        }
        std::unique_ptr<JobOutput> output = std::move(output_);
        builder_.reset();
        model_.closeDocument();
        output->commit();
    }

    void drawPicture(const Picture &picture, float x, float y) override {
        drawPictureWith(
            picture, x, y, [this](const Picture &p) { return host_->greyPicture(p); },
            [this](const GreyPicture &grey, double xPt, double yPt) {
                placePicture(grey, xPt, yPt);
            });
    }

private:
    // The picture's dots in bands of the head, one item a band, so that text
    // beside the picture sorts between its bands and the head never has to go
    // back up. Only the dots that can land on the form are made (with a
    // grid's and a band's margin, for the builder to cut exactly): a picture
    // whose resolution makes it far larger than the paper costs no more than
    // the paper.
    void placePicture(const GreyPicture &grey, double xPt, double yPt) {
        const DialectTraits &t = traits(setup_.options.dialect);
        const double xIn = xPt / kPointsPerInch;
        const double yIn = yPt / kPointsPerInch;
        const auto dots = [](double inches, int dpi) {
            return static_cast<int>(std::clamp(std::round(inches * dpi), 0.0, 1.0e9));
        };
        const int dotsWide = dots(grey.widthPt / kPointsPerInch, t.graphicsDpiX);
        const int dotsHigh = dots(grey.heightPt / kPointsPerInch, t.graphicsDpiY);
        const int margin = t.graphicsDpiX; // an inch, more than any grid
        const int left = std::min(dotsWide, dots(-xIn, t.graphicsDpiX) / margin * margin);
        const int right =
            std::min(dotsWide, dots(builder_->rightMarginInches() - xIn, t.graphicsDpiX) + margin);
        const int top = std::min(dotsHigh, dots(-yIn, t.graphicsDpiY) / t.bandRows * t.bandRows);
        const int bottom =
            std::min(dotsHigh, dots(builder_->formInches() - yIn, t.graphicsDpiY) + t.bandRows);
        if (left > 0 || top > 0 || right < dotsWide || bottom < dotsHigh) {
            host_->trace("printer \"" + setup_.printerName + "\": a picture of " +
                         std::to_string(dotsWide) + " x " + std::to_string(dotsHigh) +
                         " dots reaches far past the form; only the part on it is printed");
        }
        const MonoBitmap visible = ditherToDots(grey.pixels.data(), grey.width, grey.height,
                                                static_cast<size_t>(grey.width), dotsWide, dotsHigh,
                                                DotWindow{left, top, right - left, bottom - top});
        const double x0 = xIn + static_cast<double>(left) / t.graphicsDpiX;
        const double y0 = yIn + static_cast<double>(top) / t.graphicsDpiY;
        for (int row = 0; row < visible.height; row += t.bandRows) {
            auto band = std::make_shared<MonoBitmap>();
            band->width = visible.width;
            band->height = std::min(t.bandRows, visible.height - row);
            band->dots.assign(visible.dots.begin() + static_cast<ptrdiff_t>(row) * visible.width,
                              visible.dots.begin() +
                                  static_cast<ptrdiff_t>(row + band->height) * visible.width);
            Item item;
            item.yInch = y0 + static_cast<double>(row) / t.graphicsDpiY;
            item.xInch = x0;
            item.band = std::move(band);
            items_.push_back(std::move(item));
        }
    }

    // The line a print line advances: a draft line is as high as the size,
    // any other font's is the page backend's.
    void measureLine() {
        const FontSelection &f = model_.font();
        if (f.draftPitch) {
            model_.setLineHeight(f.sizePt);
            return;
        }
        const auto key = std::make_tuple(f.name, f.bold, f.sizePt);
        auto it = lineHeights_.find(key);
        if (it == lineHeights_.end()) {
            it = lineHeights_.emplace(key, host_->lineHeightPt(f.name, f.bold, f.sizePt)).first;
        }
        model_.setLineHeight(it->second);
    }

    // Opens the job at the first output and sets each page's form before
    // anything is put on it.
    void startPage() override {
        if (model_.pageOpen()) {
            return;
        }
        const double widthIn = model_.pageWidthPt() / kPointsPerInch;
        const double heightIn = model_.pageHeightPt() / kPointsPerInch;
        if (heightIn > kMaxFormInches + 1e-9) {
            fail(PrinterCode::RefusedValue,
                 "the printer \"" + setup_.printerName +
                     "\" takes forms up to 22 inches long, not a page of " +
                     std::to_string(heightIn) + " inches");
        }
        if (!model_.documentOpen()) {
            output_ = host_->openJob();
            builder_ = std::make_unique<StreamBuilder>(setup_.options);
            builder_->beginDocument(widthIn, heightIn);
            model_.openDocument();
        } else if (widthIn != formWidthIn_ || heightIn != formHeightIn_) {
            builder_->formatPage(widthIn, heightIn);
        }
        formWidthIn_ = widthIn;
        formHeightIn_ = heightIn;
        model_.openPage();
    }

    // Writes the page top to bottom, ends it with a form feed and hands the
    // bytes to the output.
    void writePage() {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const Item &a, const Item &b) { return a.yInch < b.yInch; });
        for (const Item &item : items_) {
            if (item.band) {
                builder_->image(item.xInch, item.yInch, *item.band);
            } else {
                builder_->text(item.xInch, item.yInch, item.bytes, item.font, item.bold,
                               item.advanceInch);
            }
        }
        items_.clear();
        builder_->endPage();
        for (const std::string &note : builder_->takeNotes()) {
            host_->trace("printer \"" + setup_.printerName + "\": " + note);
        }
        const std::string bytes = builder_->takeBytes();
        if (!output_->write(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())) {
            const std::string why = output_->error();
            dropDocument();
            fail(PrinterCode::OutputFailed,
                 "the printer \"" + setup_.printerName + "\" did not take the document: " + why);
        }
    }

    void dropDocument() noexcept override {
        items_.clear();
        builder_.reset();
        model_.closeDocument();
        if (output_) {
            output_->abandon();
            output_.reset();
        }
    }

    EscpSetup setup_;
    std::unique_ptr<EscpHost> host_;
    std::map<std::tuple<std::u16string, bool, double>, double> lineHeights_;

    std::unique_ptr<JobOutput> output_;
    std::unique_ptr<StreamBuilder> builder_;
    std::vector<Item> items_;
    double formWidthIn_ = 0.0;
    double formHeightIn_ = 0.0;
};

} // namespace

std::unique_ptr<PageModelPrinter> makeEscpPrinter(EscpSetup setup, std::unique_ptr<EscpHost> host) {
    return std::make_unique<EscpPrinter>(std::move(setup), std::move(host));
}

} // namespace platform::printer::escp
