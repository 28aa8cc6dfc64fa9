// The ESC/P printer (see escp_printer.h). Its settings and their limits are
// the page backend's (orientation, paper size, unit, position, font); the
// page it builds is a list of text runs and picture bands that is sorted top
// to bottom and written out when the page ends, so that the head only ever
// moves down the form.
#include "escp_printer.h"

#include "platform/printer_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace platform::printer::escp {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMillimetresPerInch = 25.4;
constexpr double kA4WidthPt = 210.0 / kMillimetresPerInch * kPointsPerInch;
constexpr double kA4HeightPt = 297.0 / kMillimetresPerInch * kPointsPerInch;
constexpr int32_t kMaxPaperTwips = 200 * 1440;
constexpr double kDefaultFontSizePt = 12.0; // the draft line pitch, 1/6 inch
constexpr double kMaxFontSizePt = 2160.0;
constexpr double kFarOffPagePt = 1.0e6;

std::optional<double> pointsPerUnit(int16_t code) {
    switch (code) {
    case UnitTwip:
        return 1.0 / 20.0;
    case UnitPoint:
        return 1.0;
    case UnitInch:
        return kPointsPerInch;
    case UnitMillimetre:
        return kPointsPerInch / kMillimetresPerInch;
    case UnitCentimetre:
        return 10.0 * kPointsPerInch / kMillimetresPerInch;
    default:
        return std::nullopt;
    }
}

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

class EscpPrinter final : public Printer {
public:
    EscpPrinter(EscpSetup setup, std::unique_ptr<EscpHost> host)
        : setup_(std::move(setup)), host_(std::move(host)) {}

    ~EscpPrinter() override { dropDocument(); }

    void setPageSetting(int16_t value) override {
        if (value != PagePortrait && value != PageLandscape) {
            fail(PrinterCode::RefusedValue, "the printer takes the page setting 1 (portrait) or 2 "
                                            "(landscape), not " +
                                                std::to_string(value));
        }
        orientation_ = value;
    }

    void setPaperWidth(int32_t twips) override { paperWidthPt_ = paperSize("width", twips); }
    void setPaperHeight(int32_t twips) override { paperHeightPt_ = paperSize("height", twips); }

    void setUnitOfMeasure(int16_t code) override {
        const auto factor = pointsPerUnit(code);
        if (!factor) {
            fail(PrinterCode::RefusedValue,
                 "the printer takes the units of measure 1 (twip), 2 (point), 5 (inch), 6 "
                 "(millimetre) and 7 (centimetre), not " +
                     std::to_string(code));
        }
        unitPt_ = *factor;
    }

    void setHorizontalPosition(float x) override { xPt_ = position("horizontal", x); }
    float horizontalPosition() override { return static_cast<float>(xPt_ / unitPt_); }
    void setVerticalPosition(float y) override { yPt_ = position("vertical", y); }
    float verticalPosition() override { return static_cast<float>(yPt_ / unitPt_); }

    void printLine(const std::u16string &text) override {
        startPage();
        const double lineHeight = lineHeightPt();
        if (!text.empty() && std::fabs(xPt_) < kFarOffPagePt && std::fabs(yPt_) < kFarOffPagePt) {
            Item item;
            item.yInch = yPt_ / kPointsPerInch;
            item.xInch = xPt_ / kPointsPerInch;
            item.bytes = encodeText(text, setup_.options.table);
            const auto pitch = draftPitch(fontName_);
            item.font = pitch ? draftFont(setup_.options.dialect, *pitch)
                              : namedFont(setup_.options.dialect, fontName_, sizePt_);
            item.bold = bold_;
            item.advanceInch = pitch ? 1.0 / *pitch : 0.0;
            items_.push_back(std::move(item));
        }
        xPt_ = 0.0;
        yPt_ += lineHeight;
    }

    void setFontName(const std::u16string &name) override {
        if (!draftPitch(name)) {
            host_->lineHeightPt(name, bold_, sizePt_); // fails for a font that cannot be had
        }
        fontName_ = name;
    }

    void setFontSize(float points) override {
        if (!std::isfinite(points) || points <= 0.0f || points > kMaxFontSizePt) {
            fail(PrinterCode::RefusedValue, "the printer takes font sizes above 0 and up to 2160 "
                                            "points, not " +
                                                std::to_string(points));
        }
        sizePt_ = points;
    }

    void setFontBold(bool bold) override {
        if (!draftPitch(fontName_)) {
            host_->lineHeightPt(fontName_, bold, sizePt_);
        }
        bold_ = bold;
    }

    void newPage() override {
        startPage();
        writePage();
        pageStarted_ = false;
        xPt_ = 0.0;
        yPt_ = 0.0;
    }

    void endDocument() override {
        xPt_ = 0.0;
        yPt_ = 0.0;
        if (!output_) {
            return;
        }
        if (pageStarted_) {
            writePage();
            pageStarted_ = false;
        }
        std::unique_ptr<JobOutput> output = std::move(output_);
        builder_.reset();
        output->commit();
    }

    void drawPicture(const Picture &picture, float x, float y) override {
        if (picture.empty()) {
            return; // an empty picture draws nothing
        }
        const double xPt = position("horizontal", x);
        const double yPt = position("vertical", y);
        GreyPicture grey = host_->greyPicture(picture);
        startPage();
        if (std::fabs(xPt) >= kFarOffPagePt || std::fabs(yPt) >= kFarOffPagePt) {
            return;
        }
        const DialectTraits &t = traits(setup_.options.dialect);
        const int dotsWide =
            static_cast<int>(std::lround(grey.widthPt / kPointsPerInch * t.graphicsDpiX));
        const int dotsHigh =
            static_cast<int>(std::lround(grey.heightPt / kPointsPerInch * t.graphicsDpiY));
        const MonoBitmap dots = ditherToDots(grey.pixels.data(), grey.width, grey.height,
                                             static_cast<size_t>(grey.width), dotsWide, dotsHigh);
        // One item a band, so that text beside the picture sorts between its
        // bands and the head never has to go back up.
        for (int row = 0; row < dots.height; row += t.bandRows) {
            auto band = std::make_shared<MonoBitmap>();
            band->width = dots.width;
            band->height = std::min(t.bandRows, dots.height - row);
            band->dots.assign(dots.dots.begin() + static_cast<ptrdiff_t>(row) * dots.width,
                              dots.dots.begin() +
                                  static_cast<ptrdiff_t>(row + band->height) * dots.width);
            Item item;
            item.yInch = yPt / kPointsPerInch + static_cast<double>(row) / t.graphicsDpiY;
            item.xInch = xPt / kPointsPerInch;
            item.band = std::move(band);
            items_.push_back(std::move(item));
        }
    }

    void finishQuietly() noexcept {
        try {
            endDocument();
        } catch (...) {
            dropDocument();
        }
    }

private:
    double paperSize(const char *which, int32_t twips) const {
        if (twips <= 0 || twips > kMaxPaperTwips) {
            fail(PrinterCode::RefusedValue, std::string("the printer takes a paper ") + which +
                                                " from 1 to 288000 twips (200 inches), not " +
                                                std::to_string(twips));
        }
        return twips / 20.0;
    }

    double position(const char *which, float value) const {
        if (!std::isfinite(value)) {
            fail(PrinterCode::RefusedValue,
                 std::string("the ") + which + " position must be a finite number");
        }
        return static_cast<double>(value) * unitPt_;
    }

    double pageWidthPt() const {
        return orientation_ == PageLandscape ? paperHeightPt_ : paperWidthPt_;
    }
    double pageHeightPt() const {
        return orientation_ == PageLandscape ? paperWidthPt_ : paperHeightPt_;
    }

    double lineHeightPt() {
        if (draftPitch(fontName_)) {
            return sizePt_; // a draft line is as high as the size
        }
        const auto key = std::make_tuple(fontName_, bold_, sizePt_);
        auto it = lineHeights_.find(key);
        if (it == lineHeights_.end()) {
            it = lineHeights_.emplace(key, host_->lineHeightPt(fontName_, bold_, sizePt_)).first;
        }
        return it->second;
    }

    // Opens the job at the first output and sets each page's form before
    // anything is put on it.
    void startPage() {
        if (pageStarted_) {
            return;
        }
        const double widthIn = pageWidthPt() / kPointsPerInch;
        const double heightIn = pageHeightPt() / kPointsPerInch;
        if (heightIn > kMaxFormInches + 1e-9) {
            fail(PrinterCode::RefusedValue,
                 "the printer \"" + setup_.printerName +
                     "\" takes forms up to 22 inches long, not a page of " +
                     std::to_string(heightIn) + " inches");
        }
        if (!output_) {
            output_ = host_->openJob();
            builder_ = std::make_unique<StreamBuilder>(setup_.options);
            builder_->beginDocument(widthIn, heightIn);
        } else if (widthIn != formWidthIn_ || heightIn != formHeightIn_) {
            builder_->formatPage(widthIn, heightIn);
        }
        formWidthIn_ = widthIn;
        formHeightIn_ = heightIn;
        pageStarted_ = true;
    }

    // Writes the page top to bottom, ends it with a form feed and hands the
    // bytes to the output.
    void writePage() {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const Item &a, const Item &b) { return a.yInch < b.yInch; });
        for (const Item &item : items_) {
            if (item.yInch < 0.0 || item.yInch >= formHeightIn_) {
                host_->trace("printer \"" + setup_.printerName + "\": output outside the form (" +
                             std::to_string(item.yInch) + " inches from its top) was not printed");
                continue;
            }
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

    void dropDocument() noexcept {
        items_.clear();
        builder_.reset();
        pageStarted_ = false;
        if (output_) {
            output_->abandon();
            output_.reset();
        }
    }

    EscpSetup setup_;
    std::unique_ptr<EscpHost> host_;

    int16_t orientation_ = PagePortrait;
    double paperWidthPt_ = kA4WidthPt;
    double paperHeightPt_ = kA4HeightPt;
    double unitPt_ = 1.0 / 20.0; // twips until the host sets a unit
    double xPt_ = 0.0;
    double yPt_ = 0.0;

    std::u16string fontName_ = u"Draft 10cpi";
    double sizePt_ = kDefaultFontSizePt;
    bool bold_ = false;
    std::map<std::tuple<std::u16string, bool, double>, double> lineHeights_;

    std::unique_ptr<JobOutput> output_;
    std::unique_ptr<StreamBuilder> builder_;
    std::vector<Item> items_;
    bool pageStarted_ = false;
    double formWidthIn_ = 0.0;
    double formHeightIn_ = 0.0;
};

} // namespace

std::unique_ptr<Printer> makeEscpPrinter(EscpSetup setup, std::unique_ptr<EscpHost> host) {
    return std::make_unique<EscpPrinter>(std::move(setup), std::move(host));
}

bool finishEscpQuietly(Printer &printer) noexcept {
    auto *escp = dynamic_cast<EscpPrinter *>(&printer);
    if (escp == nullptr) {
        return false;
    }
    escp->finishQuietly();
    return true;
}

} // namespace platform::printer::escp
