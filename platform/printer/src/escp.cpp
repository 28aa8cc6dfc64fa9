// The ESC/P stream builder (see platform/escp.h). Every command is written
// here from the printers' public command set; nothing is sent that the
// printer could take for anything but what is meant: text bytes are never
// control codes, and characters past the right margin are cut rather than
// left to the printer's automatic line feed.
#include "platform/escp.h"

#include "escp_tables.h"

#include "platform/utf.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace platform::printer::escp {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kFormFeed = 0x0C;
constexpr char kShiftIn = 0x0F;    // condensed on
constexpr char kDeviceCtl2 = 0x12; // condensed off
constexpr int kMaxFeed = 255;      // the largest ESC J / ESC j
// Blanks in a row this long are jumped over with ESC $ (4 bytes) instead of
// being printed.
constexpr size_t kBlankRunJumped = 4;

const DialectTraits kPin9{216, 60, 72, 72, 8, 5, 1.0 / 60.0, true};
const DialectTraits kPin24{180, 360, 180, 180, 24, 39, 1.0 / 180.0, false};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

const std::array<char16_t, 128> &upperHalf(CharTable table) {
    switch (table) {
    case CharTable::Pc437:
        return tables::pc437;
    case CharTable::Pc852:
        return tables::pc852;
    case CharTable::Pc855:
        return tables::pc855;
    case CharTable::Pc866:
        break;
    }
    return tables::pc866;
}

void put16(std::string &out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

bool contains(const std::string &haystack, const char *needle) {
    return haystack.find(needle) != std::string::npos;
}

// "8.27 inches", for the notes.
std::string inches(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f inches", value);
    return text;
}

} // namespace

std::optional<Dialect> dialectByName(std::string_view name) {
    const std::string n = lower(name);
    if (n == "escp") {
        return Dialect::Pin9;
    }
    if (n == "escp2") {
        return Dialect::Pin24;
    }
    return std::nullopt;
}

const DialectTraits &traits(Dialect dialect) {
    return dialect == Dialect::Pin9 ? kPin9 : kPin24;
}

std::optional<CharTable> charTableByName(std::string_view name) {
    std::string n = lower(name);
    if (n.rfind("cp", 0) == 0) {
        n.replace(0, 2, "pc");
    }
    if (n == "pc437") {
        return CharTable::Pc437;
    }
    if (n == "pc852") {
        return CharTable::Pc852;
    }
    if (n == "pc855") {
        return CharTable::Pc855;
    }
    if (n == "pc866") {
        return CharTable::Pc866;
    }
    return std::nullopt;
}

std::pair<uint8_t, uint8_t> charTableId(CharTable table) {
    switch (table) {
    case CharTable::Pc437:
        return {1, 0};
    case CharTable::Pc852:
        return {10, 0};
    case CharTable::Pc855:
        return {6, 0};
    case CharTable::Pc866:
        break;
    }
    return {14, 0};
}

char16_t decodeByte(CharTable table, uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        return byte;
    }
    if (byte >= 0x80) {
        return upperHalf(table)[byte - 0x80];
    }
    return 0xFFFD;
}

namespace {

// The byte of `c` in the table's upper half, nothing when the table lacks it.
std::optional<char> tableByte(const std::array<char16_t, 128> &half, char16_t c) {
    if (c < 0xA0 || c == 0xFFFD) {
        return std::nullopt;
    }
    const auto *at = std::find(half.begin(), half.end(), c);
    if (at == half.end()) {
        return std::nullopt;
    }
    return static_cast<char>(0x80 + (at - half.begin()));
}

// What a Macedonian letter prints as on a table that lacks it. J, j, S and s
// are the very glyphs of Ј, ј, Ѕ and ѕ. Ѓ, Ќ, Љ, Њ and Џ are spelled with
// two letters every Cyrillic table has, the way they are written in the
// Cyrillic alphabets without them (ГЬ, КЬ, ЛЬ, НЬ, ДЖ); Ѐ and Ѝ lose their
// accent (Е, И).
struct Spelling {
    char16_t letter;
    char16_t first;
    char16_t second; // 0 for a single letter
};
constexpr Spelling kSpellings[] = {
    {u'Ј', u'J', 0},    {u'ј', u'j', 0},    {u'Ѕ', u'S', 0},    {u'ѕ', u's', 0},
    {u'Ѓ', u'Г', u'Ь'}, {u'ѓ', u'г', u'ь'}, {u'Ќ', u'К', u'Ь'}, {u'ќ', u'к', u'ь'},
    {u'Љ', u'Л', u'Ь'}, {u'љ', u'л', u'ь'}, {u'Њ', u'Н', u'Ь'}, {u'њ', u'н', u'ь'},
    {u'Џ', u'Д', u'Ж'}, {u'џ', u'д', u'ж'}, {u'Ѐ', u'Е', 0},    {u'ѐ', u'е', 0},
    {u'Ѝ', u'И', 0},    {u'ѝ', u'и', 0},
};

bool lowercaseCyrillic(char16_t c) {
    return (c >= 0x0430 && c <= 0x045F);
}

// The bytes a character the table lacks prints as: its spelling where the
// table has every letter of it, else '?'. The second letter of a capital's
// spelling is a small one before a small letter ("Љубов": "Льубов").
std::string substitute(const std::array<char16_t, 128> &half, char16_t c, char16_t next) {
    for (const Spelling &s : kSpellings) {
        if (s.letter != c) {
            continue;
        }
        char16_t second = s.second;
        if (second != 0 && s.first >= 0x0410 && s.first <= 0x042F && lowercaseCyrillic(next)) {
            second = static_cast<char16_t>(second + 0x20);
        }
        std::string out;
        for (const char16_t letter : {s.first, second}) {
            if (letter == 0) {
                continue;
            }
            if (letter < 0x80) {
                out.push_back(static_cast<char>(letter));
            } else if (const auto byte = tableByte(half, letter)) {
                out.push_back(*byte);
            } else {
                return "?";
            }
        }
        return out;
    }
    return "?";
}

} // namespace

std::string encodeText(std::u16string_view text, CharTable table) {
    const auto &half = upperHalf(table);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i; // one character outside the 16-bit range: one '?'
            out.push_back('?');
            continue;
        }
        if (const auto byte = tableByte(half, c)) {
            out.push_back(*byte);
        } else {
            out += substitute(half, c, i + 1 < text.size() ? text[i + 1] : u' ');
        }
    }
    return out;
}

double charWidthInch(const PrinterFont &font) {
    if (font.hmi != 0) {
        return font.hmi / 360.0;
    }
    double width = 0.0;
    switch (font.base) {
    case BasePitch::Pica:
        width = font.condensed ? 7.0 / 120.0 : 1.0 / 10.0;
        break;
    case BasePitch::Elite:
        width = font.condensed ? 1.0 / 20.0 : 1.0 / 12.0;
        break;
    case BasePitch::Fifteen:
        width = 1.0 / 15.0; // condensed does not apply to 15 cpi
        break;
    }
    return width + font.extraSpace / 120.0;
}

PrinterFont draftFont(Dialect dialect, int cpi) {
    PrinterFont f;
    switch (cpi) {
    case 10:
        return f;
    case 12:
        f.base = BasePitch::Elite;
        return f;
    case 15:
        f.base = BasePitch::Fifteen;
        return f;
    case 17:
        f.condensed = true;
        return f;
    case 20:
        f.base = BasePitch::Elite;
        f.condensed = true;
        return f;
    default:
        break;
    }
    cpi = std::clamp(cpi, 1, 99);
    if (dialect == Dialect::Pin24) {
        // The motion index gives every width in 1/360 inch on the nearest
        // base pitch.
        f.base = cpi <= 11 ? BasePitch::Pica : cpi <= 13 ? BasePitch::Elite : BasePitch::Fifteen;
        f.hmi = static_cast<uint16_t>(std::clamp(std::lround(360.0 / cpi), 1L, 1080L));
        return f;
    }
    // 9-pin: a base pitch plus whole 1/120 inch of extra space, the nearest
    // width (the larger base on a tie: fewer dots squeezed).
    struct Base {
        BasePitch pitch;
        bool condensed;
        int width120;
    };
    const Base bases[] = {{BasePitch::Pica, false, 12},
                          {BasePitch::Elite, false, 10},
                          {BasePitch::Fifteen, false, 8},
                          {BasePitch::Pica, true, 7},
                          {BasePitch::Elite, true, 6}};
    const double want = 120.0 / cpi;
    double bestError = 1e9;
    for (const Base &b : bases) {
        const long space = std::clamp(std::lround(want - b.width120), 0L, 127L);
        const double error = std::fabs(b.width120 + space - want);
        if (error < bestError - 1e-9) {
            bestError = error;
            f.base = b.pitch;
            f.condensed = b.condensed;
            f.extraSpace = static_cast<uint8_t>(space);
        }
    }
    return f;
}

PrinterFont namedFont(Dialect dialect, std::u16string_view name, double sizePt) {
    std::string n;
    for (char16_t c : name) {
        n.push_back(c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?');
    }
    // ESC k: 0 Roman, 1 Sans Serif, 2 Courier, 3 Prestige, 4 Script, 5 OCR-B,
    // 6 OCR-A, 7 Orator; the 9-pin printers have the first two only.
    uint8_t face = 0;
    if (contains(n, "sans") || contains(n, "arial") || contains(n, "helvetica") ||
        contains(n, "verdana") || contains(n, "tahoma")) {
        face = 1;
    } else if (contains(n, "courier") || contains(n, "mono")) {
        face = 2;
    } else if (contains(n, "prestige")) {
        face = 3;
    } else if (contains(n, "script")) {
        face = 4;
    } else if (contains(n, "ocr-b") || contains(n, "ocr b")) {
        face = 5;
    } else if (contains(n, "ocr")) {
        face = 6;
    } else if (contains(n, "orator")) {
        face = 7;
    }
    if (dialect == Dialect::Pin9 && face > 1) {
        face = 0;
    }
    // A 12-point face sets about ten characters an inch.
    const double cpi = 120.0 / std::max(sizePt, 1.0);
    const int pitches[] = {10, 12, 15, 17, 20};
    int best = 10;
    for (int p : pitches) {
        if (std::fabs(p - cpi) < std::fabs(best - cpi)) {
            best = p;
        }
    }
    PrinterFont f = draftFont(dialect, best);
    f.letterQuality = true;
    f.typeface = face;
    return f;
}

MonoBitmap ditherToDots(const uint8_t *grey, int width, int height, size_t stride, int outWidth,
                        int outHeight) {
    return ditherToDots(grey, width, height, stride, outWidth, outHeight,
                        DotWindow{0, 0, outWidth, outHeight});
}

MonoBitmap ditherToDots(const uint8_t *grey, int width, int height, size_t stride, int outWidth,
                        int outHeight, DotWindow window) {
    MonoBitmap bitmap;
    window.x = std::clamp(window.x, 0, std::max(outWidth, 0));
    window.y = std::clamp(window.y, 0, std::max(outHeight, 0));
    window.width = std::clamp(window.width, 0, std::max(outWidth - window.x, 0));
    window.height = std::clamp(window.height, 0, std::max(outHeight - window.y, 0));
    if (width <= 0 || height <= 0 || window.width <= 0 || window.height <= 0) {
        return bitmap;
    }
    bitmap.width = window.width;
    bitmap.height = window.height;
    bitmap.dots.assign(static_cast<size_t>(window.width) * window.height, 0);
    // The source pixels a dot of the whole outWidth x outHeight covers.
    const auto span = [](int dot, int source, int out) {
        const int from = static_cast<int>(static_cast<int64_t>(dot) * source / out);
        const int to = static_cast<int>(static_cast<int64_t>(dot + 1) * source / out);
        return std::pair<int, int>{from, std::max(from + 1, to)};
    };
    // Error diffusion over two rows of running errors.
    std::vector<double> current(static_cast<size_t>(window.width) + 2, 0.0);
    std::vector<double> next(current.size(), 0.0);
    for (int y = 0; y < window.height; ++y) {
        const auto [y0, y1] = span(window.y + y, height, outHeight);
        for (int x = 0; x < window.width; ++x) {
            const auto [x0, x1] = span(window.x + x, width, outWidth);
            double sum = 0.0;
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t *row = grey + static_cast<size_t>(sy) * stride;
                for (int sx = x0; sx < x1; ++sx) {
                    sum += row[sx];
                }
            }
            const double value =
                sum / ((y1 - y0) * (x1 - x0)) + current[static_cast<size_t>(x) + 1];
            const bool dot = value < 128.0;
            bitmap.dots[static_cast<size_t>(y) * window.width + x] = dot ? 1 : 0;
            const double error = value - (dot ? 0.0 : 255.0);
            current[static_cast<size_t>(x) + 2] += error * 7.0 / 16.0;
            next[static_cast<size_t>(x)] += error * 3.0 / 16.0;
            next[static_cast<size_t>(x) + 1] += error * 5.0 / 16.0;
            next[static_cast<size_t>(x) + 2] += error * 1.0 / 16.0;
        }
        std::swap(current, next);
        std::fill(next.begin(), next.end(), 0.0);
    }
    return bitmap;
}

StreamBuilder::StreamBuilder(StreamOptions options)
    : options_(options), traits_(traits(options.dialect)) {}

void StreamBuilder::beginDocument(double pageWidthInch, double pageHeightInch) {
    const bool pin24 = options_.dialect == Dialect::Pin24;
    out_ += {kEsc, '@'};
    if (pin24) {
        out_ += {kEsc, '(', 'U', 1, 0, 10}; // 10/3600 = 1/360 inch
    }
    out_ += {kEsc, '6'}; // 0x80-0x9F are characters, not control codes
    const auto [d2, d3] = charTableId(options_.table);
    out_ += {kEsc, '(', 't', 3, 0, 1, static_cast<char>(d2), static_cast<char>(d3)};
    out_ += {kEsc, 't', 1};
    formatPage(pageWidthInch, pageHeightInch);
}

void StreamBuilder::formatPage(double pageWidthInch, double pageHeightInch) {
    if (options_.dialect == Dialect::Pin24) {
        const unsigned length = static_cast<unsigned>(std::lround(pageHeightInch * 360.0));
        out_ += {kEsc, '(', 'C', 2, 0};
        put16(out_, length);
        out_ += {kEsc, '(', 'c', 4, 0};
        put16(out_, 0);
        put16(out_, length);
        formInch_ = length / 360.0;
    } else {
        // The form length in lines of n/216 inch: the pair nearest the height.
        const long want = std::lround(pageHeightInch * 216.0);
        int bestN = 36;
        int bestLines = 1;
        long bestError = std::labs(want - 36);
        for (int n = 1; n <= kMaxFeed && bestError != 0; ++n) {
            const long lines = std::clamp(std::lround(static_cast<double>(want) / n), 1L, 127L);
            const long error = std::labs(want - n * lines);
            if (error < bestError) {
                bestError = error;
                bestN = n;
                bestLines = static_cast<int>(lines);
            }
        }
        out_ += {kEsc, '3', static_cast<char>(bestN), kEsc, 'C', static_cast<char>(bestLines)};
        out_ += {kEsc, '2'}; // back to lines of 1/6 inch
        out_ += {kEsc, 'O'}; // no skip over the perforation
        formInch_ = bestN * bestLines / 216.0;
    }
    // Margins in columns of 10 cpi: the left at the form's edge, the right
    // where the paper or the carriage ends, whichever is nearer (a printer
    // ignores a right margin past its carriage).
    const int paperColumns =
        std::clamp(static_cast<int>(std::floor(pageWidthInch * 10.0 + 1e-9)), 1, 255);
    const int columns = std::min(paperColumns, options_.carriageColumns);
    out_ += {kEsc, 'P', kEsc, 'l', 0, kEsc, 'Q', static_cast<char>(columns)};
    rightEdgeInch_ = columns / 10.0;
    rightEdge_ = columns < paperColumns
                     ? "the carriage's " + std::to_string(options_.carriageColumns) + " columns, " +
                           inches(rightEdgeInch_)
                     : "the paper's width, " + inches(rightEdgeInch_);
    head_ = 0;
    fontKnown_ = false;
}

bool StreamBuilder::withinForm(double yInch) const {
    const long units = std::lround(yInch * traits_.verticalUnits);
    return units >= 0 && static_cast<double>(units) / traits_.verticalUnits < formInch_ - 1e-9;
}

std::string StreamBuilder::printable(std::string_view bytes) const {
    std::string text;
    for (const char b : bytes) {
        platform::utf::appendUtf8(text, decodeByte(options_.table, static_cast<uint8_t>(b)));
    }
    return text;
}

int StreamBuilder::feedTo(int units) {
    if (units > head_) {
        for (int left = units - head_; left > 0; left -= kMaxFeed) {
            out_ += {kEsc, 'J', static_cast<char>(std::min(left, kMaxFeed))};
        }
        head_ = units;
    } else if (units < head_) {
        if (options_.reverseFeed && traits_.canReverseFeed) {
            for (int left = head_ - units; left > 0; left -= kMaxFeed) {
                out_ += {kEsc, 'j', static_cast<char>(std::min(left, kMaxFeed))};
            }
            head_ = units;
        } else {
            note("output " + std::to_string(head_ - units) + "/" +
                 std::to_string(traits_.verticalUnits) +
                 " inch above the print head, printed at the head's line");
        }
    }
    return head_;
}

void StreamBuilder::position(double xInch) {
    const long units = std::max(0L, std::lround(xInch * traits_.positionUnits));
    out_ += {kEsc, '$'};
    put16(out_, static_cast<unsigned>(units));
}

void StreamBuilder::selectFont(const PrinterFont &font, bool bold) {
    const bool pin9 = options_.dialect == Dialect::Pin9;
    const auto strike = [pin9](const PrinterFont &f) {
        // The 9-pin printers do not emphasize condensed or 15 cpi characters:
        // those are struck twice instead.
        return pin9 && (f.condensed || f.base == BasePitch::Fifteen);
    };
    const bool oldStrike = fontKnown_ && strike(font_);
    if (!fontKnown_ || font != font_) {
        out_ += {kEsc, 'x', static_cast<char>(font.letterQuality ? 1 : 0)};
        if (font.letterQuality) {
            out_ += {kEsc, 'k', static_cast<char>(font.typeface)};
        }
        out_ += {kEsc, font.base == BasePitch::Pica    ? 'P'
                       : font.base == BasePitch::Elite ? 'M'
                                                       : 'g'};
        out_ += font.condensed ? kShiftIn : kDeviceCtl2;
        if (pin9) {
            out_ += {kEsc, ' ', static_cast<char>(font.extraSpace)};
        } else if (font.hmi != 0) {
            out_ += {kEsc, 'c'};
            put16(out_, font.hmi);
        }
    }
    const bool newStrike = strike(font);
    if (!fontKnown_ || bold != bold_ || oldStrike != newStrike) {
        out_ += {kEsc, 'F', kEsc, 'H'};
        if (bold) {
            out_ += {kEsc, newStrike ? 'G' : 'E'};
        }
    }
    font_ = font;
    bold_ = bold;
    fontKnown_ = true;
}

void StreamBuilder::text(double xInch, double yInch, std::string_view bytes,
                         const PrinterFont &font, bool bold, double advanceInch) {
    if (bytes.empty()) {
        return;
    }
    if (!withinForm(yInch)) {
        note("text \"" + printable(bytes) + "\" outside the form (" + inches(yInch) +
             " from its top; the form set is " + inches(formInch_) + " long) was not printed");
        return;
    }
    const double width = charWidthInch(font);
    const double step = advanceInch > 0.0 ? advanceInch : width;
    const double tolerance = traits_.dotInch; // a character may stand up to one dot off
    constexpr double kSlack = 1e-9;
    bool placed = false;
    bool positioned = false;
    double printerX = 0.0;
    size_t cutLeft = 0;
    size_t cutRight = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const double want = xInch + static_cast<double>(i) * step;
        if (want < -kSlack) {
            ++cutLeft;
            continue;
        }
        if (bytes[i] == ' ') {
            // Blanks at the end print nothing, and a run of them costs no more
            // as an absolute position, which also ends any drift.
            size_t end = i;
            while (end < bytes.size() && bytes[end] == ' ') {
                ++end;
            }
            if (end == bytes.size() || end - i >= kBlankRunJumped) {
                positioned = false;
                i = end - 1;
                continue;
            }
        }
        // Where the printer would put this character: on from the last one,
        // or at a fresh absolute position when that drifted too far.
        const bool fresh = !positioned || std::fabs(printerX - want) > tolerance - kSlack;
        const double at = fresh ? static_cast<double>(std::lround(want * traits_.positionUnits)) /
                                      traits_.positionUnits
                                : printerX;
        if (at + width > rightEdgeInch_ + kSlack) {
            cutRight = bytes.size() - i;
            break;
        }
        if (!placed) {
            feedTo(static_cast<int>(std::lround(yInch * traits_.verticalUnits)));
            selectFont(font, bold);
            placed = true;
        }
        if (fresh) {
            position(want);
            printerX = at;
            positioned = true;
        }
        char byte = bytes[i];
        const auto u = static_cast<unsigned char>(byte);
        if (u < 0x20 || u == 0x7F) {
            byte = '?'; // never a control code inside text
        }
        out_ += byte;
        printerX += width;
    }
    if (cutLeft > 0) {
        note(std::to_string(cutLeft) + " characters left of the form's edge were not printed: \"" +
             printable(bytes.substr(0, cutLeft)) + "\"");
    }
    if (cutRight > 0) {
        note(std::to_string(cutRight) + " characters past the right margin (" + rightEdge_ +
             ") were not printed: \"" + printable(bytes.substr(bytes.size() - cutRight)) + "\"");
    }
}

void StreamBuilder::image(double xInch, double yInch, const MonoBitmap &bitmap) {
    const int rowUnits = traits_.verticalUnits / traits_.graphicsDpiY;
    const long top = std::lround(yInch * traits_.verticalUnits);
    const long formUnits = std::lround(formInch_ * traits_.verticalUnits);
    const int bytesPerColumn = traits_.bandRows / 8;
    // Every band starts on one grid of columns whose positions the position
    // unit holds exactly (9-pin: 6 columns of 1/72 inch are 5 units of 1/60),
    // counted from the picture's left edge, so that the bands' columns line
    // up whatever their first dark column.
    const int grid = traits_.graphicsDpiX / std::gcd(traits_.graphicsDpiX, traits_.positionUnits);
    const long unitsPerGrid =
        static_cast<long>(grid) * traits_.positionUnits / traits_.graphicsDpiX;
    const long origin = std::lround(xInch * traits_.positionUnits);
    const auto columnInch = [&](int column) {
        return (static_cast<double>(origin) + static_cast<double>(column / grid) * unitsPerGrid +
                static_cast<double>(column % grid) * traits_.positionUnits / traits_.graphicsDpiX) /
               traits_.positionUnits;
    };
    // The columns before the form's edge (from the first grid column on it)
    // and past the right margin are cut.
    int firstAllowed = 0;
    while (firstAllowed < bitmap.width && columnInch(firstAllowed) < -1e-9) {
        firstAllowed += grid;
    }
    int lastAllowed = bitmap.width - 1;
    while (lastAllowed >= 0 &&
           columnInch(lastAllowed) + 1.0 / traits_.graphicsDpiX > rightEdgeInch_ + 1e-9) {
        --lastAllowed;
    }
    int rowsCut = 0;
    for (int band = 0; band * traits_.bandRows < bitmap.height; ++band) {
        const int row0 = band * traits_.bandRows;
        const long bandTop = top + static_cast<long>(row0) * rowUnits;
        // The rows on the form: none above its top, none from its end on.
        int rows = std::min(traits_.bandRows, bitmap.height - row0);
        if (bandTop < 0 || bandTop >= formUnits) {
            rowsCut += rows;
            continue;
        }
        const int onForm = static_cast<int>((formUnits - bandTop + rowUnits - 1) / rowUnits);
        if (onForm < rows) {
            rowsCut += rows - onForm;
            rows = onForm;
        }
        int first = -1;
        int last = -1;
        for (int x = firstAllowed; x <= lastAllowed; ++x) {
            for (int r = 0; r < rows; ++r) {
                if (bitmap.at(x, row0 + r)) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        if (first < 0) {
            continue; // a white band: no graphics, the paper simply moves on
        }
        first -= first % grid;
        first = std::max(first, firstAllowed);
        feedTo(static_cast<int>(bandTop));
        out_ += {kEsc, '$'};
        put16(out_, static_cast<unsigned>(std::lround(columnInch(first) * traits_.positionUnits)));
        const int columns = last - first + 1;
        out_ += {kEsc, '*', static_cast<char>(traits_.graphicsMode)};
        put16(out_, static_cast<unsigned>(columns));
        for (int x = first; x <= last; ++x) {
            for (int b = 0; b < bytesPerColumn; ++b) {
                unsigned byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int r = b * 8 + bit;
                    if (r < rows && bitmap.at(x, row0 + r)) {
                        byte |= 0x80u >> bit;
                    }
                }
                out_ += static_cast<char>(byte);
            }
        }
    }
    if (firstAllowed > 0) {
        note(std::to_string(std::min(firstAllowed, bitmap.width)) +
             " columns of a picture left of the form's edge were not printed");
    }
    if (lastAllowed < bitmap.width - 1) {
        note(std::to_string(bitmap.width - 1 - std::max(lastAllowed, firstAllowed - 1)) +
             " columns of a picture past the right margin (" + rightEdge_ + ") were not printed");
    }
    if (rowsCut > 0) {
        note(std::to_string(rowsCut) + " rows of a picture outside the form (the form set is " +
             inches(formInch_) + " long) were not printed");
    }
}

void StreamBuilder::endPage() {
    out_ += kFormFeed;
    head_ = 0;
}

std::vector<std::string> StreamBuilder::takeNotes() {
    return std::exchange(notes_, {});
}

void StreamBuilder::note(std::string text) {
    notes_.push_back(std::move(text));
}

} // namespace platform::printer::escp
