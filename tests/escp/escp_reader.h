// A small ESC/P interpreter of the tests' own: it runs a byte stream on a
// model of a dot-matrix printer with continuous forms and reports what lands
// on the paper, page by page: each character with its position, pitch, bold
// and letter quality, and each bit-image dot. Text bytes are decoded with
// iconv (the system's own tables), not with the backend's.
//
// Anything the backends promise never to send is an error of the reader:
// an unknown command, a control code in the text, a line feed or carriage
// return (every vertical move is an exact feed), a character past the right
// margin (the printer would wrap it; a margin past the carriage is ignored, as
// the printers do), bytes 0x80-0x9F while they are control codes, a reverse
// feed the dialect lacks.
#pragma once

#include "platform/utf.h"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace escp_test {

// Sets the feed unit, 1/216 inch for Nine and 1/180 for TwentyFour, and which commands count as
// errors: ESC j and a nonzero ESC space belong to Nine; ESC c, 24-dot graphics and ESC ( U, ( C
// and ( c to TwentyFour.
enum class Pins { Nine, TwentyFour };

struct Glyph {
    char16_t c;
    double x, y; // inches from the form's top-left corner
    // One over the advance actually used, so condensed print and extra space are included: 10 cpi
    // with 3/120 inch of extra space reads as 8.
    double cpi;
    // True for emphasized or double-strike print, which the reader does not tell apart.
    bool bold;
    bool letterQuality;
    int typeface;
};

// The left edge of a dot's column and its row's height. A dot struck twice appears twice.
struct Dot {
    double x, y; // inches
};

struct Page {
    std::vector<Glyph> glyphs;
    std::vector<Dot> dots;
};

// One word: glyphs on one line without a space or a gap between them.
struct Word {
    int page; // from 0
    double x, y;
    std::u16string text;
    double cpi;
    bool bold;
};

struct Job {
    std::vector<Page> pages;
    // Holds at most 20 entries, so its size is not a count of all errors.
    std::vector<std::string> errors;
    bool startsWithReset = false;
    // Stays 0 until a command sets a length; the 11-inch default is not reported here.
    double formInches = 0; // the form length last set
    // The margin in force after the last ESC Q, which is the previous one if that command was
    // ignored; 0 if none was sent.
    double rightMarginInches = 0;
    int formFeeds = 0;
    std::string tableName; // iconv's name of the table last selected

    std::vector<Word> words() const;
    // The first word with this text (UTF-8), or nothing.
    std::optional<Word> find(const std::string &utf8, int page = -1) const;
};

inline std::u16string fromUtf8(const std::string &s) {
    return platform::utf::toUtf16(s);
}

// Lines (errors, notes) as one text, for a test's message.
inline std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const auto &line : lines) {
        all += line + "; ";
    }
    return all;
}

// Works on a sorted copy of each page, so words come out in reading order even when the stream
// printed them in another, for example after a reverse feed.
inline std::vector<Word> Job::words() const {
    std::vector<Word> list;
    for (size_t p = 0; p < pages.size(); ++p) {
        std::vector<Glyph> g = pages[p].glyphs;
        // Heights within 1e-6 inch count as one line. The stable sort keeps glyphs struck at the
        // same place in printing order.
        std::stable_sort(g.begin(), g.end(), [](const Glyph &a, const Glyph &b) {
            return std::fabs(a.y - b.y) > 1e-6 ? a.y < b.y : a.x < b.x;
        });
        // Points into list, whose growth may move its elements. That is harmless here because the
        // one push_back is followed at once by a new assignment.
        Word *open = nullptr;
        double nextX = 0;
        for (const Glyph &c : g) {
            // A glyph continues the word if it stands within half a character of where the last
            // one ended: at 10 cpi, 0.05 inch either way. This absorbs the rounding of absolute
            // positions, while an overprinted glyph, a full width back, starts a new word.
            const bool sameLine = open != nullptr && std::fabs(c.y - open->y) < 1e-6 &&
                                  std::fabs(c.x - nextX) < 0.5 / c.cpi;
            if (c.c == u' ') {
                open = nullptr;
                continue;
            }
            if (!sameLine) {
                // Pitch and weight come from the word's first glyph; a change inside the word does
                // not split it.
                list.push_back(Word{static_cast<int>(p), c.x, c.y, {}, c.cpi, c.bold});
                open = &list.back();
            }
            open->text.push_back(c.c);
            nextX = c.x + 1.0 / c.cpi;
        }
    }
    return list;
}

// Rebuilds the word list on each call. Of several equal words it returns the first by page, then
// from top to bottom and left to right. A negative page searches them all.
inline std::optional<Word> Job::find(const std::string &utf8, int page) const {
    const std::u16string want = fromUtf8(utf8);
    for (const Word &w : words()) {
        if (w.text == want && (page < 0 || w.page == page)) {
            return w;
        }
    }
    return std::nullopt;
}

// The character a byte stands for in the system's table `iconvName`
// ("IBM866"), U+FFFD when the table or the byte has none.
inline char16_t systemDecode(const char *iconvName, unsigned char b) {
    // Naming the byte order keeps iconv from writing a byte-order mark and makes the result
    // independent of the host.
    iconv_t cd = iconv_open("UTF-16LE", iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return 0xFFFD;
    }
    char in[1] = {static_cast<char>(b)};
    char out[4] = {};
    char *ip = in;
    char *op = out;
    size_t il = 1;
    size_t ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Closed before the result is checked, so the failure path releases the descriptor too.
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        return 0xFFFD;
    }
    // Puts the low byte first: 0x86 in IBM866 gives the bytes 16 04, which is U+0416, Ж.
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                 (static_cast<unsigned char>(out[1]) << 8));
}

class Reader {
public:
    // A printer of `carriageColumns` columns of 10 cpi (80: 8 inches of
    // print line, 136: 13.6 inches). Like the printers, it ignores a right
    // margin past its carriage.
    explicit Reader(Pins pins, int carriageColumns = 80)
        : pins_(pins), carriageInches_(carriageColumns / 10.0) {
        reset();
    }

    // Starts from fresh paper and settings, so one Reader can read several streams. The paper
    // position must be zeroed before reset(), which takes it as the top of the form.
    Job read(std::string_view bytes) {
        job_ = Job{};
        paperUnits_ = 0;
        pagesBefore_ = 0;
        reset();
        job_.startsWithReset = bytes.size() >= 2 && bytes[0] == 0x1B && bytes[1] == '@';
        s_ = bytes;
        at_ = 0;
        while (at_ < s_.size()) {
            step();
        }
        // Every form fed out is a page, blank ones too.
        while (static_cast<int>(job_.pages.size()) < job_.formFeeds) {
            job_.pages.emplace_back();
        }
        return job_;
    }

private:
    // Paper positions are kept in 1/10800 inch, which holds 1/216, 1/180,
    // 1/360, 1/72 and the m/3600 of ESC ( U exactly.
    static constexpr long kFine = 10800;

    // Restores the printer's settings but leaves the job's results and the paper where they are:
    // the head's present position becomes the top of an 11-inch form.
    void reset() {
        pica_ = 0;
        condensed_ = false;
        extra_ = 0;
        hmi_ = 0;
        emphasized_ = doubleStrike_ = false;
        letterQuality_ = false;
        typeface_ = 0;
        lineFine_ = kFine / 6;
        unitFine_ = kFine / 60;
        upperPrintable_ = false;
        slots_ = {{0, "italic"}, {1, "IBM437"}, {2, "IBM437"}, {3, "IBM437"}};
        slot_ = 1;
        x_ = 0;
        leftMargin_ = 0;
        rightMargin_ = carriageInches_;
        formFine_ = 11 * kFine;
        topOfForm_ = paperUnits_;
    }

    void error(const std::string &what) {
        if (job_.errors.size() < 20) {
            // The offset is that of the next unread byte, so it points past what has already been
            // consumed of the command.
            job_.errors.push_back(what + " at byte " + std::to_string(at_));
        }
    }

    // At the end of the stream it records an error and yields 0, so a truncated command still runs
    // to its end with zeros for the missing parameters.
    int byte() {
        if (at_ >= s_.size()) {
            error("command cut short");
            return 0;
        }
        return static_cast<unsigned char>(s_[at_++]);
    }
    int word() {
        // Read in a statement of its own because the operands of | have no fixed order of
        // evaluation. The low byte comes first: 2C 01 is 300.
        const int lo = byte();
        return lo | (byte() << 8);
    }

    // An explicit advance from ESC c, in 1/360 inch, overrides pitch, condensed mode and extra
    // space: 36 gives 0.1 inch. ESC P, M and g clear it.
    double charWidth() const {
        if (hmi_ > 0) {
            return hmi_ / 360.0;
        }
        double w = pica_ == 0 ? 0.1 : pica_ == 1 ? 1.0 / 12 : 1.0 / 15;
        // Condensed turns 10 cpi into about 17.14 and 12 cpi into 20; 15 cpi is left as it is.
        if (condensed_ && pica_ == 0) {
            w = 1.0 / (120.0 / 7.0);
        } else if (condensed_ && pica_ == 1) {
            w = 1.0 / 20;
        }
        // Extra space is in 1/120 inch: 0.1 plus 3/120 is 0.125 inch, or 8 cpi.
        return w + extra_ / 120.0;
    }

    // Where on which page the head stands.
    int pageOf(long fine) const { return static_cast<int>((fine - topOfForm_) / formFine_); }
    Page &pageAt(long fine) {
        // pageOf() counts from where the present form length was set; pagesBefore_ adds the forms
        // fed out before that.
        const int p = pageOf(fine) + pagesBefore_;
        while (static_cast<int>(job_.pages.size()) <= p) {
            job_.pages.emplace_back();
        }
        return job_.pages[static_cast<size_t>(p)];
    }
    double yOnPage(long fine) const {
        // With a 5.5-inch form (59400 units), a head 60000 units below the top stands on the next
        // page at 600 units, 1/18 inch.
        return static_cast<double>((fine - topOfForm_) % formFine_) / kFine;
    }

    // Negative for a reverse feed. The head is held at the top of the form so that page numbers
    // and heights do not go negative.
    void feed(long fine) {
        paperUnits_ += fine;
        if (paperUnits_ < topOfForm_) {
            error("fed above the top of the form");
            paperUnits_ = topOfForm_;
        }
    }

    void formFeed() {
        ++job_.formFeeds;
        const long into = (paperUnits_ - topOfForm_) % formFine_;
        // From exactly the top of a form this feeds a whole one, which is how a blank page arises.
        paperUnits_ += formFine_ - into;
        x_ = leftMargin_;
    }

    void setForm(long fine) {
        // Refused before it is stored, because the form length is a divisor in pageOf(), yOnPage()
        // and formFeed().
        if (fine <= 0) {
            error("form length 0");
            return;
        }
        // A new form length starts counting forms at the head's position (the
        // top of a form: the backends set it only there).
        if ((paperUnits_ - topOfForm_) % formFine_ != 0) {
            error("form length set away from the top of a form");
        }
        // Pages from here on are numbered after the forms already fed out, since the division by
        // form length starts again from zero.
        pagesBefore_ = job_.formFeeds;
        topOfForm_ = paperUnits_;
        formFine_ = fine;
        job_.formInches = static_cast<double>(fine) / kFine;
    }

    void print(int b) {
        const bool upper = b >= 0x80;
        if (b >= 0x80 && b < 0xA0 && !upperPrintable_) {
            error("byte 0x80-0x9F while it is a control code");
            return;
        }
        const double w = charWidth();
        // The slack absorbs rounding summed up in x_ along a line. A refused character does not
        // move the head, so those after it at the same width are refused as well.
        if (x_ + w > rightMargin_ + 1e-6) {
            error("character past the right margin");
            return;
        }
        char16_t c = static_cast<char16_t>(b);
        if (upper) {
            c = decode(static_cast<unsigned char>(b));
        }
        const double cpi = 1.0 / w;
        pageAt(paperUnits_)
            .glyphs.push_back(Glyph{c, x_, yOnPage(paperUnits_), cpi, emphasized_ || doubleStrike_,
                                    letterQuality_, typeface_});
        x_ += w;
    }

    char16_t decode(unsigned char b) {
        const std::string &name = slots_[slot_];
        // The italic slot has no iconv table, so upper bytes there read as U+FFFD.
        return name == "italic" ? char16_t(0xFFFD) : systemDecode(name.c_str(), b);
    }

    // Each column is sent as one byte for 8 rows or three for 24, top byte first. Reports of wrong
    // pins or a crossed margin do not stop the reading, so the image data is consumed and the
    // stream stays in step.
    void graphics(int mode, int columns) {
        int dpi = 0;
        int rows = 8;
        switch (mode) {
        case 0:
            dpi = 60;
            break;
        case 1:
            dpi = 120;
            break;
        case 5:
            dpi = 72;
            break;
        case 39:
            dpi = 180;
            rows = 24;
            break;
        default:
            error("bit-image density " + std::to_string(mode));
            return;
        }
        if (rows == 24 && pins_ == Pins::Nine) {
            error("24-pin graphics on a 9-pin printer");
        }
        const long rowFine = rows == 24 ? kFine / 180 : kFine / 72;
        if (x_ + static_cast<double>(columns) / dpi > rightMargin_ + 1e-6) {
            error("bit image past the right margin");
        }
        Page &page = pageAt(paperUnits_);
        for (int col = 0; col < columns; ++col) {
            for (int b = 0; b < rows / 8; ++b) {
                const int bits = byte();
                for (int bit = 0; bit < 8; ++bit) {
                    // The highest bit is the top dot. In a 24-row column, bit 2 of the second byte
                    // is row 10, which lies 10/180 inch below the head.
                    if ((bits & (0x80 >> bit)) != 0) {
                        const long fine = paperUnits_ + (b * 8 + bit) * rowFine;
                        page.dots.push_back(
                            Dot{x_ + static_cast<double>(col) / dpi, yOnPage(fine)});
                    }
                }
            }
        }
        x_ += static_cast<double>(columns) / dpi;
    }

    void extended() {
        const int c = byte();
        const int n = word();
        // Taken right after the length word, so it marks where the parameters end, whatever the
        // cases below consume.
        const size_t end = at_ + static_cast<size_t>(n);
        switch (c) {
        case 'U':
            if (pins_ != Pins::TwentyFour || n != 1) {
                error("ESC ( U");
            } else {
                // The unit is m/3600 inch: 10 gives 30 fine units, 1/360 inch. It scales ESC ( C,
                // ESC ( c and ESC $, so it has to be set before them.
                unitFine_ = byte() * (kFine / 3600);
            }
            break;
        case 'C':
            if (pins_ != Pins::TwentyFour || n != 2) {
                error("ESC ( C");
            } else {
                setForm(static_cast<long>(word()) * unitFine_);
            }
            break;
        case 'c':
            if (pins_ != Pins::TwentyFour || n != 4) {
                error("ESC ( c");
            } else {
                const int top = word();
                const int bottom = word();
                // The margins are checked against the form in force and not stored, so the form
                // length must come first.
                if (top != 0 || static_cast<long>(bottom) * unitFine_ > formFine_) {
                    error("margins outside the form");
                }
            }
            break;
        case 't':
            if (n != 3) {
                error("ESC ( t");
            } else {
                const int slot = byte();
                const int d2 = byte();
                const int d3 = byte();
                const std::map<std::pair<int, int>, std::string> known = {{{1, 0}, "IBM437"},
                                                                          {{10, 0}, "IBM852"},
                                                                          {{6, 0}, "IBM855"},
                                                                          {{14, 0}, "IBM866"}};
                const auto it = known.find({d2, d3});
                if (it == known.end() || slot > 3) {
                    error("unknown character table");
                } else {
                    // Changes the slot's content. Text uses it at once if the slot is selected,
                    // but job_.tableName follows at the next ESC t.
                    slots_[slot] = it->second;
                }
            }
            break;
        default:
            error(std::string("unknown command ESC ( ") + static_cast<char>(c));
            break;
        }
        // Skips parameters left unread by an unknown command or a wrong length, so the next step
        // starts at the following command.
        at_ = std::max(at_, end);
    }

    void escape() {
        const int c = byte();
        switch (c) {
        case '@':
            reset();
            break;
        case '(':
            extended();
            break;
        case '6':
            upperPrintable_ = true;
            break;
        case '7':
            upperPrintable_ = false;
            break;
        case 't': {
            const int n = byte();
            // Masking accepts both the number and its digit: 1 and '1' (0x31) select slot 1.
            slot_ = n & 3;
            job_.tableName = slots_[slot_];
            break;
        }
        case '2':
            lineFine_ = kFine / 6;
            break;
        case '3':
            // On nine pins 36 gives 36/216 inch, the same 1/6 inch as ESC 2.
            lineFine_ = byte() * (pins_ == Pins::Nine ? kFine / 216 : kFine / 180);
            break;
        case 'C': {
            const int n = byte();
            // A zero announces a length in whole inches in the next byte. Otherwise the length is
            // n lines at the present spacing, so the spacing must be set first: 66 lines of 1/6
            // inch make 11 inches. Later spacing changes do not alter the form.
            if (n == 0) {
                setForm(byte() * kFine);
            } else {
                setForm(n * lineFine_);
            }
            break;
        }
        case 'O':
            // Accepted, with no effect on the model.
            break;
        case 'P':
            pica_ = 0;
            hmi_ = 0;
            break;
        case 'M':
            pica_ = 1;
            hmi_ = 0;
            break;
        case 'g':
            pica_ = 2;
            hmi_ = 0;
            break;
        case ' ':
            extra_ = byte();
            if (pins_ == Pins::TwentyFour && extra_ != 0) {
                error("extra space on the 24-pin dialect");
            }
            break;
        case 'c':
            if (pins_ != Pins::TwentyFour) {
                error("ESC c on a 9-pin printer");
            }
            hmi_ = word();
            break;
        case 'x':
            letterQuality_ = (byte() & 1) != 0;
            break;
        case 'k':
            typeface_ = byte();
            break;
        case 'E':
            emphasized_ = true;
            break;
        case 'F':
            emphasized_ = false;
            break;
        case 'G':
            doubleStrike_ = true;
            break;
        case 'H':
            doubleStrike_ = false;
            break;
        case 'l':
            // Columns are converted at the width in force now, so a later change of pitch does not
            // move the margin. The same holds for ESC Q.
            leftMargin_ = byte() * charWidth();
            x_ = std::max(x_, leftMargin_);
            break;
        case 'Q': {
            const double margin = byte() * charWidth();
            // On an 80-column carriage, 82 columns at 10 cpi are 8.2 inches, so the earlier margin
            // stays.
            if (margin <= carriageInches_ + 1e-9) { // else ignored
                rightMargin_ = margin;
            }
            job_.rightMarginInches = rightMargin_;
            break;
        }
        case '$':
            // Counted from the left margin, not the paper's edge. With the default unit of 1/60
            // inch, 60 means one inch.
            x_ = leftMargin_ + static_cast<double>(word()) * unitFine_ / kFine;
            break;
        case 'J':
            // One byte reaches at most 255 units, about 1.18 inches on nine pins and 1.42 on
            // twenty-four; longer moves take several commands.
            feed(byte() * (pins_ == Pins::Nine ? kFine / 216 : kFine / 180));
            break;
        case 'j':
            if (pins_ != Pins::Nine) {
                error("reverse feed on the 24-pin dialect");
            }
            feed(-byte() * (kFine / 216));
            break;
        case '*': {
            // Kept apart from the call below so that the mode is read before the column count.
            const int mode = byte();
            graphics(mode, word());
            break;
        }
        default:
            error(std::string("unknown command ESC ") + static_cast<char>(c));
            break;
        }
    }

    void step() {
        const int b = byte();
        if (b == 0x1B) {
            escape();
        } else if (b == 0x0C) {
            formFeed();
        } else if (b == 0x0F) {
            condensed_ = true;
        } else if (b == 0x12) {
            condensed_ = false;
        } else if (b == 0x0A) {
            // Reported, yet still carried out, so that the text after it lands where a printer
            // would put it.
            error("line feed");
            feed(lineFine_);
            x_ = leftMargin_;
        } else if (b == 0x0D) {
            error("carriage return");
            x_ = leftMargin_;
        } else if (b < 0x20 || b == 0x7F) {
            error("control code " + std::to_string(b) + " in the text");
        } else {
            print(b);
        }
    }

    Pins pins_;
    Job job_;
    // A view of the caller's bytes, which must stay alive while read() runs.
    std::string_view s_;
    size_t at_ = 0;

    long paperUnits_ = 0; // 1/10800 inch from the start of the paper
    // Where form counting starts, in the same units as paperUnits_; moved by reset() and
    // setForm(), not by a form feed.
    long topOfForm_ = 0;
    long formFine_ = 11 * kFine;
    int pagesBefore_ = 0;
    long lineFine_ = kFine / 6;
    long unitFine_ = kFine / 60;

    int pica_ = 0; // 0 pica, 1 elite, 2 15 cpi
    bool condensed_ = false;
    int extra_ = 0;
    // In 1/360 inch; 0 means that the pitch settings decide the width.
    int hmi_ = 0;
    bool emphasized_ = false;
    bool doubleStrike_ = false;
    bool letterQuality_ = false;
    int typeface_ = 0;
    bool upperPrintable_ = false;
    // Slot number to iconv table name; reset() fills slots 0 to 3.
    std::map<int, std::string> slots_;
    int slot_ = 1;
    double carriageInches_;
    // Inches from the paper's left edge, with the left margin included.
    double x_ = 0;
    double leftMargin_ = 0;
    double rightMargin_ = 8.0;
};

} // namespace escp_test
