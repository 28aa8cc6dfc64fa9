// Pages with cairo: one printer's page model (settings, unit, position, font,
// page state) and its open document, drawn as PDF in points and handed to a
// DocumentSink (a PDF file or a CUPS job) when it ends.
#include "backend.h"

#include "platform/page_model.h"
#include "platform/utf.h"

#include <cairo-pdf.h>

namespace platform::printer::posix {

namespace {

constexpr double kDraftAdvanceEm = 0.6; // FreeMono's advance of every glyph

// The text as cairo takes it. cairo refuses a whole text that holds a
// noncharacter (U+FDD0 to U+FDEF and the last two code points of every plane)
// and keeps that refusal on its context, which then draws nothing more for
// the rest of the document: each such character is drawn as U+FFFD instead,
// so that it costs that character alone.
std::string drawableText(const std::u16string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const utf::Decoded d = utf::decodeUtf16(text, i);
        // Masking with 0xFFFE drops the plane and the lowest bit, so U+1FFFF and U+1FFFE both give
        // 0xFFFE and are caught, as the last two of every plane are.
        const bool noncharacter =
            (d.value >= 0xFDD0 && d.value <= 0xFDEF) || (d.value & 0xFFFE) == 0xFFFE;
        utf::appendUtf8(out, noncharacter ? utf::kReplacement : d.value);
        // Moves on by the units just decoded, so a surrogate pair is taken as one character.
        i += d.length;
    }
    return out;
}

// cairo calls this with the bare sink pointer it was given, so the sink must outlive the surface.
// A refused write becomes WRITE_ERROR, which check and endDocument report as OutputFailed with the
// sink's own words.
cairo_status_t writeToSink(void *closure, const unsigned char *data, unsigned int length) {
    auto *sink = static_cast<DocumentSink *>(closure);
    return sink->write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The first output opens the document through startPage, which sets sink_, surface_ and cr_
// together; endDocument or dropDocument clears them together. The model keeps positions and page
// state, while this class keeps the cairo objects in step with it. Font changes drop the scaled
// font, and prepareFont builds it again when a line is printed.
class PagePrinter final : public PageModelPrinter {
public:
    explicit PagePrinter(std::string id) : id_(std::move(id)) {
        // "cups:office/duplex" gives the queue "office" and the instance "duplex"; the 5 is the
        // length of "cups:". For other ids both stay empty.
        if (id_.rfind("cups:", 0) == 0) {
            const std::string name = id_.substr(5);
            const auto slash = name.find('/');
            queue_ = name.substr(0, slash);
            instance_ = slash == std::string::npos ? "" : name.substr(slash + 1);
        }
        fontOptions_ = cairo_font_options_create();
        // Without hinting the metrics are not rounded to whole units. fontLineHeightPt uses the
        // same two options, so both measure a font alike.
        cairo_font_options_set_hint_metrics(fontOptions_, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fontOptions_, CAIRO_HINT_STYLE_NONE);
    }

    ~PagePrinter() override {
        // A document still open here is abandoned, not printed: it takes endDocument to hand it
        // over.
        dropDocument();
        releaseFont();
        cairo_font_options_destroy(fontOptions_);
        if (face_ != nullptr) {
            cairo_font_face_destroy(face_);
        }
    }

    PagePrinter(const PagePrinter &) = delete;
    PagePrinter &operator=(const PagePrinter &) = delete;

    // The font is prepared even for an empty text, because that sets the line height advanceLine
    // moves by. A text that starts outside the drawable area is not drawn, but its line still
    // counts.
    void printLine(const std::u16string &text) override {
        startPage();
        prepareFont();
        if (!text.empty() && model_.atDrawablePosition()) {
            if (appliedFont_ != scaledFont_) {
                cairo_set_scaled_font(cr_, scaledFont_);
                appliedFont_ = scaledFont_;
            }
            // The model's y is the top of the line and cairo wants the baseline: with y at 72 and
            // an ascent of 9 the text stands at 81.
            cairo_move_to(cr_, model_.xPt(), model_.yPt() + ascentPt_);
            const std::string utf8 = drawableText(text);
            cairo_show_text(cr_, utf8.c_str());
            check();
        }
        model_.advanceLine();
    }

    // The font is resolved before anything changes, so a name that fails leaves both the face and
    // the model as they were. setFontBold keeps the same order.
    void setFontName(const std::u16string &name) override {
        useFont(resolveFont(name, model_.font().bold));
        model_.setFontName(name);
    }

    void setFontSize(float points) override {
        // The face does not depend on the size, so dropping the scaled font is enough.
        model_.setFontSize(points);
        releaseFont();
    }

    void setFontBold(bool bold) override {
        useFont(resolveFont(model_.font().name, bold));
        model_.setFontBold(bold);
    }

    void newPage() override {
        // With no page open this opens one first, so two calls in a row give a blank page.
        startPage();
        cairo_show_page(cr_);
        model_.closePage();
        check();
        model_.home();
    }

    void endDocument() override {
        // The position returns to the start even when nothing was printed; in that case no sink is
        // opened and no empty job is sent.
        model_.home();
        if (!model_.documentOpen()) {
            return;
        }
        if (const cairo_status_t lost = cairo_status(cr_); lost != CAIRO_STATUS_SUCCESS) {
            // A drawing failed on the way and the context drew nothing after
            // it: the document is not handed over as if it were whole.
            const std::string why = describe(lost, *sink_);
            // The reason is put into words before this call, because dropDocument releases the
            // sink that describe reads.
            dropDocument();
            fail(lost == CAIRO_STATUS_WRITE_ERROR ? PrinterCode::OutputFailed
                                                  : PrinterCode::DrawingFailed,
                 "the document lost what was drawn after a failure (" + why +
                     ") and was not printed");
        }
        cairo_destroy(cr_);
        cr_ = nullptr;
        // The model is closed before the steps below can fail, so the next output starts a new
        // document either way.
        model_.closeDocument();
        appliedFont_ = nullptr;
        // Finishing writes the rest of the PDF into the sink, so the sink must still be there, and
        // the status is read after it and before the surface is destroyed.
        cairo_surface_finish(surface_);
        const cairo_status_t status = cairo_surface_status(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        // Moving the sink out leaves sink_ empty even if the commit fails.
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
        drawPictureWith(picture, x, y, ownPicture<RasterPicture>,
                        [this](const RasterPicture &raster, double xPt, double yPt) {
                            cairo_surface_t *image = raster.image();
                            const int pixelsWide = cairo_image_surface_get_width(image);
                            const int pixelsHigh = cairo_image_surface_get_height(image);
                            cairo_save(cr_);
                            // The move comes before the scaling, so that xPt and yPt count in
                            // points and not in pixels.
                            cairo_translate(cr_, xPt, yPt);
                            // A picture 300 pixels wide that is to be 72 points wide gets the
                            // factor 0.24. The save and restore around it keep this scale away
                            // from the text that follows.
                            cairo_scale(cr_, raster.widthPt() / pixelsWide,
                                        raster.heightPt() / pixelsHigh);
                            cairo_set_source_surface(cr_, image, 0, 0);
                            cairo_paint(cr_);
                            cairo_restore(cr_);
                            check();
                        });
    }

private:
    // Opens the document at the first output and gives every page its size
    // before anything is drawn on it.
    void startPage() override {
        if (!model_.documentOpen()) {
            // The sink stays local until the surface is known to work; a failed start abandons it
            // and leaves the members without a half-open document.
            std::unique_ptr<DocumentSink> sink =
                id_ == "pdf" ? openPdfFile() : openCupsJob(queue_, instance_);
            cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(
                writeToSink, sink.get(), model_.pageWidthPt(), model_.pageHeightPt());
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
                const std::string why = cairo_status_to_string(cairo_surface_status(surface));
                cairo_surface_destroy(surface);
                sink->abandon();
                fail(PrinterCode::DrawingFailed, "the document could not be started: " + why);
            }
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Listar");
            // Moving the pointer does not move the sink itself, so the address the surface holds
            // stays good.
            sink_ = std::move(sink);
            surface_ = surface;
            cr_ = cairo_create(surface_);
            model_.openDocument();
        }
        if (!model_.pageOpen()) {
            // cairo needs the size before anything is drawn on the page. Setting it for each page
            // lets a page take a size changed since the last one.
            cairo_pdf_surface_set_size(surface_, model_.pageWidthPt(), model_.pageHeightPt());
            model_.openPage();
        }
        // The context keeps its first error, so this also catches a drawing that failed earlier.
        check();
    }

    // Reads cr_ and, on an error, sink_, so it may be called only while a document is open.
    void check() const {
        const cairo_status_t status = cairo_status(cr_);
        if (status == CAIRO_STATUS_SUCCESS) {
            return;
        }
        fail(status == CAIRO_STATUS_WRITE_ERROR ? PrinterCode::OutputFailed
                                                : PrinterCode::DrawingFailed,
             "the page could not be drawn: " + describe(status, *sink_));
    }

    // The sink knows why a write failed, which cairo's general text does not say; that text serves
    // when the sink has no words of its own.
    static std::string describe(cairo_status_t status, const DocumentSink &sink) {
        if (status == CAIRO_STATUS_WRITE_ERROR && !sink.error().empty()) {
            return sink.error();
        }
        return cairo_status_to_string(status);
    }

    void useFont(const FontChoice &choice) {
        // The new face is referenced before the old one is released, since both may be the same
        // face. This reference also keeps the face alive after the font cache forgets it.
        cairo_font_face_reference(choice.face);
        if (face_ != nullptr) {
            cairo_font_face_destroy(face_);
        }
        face_ = choice.face;
        releaseFont();
    }

    // An empty scaledFont_ is the sign for prepareFont to build it again.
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
        const FontSelection &selection = model_.font();
        // This is the case until a font is first set or a line is first printed; the model's
        // starting font is then resolved.
        if (face_ == nullptr) {
            useFont(resolveFont(selection.name, selection.bold));
        }
        cairo_matrix_t fontMatrix;
        if (selection.draftPitch) {
            // At 12 characters per inch the em is 72 / (0.6 * 12) = 10 points wide, so each glyph
            // advances 6 points and 12 of them fill 72.
            const double emWide = kPointsPerInch / (kDraftAdvanceEm * *selection.draftPitch);
            cairo_matrix_init_scale(&fontMatrix, emWide, selection.sizePt);
        } else {
            cairo_matrix_init_scale(&fontMatrix, selection.sizePt, selection.sizePt);
        }
        cairo_matrix_t identity;
        cairo_matrix_init_identity(&identity);
        cairo_scaled_font_t *font =
            cairo_scaled_font_create(face_, &fontMatrix, &identity, fontOptions_);
        if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
            const std::string why = cairo_status_to_string(cairo_scaled_font_status(font));
            cairo_scaled_font_destroy(font);
            fail(PrinterCode::FontUnavailable,
                 "the font \"" + utf::toUtf8(selection.name) + "\" cannot be used: " + why);
        }
        cairo_font_extents_t extents;
        cairo_scaled_font_extents(font, &extents);
        ascentPt_ = extents.ascent;
        model_.setLineHeight(selection.draftPitch ? selection.sizePt : extents.height);
        // Set last, so a failure above leaves it empty and the next line tries again.
        scaledFont_ = font;
    }

    // Each part is tested before it is released, so this can run with no document open or more
    // than once. The context goes first, then the surface, and the sink last because the surface
    // still writes to it.
    void dropDocument() noexcept override {
        if (cr_ != nullptr) {
            cairo_destroy(cr_);
            cr_ = nullptr;
        }
        model_.closeDocument();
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

    cairo_font_face_t *face_ = nullptr;
    cairo_font_options_t *fontOptions_ = nullptr;
    cairo_scaled_font_t *scaledFont_ = nullptr;
    // Holds no reference and serves only for comparison with scaledFont_. It is cleared along with
    // the context, since a new context has not been given the font yet.
    cairo_scaled_font_t *appliedFont_ = nullptr;
    double ascentPt_ = 0.0;

    std::unique_ptr<DocumentSink> sink_;
    cairo_surface_t *surface_ = nullptr;
    cairo_t *cr_ = nullptr;
};

} // namespace

// Making a printer opens no file and no job; that waits for the first output.
std::unique_ptr<PageModelPrinter> makePagePrinter(const std::string &id) {
    return std::make_unique<PagePrinter>(id);
}

} // namespace platform::printer::posix
