// The ESC/P command language of dot-matrix printers, as pure functions and a
// builder over bytes: no I/O, no printer state beyond the stream being built.
//
// Two dialects:
//   - Pin9 ("escp"): 9-pin ESC/P. Vertical feeds (ESC J) in 1/216 inch,
//     absolute horizontal positions (ESC $) in 1/60 inch, bit images 72 x 72
//     dpi (ESC * 5) in bands of 8 dots, extra character space (ESC SP) in
//     1/120 inch, reverse feeds (ESC j) when the setting allows them;
//   - Pin24 ("escp2"): 24-pin ESC/P2. Vertical feeds in 1/180 inch, the
//     position unit set to 1/360 inch (ESC ( U) for ESC $ and the page format
//     (ESC ( C, ESC ( c), the horizontal motion index (ESC c) in 1/360 inch,
//     bit images 180 x 180 dpi (ESC * 39) in bands of 24 dots; no reverse
//     feed.
//
// Positions handed to the builder are in inches from the top-left corner of
// the form (the top of form, the left margin at column 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::printer::escp {

enum class Dialect : uint8_t { Pin9, Pin24 };

// "escp" and "escp2" (ASCII letters in any case), else nothing.
std::optional<Dialect> dialectByName(std::string_view name);

struct DialectTraits {
    int verticalUnits;   // ESC J units an inch
    int positionUnits;   // ESC $ units an inch
    int graphicsDpiX;    // bit-image columns an inch
    int graphicsDpiY;    // bit-image rows an inch (the pins' spacing)
    int bandRows;        // pins used by one bit-image band
    int graphicsMode;    // the ESC * density
    double dotInch;      // one dot of the dialect: positions agree with the layout within it
    bool canReverseFeed; // ESC j exists
};
const DialectTraits &traits(Dialect dialect);

// The longest form both dialects take (ESC C 0 22: 22 inches).
inline constexpr double kMaxFormInches = 22.0;

// The character tables the printers have, selected by ESC ( t and ESC t.
// PC866 (Russian) is the default; PC855 holds every Cyrillic alphabet
// (Macedonian and Serbian letters too), PC852 the Central European Latin one.
enum class CharTable : uint8_t { Pc437, Pc852, Pc866, Pc855 };
// "pc437", "pc852", "pc855", "pc866" (also "cp437"..., any case), else nothing.
std::optional<CharTable> charTableByName(std::string_view name);
// The table's identification in ESC ( t (d2, d3).
std::pair<uint8_t, uint8_t> charTableId(CharTable table);
// The character a printable byte (0x20-0x7E, 0x80-0xFF) stands for in the
// table; U+FFFD for a control byte or a byte the table leaves empty.
char16_t decodeByte(CharTable table, uint8_t byte);
// Text to the table's bytes. A Macedonian letter the table lacks prints as
// what the table offers for it: Ј ј Ѕ ѕ as the Latin J j S s (the same
// glyphs), Ѓ Ќ Љ Њ Џ spelled ГЬ КЬ ЛЬ НЬ ДЖ (Гь ... before a small letter;
// ѓ ќ љ њ џ as гь кь ль нь дж), Ѐ Ѝ as Е И, where the table has those letters
// (PC866 does; PC855 holds the Macedonian letters themselves). Any other
// character the table lacks becomes '?', and so does every control character
// (C0, DEL, C1), so that the text never holds a byte the printer would take
// as a command. A surrogate pair is one '?'.
std::string encodeText(std::u16string_view text, CharTable table);

// A resident font as the printer selects it.
enum class BasePitch : uint8_t { Pica, Elite, Fifteen }; // ESC P, ESC M, ESC g
struct PrinterFont {
    bool letterQuality = false; // ESC x 1 (else draft, ESC x 0)
    uint8_t typeface = 0;       // ESC k, letter quality only
    BasePitch base = BasePitch::Pica;
    bool condensed = false; // SI (else DC2)
    uint8_t extraSpace = 0; // ESC SP, 1/120 inch (Pin9)
    uint16_t hmi = 0;       // ESC c, 1/360 inch (Pin24); 0 = the pitch's own
    bool operator==(const PrinterFont &) const = default;
};
// The distance from one character to the next, in inches.
double charWidthInch(const PrinterFont &font);

// "Draft N cpi": 10 pica, 12 elite, 15 the 15 cpi pitch, 17 condensed pica
// (17.14 cpi), 20 condensed elite; 8 pica with 3/120 inch of extra space
// (Pin9) or a motion index of 45/360 inch (Pin24); any other N the nearest
// width these means give.
PrinterFont draftFont(Dialect dialect, int cpi);
// Any other font name: letter quality, the typeface nearest the name (Sans,
// Arial, Helvetica, Verdana, Tahoma -> sans serif; Courier, Mono -> Courier
// (Pin24); Prestige, Script, OCR-B, OCR-A, Orator by name (Pin24); else Roman)
// and the pitch nearest 120 / size points characters an inch.
PrinterFont namedFont(Dialect dialect, std::u16string_view name, double sizePt);

// A black-and-white picture at the dialect's graphics resolution; 1 = a dot.
struct MonoBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots; // row after row
    bool at(int x, int y) const { return dots[static_cast<size_t>(y) * width + x] != 0; }
};
// Scales a grey picture (0 black .. 255 white) to outWidth x outHeight by
// averaging the pixels each dot covers, and dithers it (error diffusion).
MonoBitmap ditherToDots(const uint8_t *grey, int width, int height, size_t stride, int outWidth,
                        int outHeight);
// Dots of that whole outWidth x outHeight scaled picture: only those of the
// window (clipped to the picture), so that the part of a picture that can
// reach the paper costs no more than that part.
struct DotWindow {
    int x, y, width, height;
};
MonoBitmap ditherToDots(const uint8_t *grey, int width, int height, size_t stride, int outWidth,
                        int outHeight, DotWindow window);

// The carriage widths of the printers, in columns of 10 cpi: 8 and 13.6
// inches of print line.
inline constexpr int kNarrowCarriage = 80;
inline constexpr int kWideCarriage = 136;

struct StreamOptions {
    Dialect dialect = Dialect::Pin24;
    CharTable table = CharTable::Pc866;
    bool reverseFeed = false; // use ESC j where the dialect has it
    // kNarrowCarriage or kWideCarriage: the right margin is where the paper
    // or the carriage ends, whichever is nearer.
    int carriageColumns = kNarrowCarriage;
};

// Builds one job. Output must be handed over top to bottom within a page;
// a position above the print head is reached by a reverse feed where the
// options allow it, otherwise printed at the head's line and noted.
class StreamBuilder {
public:
    explicit StreamBuilder(StreamOptions options);

    // Reset, character table, form length and margins. The height must be
    // above 0 and at most kMaxFormInches.
    void beginDocument(double pageWidthInch, double pageHeightInch);
    // A new form length and margins, at the top of a form (after endPage).
    // The form length set is the nearest the command holds (9-pin: lines of
    // n/216 inch, which may fall a fraction short of the page); the right
    // margin is at the paper's width or the carriage's, whichever is less.
    void formatPage(double pageWidthInch, double pageHeightInch);
    // The form length set, in inches.
    double formInches() const { return formInch_; }
    // Where the right margin stands, in inches from the form's left edge.
    double rightMarginInches() const { return rightEdgeInch_; }

    // Prints `bytes` (encodeText's output) with the first character's cell
    // at (x, y). `advanceInch` is the layout's distance between characters:
    // where the printer's own pitch drifts from it by more than one dot,
    // the run goes on from a fresh absolute position. 0 means the printer's
    // pitch. A run whose line lies outside the form set is not printed;
    // characters left of the form or past the right margin are cut.
    void text(double xInch, double yInch, std::string_view bytes, const PrinterFont &font,
              bool bold, double advanceInch);
    // Prints the bitmap (at the dialect's graphics resolution) with its
    // top-left dot at (x, y), in bands of the print head's height, every band
    // on the same grid of columns. Rows outside the form set and columns left
    // of the form or past the right margin are cut.
    void image(double xInch, double yInch, const MonoBitmap &bitmap);
    // Form feed: the head goes to the top of the next form.
    void endPage();

    const std::string &bytes() const { return out_; }
    std::string takeBytes() { return std::move(out_); }
    // What could not be printed as asked (a position above the head, text or
    // a picture cut at an edge of the form, with the edge and what was cut),
    // one line each, since the last call.
    std::vector<std::string> takeNotes();

private:
    // Moves the head to `units` below the top of form; returns where it is.
    int feedTo(int units);
    // Whether a line at `yInch` is on the form set.
    bool withinForm(double yInch) const;
    // Bytes of the table as UTF-8, for the notes.
    std::string printable(std::string_view bytes) const;
    void selectFont(const PrinterFont &font, bool bold);
    void position(double xInch);
    void note(std::string text);

    StreamOptions options_;
    const DialectTraits &traits_;
    std::string out_;
    std::vector<std::string> notes_;
    double rightEdgeInch_ = 0.0;
    std::string rightEdge_; // what sets the right margin, for the notes
    double formInch_ = 0.0;
    int head_ = 0; // vertical units below the top of form
    bool fontKnown_ = false;
    PrinterFont font_;
    bool bold_ = false;
};

} // namespace platform::printer::escp
