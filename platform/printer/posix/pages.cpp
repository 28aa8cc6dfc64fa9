// Pages with cairo: one printer's settings (orientation, paper size, unit of
// measure, position, font) and its open document, drawn as PDF in points and
// handed to a DocumentSink (a PDF file or a CUPS job) when it ends.
#include "backend.h"

#include "platform/utf.h"

#include <cairo-pdf.h>

#include <cmath>

namespace platform::printer::posix {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMillimetresPerInch = 25.4;
constexpr double kA4WidthPt = 210.0 / kMillimetresPerInch * kPointsPerInch;
constexpr double kA4HeightPt = 297.0 / kMillimetresPerInch * kPointsPerInch;
constexpr int32_t kMaxPaperTwips = 200 * 1440; // the largest page a PDF can hold
constexpr double kDefaultFontSizePt = 12.0;    // the draft line pitch, 1/6 inch
constexpr double kMaxFontSizePt = 2160.0;
constexpr double kDraftAdvanceEm = 0.6; // FreeMono's advance of every glyph
// Text whose origin is this far off the page is not drawn (cairo's fixed-point
// coordinates would not hold it); the position moves all the same.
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

cairo_status_t writeToSink(void *closure, const unsigned char *data, unsigned int length) {
    auto *sink = static_cast<DocumentSink *>(closure);
    return sink->write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

class PagePrinter final : public Printer {
public:
    explicit PagePrinter(std::string id) : id_(std::move(id)) {
        if (id_.rfind("cups:", 0) == 0) {
            const std::string name = id_.substr(5);
            const auto slash = name.find('/');
            queue_ = name.substr(0, slash);
            instance_ = slash == std::string::npos ? "" : name.substr(slash + 1);
        }
        fontOptions_ = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(fontOptions_, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fontOptions_, CAIRO_HINT_STYLE_NONE);
    }

    ~PagePrinter() override {
        dropDocument();
        releaseFont();
        cairo_font_options_destroy(fontOptions_);
        if (face_ != nullptr) {
            cairo_font_face_destroy(face_);
        }
    }

    PagePrinter(const PagePrinter &) = delete;
    PagePrinter &operator=(const PagePrinter &) = delete;

    bool documentOpen() const { return cr_ != nullptr; }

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
        prepareFont();
        if (!text.empty() && std::fabs(xPt_) < kFarOffPagePt && std::fabs(yPt_) < kFarOffPagePt) {
            if (appliedFont_ != scaledFont_) {
                cairo_set_scaled_font(cr_, scaledFont_);
                appliedFont_ = scaledFont_;
            }
            cairo_move_to(cr_, xPt_, yPt_ + ascentPt_);
            const std::string utf8 = utf::toUtf8(text);
            cairo_show_text(cr_, utf8.c_str());
            check();
        }
        xPt_ = 0.0;
        yPt_ += lineHeightPt_;
    }

    void setFontName(const std::u16string &name) override {
        useFont(resolveFont(name, bold_));
        fontName_ = name;
    }

    void setFontSize(float points) override {
        if (!std::isfinite(points) || points <= 0.0f || points > kMaxFontSizePt) {
            fail(PrinterCode::RefusedValue, "the printer takes font sizes above 0 and up to 2160 "
                                            "points, not " +
                                                std::to_string(points));
        }
        sizePt_ = points;
        releaseFont();
    }

    void setFontBold(bool bold) override {
        useFont(resolveFont(fontName_, bold));
        bold_ = bold;
    }

    void newPage() override {
        startPage();
        cairo_show_page(cr_);
        pageStarted_ = false;
        check();
        xPt_ = 0.0;
        yPt_ = 0.0;
    }

    void endDocument() override {
        xPt_ = 0.0;
        yPt_ = 0.0;
        if (!documentOpen()) {
            return;
        }
        cairo_destroy(cr_);
        cr_ = nullptr;
        appliedFont_ = nullptr;
        cairo_surface_finish(surface_);
        const cairo_status_t status = cairo_surface_status(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        std::unique_ptr<DocumentSink> sink = std::move(sink_);
        if (status != CAIRO_STATUS_SUCCESS) {
            const std::string why = describe(status, *sink);
            sink->abandon();
            fail(status == CAIRO_STATUS_WRITE_ERROR ? PrinterCode::OutputFailed
                                                    : PrinterCode::DrawingFailed,
                 "the document could not be finished: " + why);
        }
        sink->commit();
    }

    void drawPicture(const Picture &picture, float x, float y) override {
        if (picture.empty()) {
            return; // an empty picture draws nothing
        }
        const auto *raster = dynamic_cast<const RasterPicture *>(&picture);
        if (raster == nullptr) {
            fail(PrinterCode::RefusedValue, "the picture was not loaded by this printer service");
        }
        const double xPt = position("horizontal", x);
        const double yPt = position("vertical", y);
        startPage();
        if (std::fabs(xPt) >= kFarOffPagePt || std::fabs(yPt) >= kFarOffPagePt) {
            return;
        }
        cairo_surface_t *image = raster->image();
        const int pixelsWide = cairo_image_surface_get_width(image);
        const int pixelsHigh = cairo_image_surface_get_height(image);
        cairo_save(cr_);
        cairo_translate(cr_, xPt, yPt);
        cairo_scale(cr_, raster->widthPt() / pixelsWide, raster->heightPt() / pixelsHigh);
        cairo_set_source_surface(cr_, image, 0, 0);
        cairo_paint(cr_);
        cairo_restore(cr_);
        check();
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

    // Opens the document at the first output and gives every page its size
    // before anything is drawn on it.
    void startPage() {
        if (!documentOpen()) {
            std::unique_ptr<DocumentSink> sink =
                id_ == "pdf" ? openPdfFile() : openCupsJob(queue_, instance_);
            cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(
                writeToSink, sink.get(), pageWidthPt(), pageHeightPt());
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
                const std::string why = cairo_status_to_string(cairo_surface_status(surface));
                cairo_surface_destroy(surface);
                sink->abandon();
                fail(PrinterCode::DrawingFailed, "the document could not be started: " + why);
            }
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Listar");
            sink_ = std::move(sink);
            surface_ = surface;
            cr_ = cairo_create(surface_);
            pageStarted_ = false;
        }
        if (!pageStarted_) {
            cairo_pdf_surface_set_size(surface_, pageWidthPt(), pageHeightPt());
            pageStarted_ = true;
        }
        check();
    }

    double pageWidthPt() const {
        return orientation_ == PageLandscape ? paperHeightPt_ : paperWidthPt_;
    }
    double pageHeightPt() const {
        return orientation_ == PageLandscape ? paperWidthPt_ : paperHeightPt_;
    }

    void check() const {
        const cairo_status_t status = cairo_status(cr_);
        if (status == CAIRO_STATUS_SUCCESS) {
            return;
        }
        fail(status == CAIRO_STATUS_WRITE_ERROR ? PrinterCode::OutputFailed
                                                : PrinterCode::DrawingFailed,
             "the page could not be drawn: " + describe(status, *sink_));
    }

    static std::string describe(cairo_status_t status, const DocumentSink &sink) {
        if (status == CAIRO_STATUS_WRITE_ERROR && !sink.error().empty()) {
            return sink.error();
        }
        return cairo_status_to_string(status);
    }

    void useFont(const FontChoice &choice) {
        cairo_font_face_reference(choice.face);
        if (face_ != nullptr) {
            cairo_font_face_destroy(face_);
        }
        face_ = choice.face;
        draftPitch_ = choice.draftPitch;
        releaseFont();
    }

    void releaseFont() {
        if (scaledFont_ != nullptr) {
            cairo_scaled_font_destroy(scaledFont_);
            scaledFont_ = nullptr;
        }
    }

    // Builds the scaled font of the current name, weight and size. A draft
    // font is as high as the size and as wide as its pitch: N characters
    // fill one inch whatever the height.
    void prepareFont() {
        if (scaledFont_ != nullptr) {
            return;
        }
        if (face_ == nullptr) {
            useFont(resolveFont(fontName_, bold_));
        }
        cairo_matrix_t fontMatrix;
        if (draftPitch_) {
            const double emWide = kPointsPerInch / (kDraftAdvanceEm * *draftPitch_);
            cairo_matrix_init_scale(&fontMatrix, emWide, sizePt_);
        } else {
            cairo_matrix_init_scale(&fontMatrix, sizePt_, sizePt_);
        }
        cairo_matrix_t identity;
        cairo_matrix_init_identity(&identity);
        cairo_scaled_font_t *font =
            cairo_scaled_font_create(face_, &fontMatrix, &identity, fontOptions_);
        if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
            const std::string why = cairo_status_to_string(cairo_scaled_font_status(font));
            cairo_scaled_font_destroy(font);
            fail(PrinterCode::FontUnavailable,
                 "the font \"" + utf::toUtf8(fontName_) + "\" cannot be used: " + why);
        }
        cairo_font_extents_t extents;
        cairo_scaled_font_extents(font, &extents);
        ascentPt_ = extents.ascent;
        lineHeightPt_ = draftPitch_ ? sizePt_ : extents.height;
        scaledFont_ = font;
    }

    void dropDocument() noexcept {
        if (cr_ != nullptr) {
            cairo_destroy(cr_);
            cr_ = nullptr;
        }
        appliedFont_ = nullptr;
        if (surface_ != nullptr) {
            // Finishing writes into the sink, which is abandoned right after.
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
        }
        if (sink_) {
            sink_->abandon();
            sink_.reset();
        }
    }

    std::string id_;
    std::string queue_;
    std::string instance_;

    int16_t orientation_ = PagePortrait;
    double paperWidthPt_ = kA4WidthPt;
    double paperHeightPt_ = kA4HeightPt;
    double unitPt_ = 1.0 / 20.0; // twips until the host sets a unit
    double xPt_ = 0.0;
    double yPt_ = 0.0;

    std::u16string fontName_ = u"Draft 10cpi";
    double sizePt_ = kDefaultFontSizePt;
    bool bold_ = false;
    cairo_font_face_t *face_ = nullptr;
    std::optional<int> draftPitch_;
    cairo_font_options_t *fontOptions_ = nullptr;
    cairo_scaled_font_t *scaledFont_ = nullptr;
    cairo_scaled_font_t *appliedFont_ = nullptr;
    double ascentPt_ = 0.0;
    double lineHeightPt_ = 0.0;

    std::unique_ptr<DocumentSink> sink_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
    bool pageStarted_ = false;
};

} // namespace

std::unique_ptr<Printer> makePagePrinter(const std::string &id) {
    return std::make_unique<PagePrinter>(id);
}

void finishQuietly(Printer &printer) noexcept {
    if (auto *pages = dynamic_cast<PagePrinter *>(&printer)) {
        pages->finishQuietly();
    }
}

} // namespace platform::printer::posix
