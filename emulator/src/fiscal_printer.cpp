#include "fiscal_printer.h"

#include <algorithm>

namespace emu {
namespace {

constexpr size_t kPaperWidth = 40;        // characters on the paper roll
constexpr size_t kTextWidth = 36;         // longest article or header text
constexpr Money kMaxAmount = 99999999999; // 999 999 999.99

const char *const kGroupLetter[kGroups] = {"А", "Б", "В"};

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

size_t width(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) {
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string row(const std::string &left, const std::string &right) {
    size_t used = width(left) + width(right);
    std::string pad(used < kPaperWidth ? kPaperWidth - used : 1, ' ');
    return left + pad + right + "\n";
}

std::string centred(const std::string &s) {
    size_t w = width(s);
    return std::string(w < kPaperWidth ? (kPaperWidth - w) / 2 : 0, ' ') + s + "\n";
}

const std::string kRule = std::string(kPaperWidth, '-') + "\n";

// Printable form of a code page 1251 text: control characters become blanks.
std::string printable(std::string_view cp) {
    std::string clean(cp);
    for (char &c : clean) {
        if (static_cast<uint8_t>(c) < 0x20) {
            c = ' ';
        }
    }
    return cp1251ToUtf8(clean);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? p : p - start));
        if (p == std::string_view::npos) {
            return out;
        }
        start = p + 1;
    }
}

bool allDigits(std::string_view s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Money sum(const GroupTotals &g) {
    return g[0] + g[1] + g[2];
}

const char *methodName(char m) {
    switch (m) {
    case 'P':
        return "GOTOVINA";
    case 'N':
        return "KARTICKA";
    case 'C':
        return "CEK";
    case 'D':
        return "VAUCER";
    default:
        return nullptr;
    }
}

} // namespace

FiscalPrinter::FiscalPrinter(FiscalMemory &fm, PaperRoll &paper, const PrinterClock &clock,
                             PrinterOptions options)
    : fm_(fm), paper_(paper), clock_(clock), opt_(std::move(options)) {
    if (auto saved = fm_.loadRam()) {
        ram_ = *saved;
    }
    closures_ = fm_.count();
}

void FiscalPrinter::setPaper(PaperState paper, PaperState journal) {
    opt_.paper = paper;
    opt_.journal = journal;
}

int64_t FiscalPrinter::printerNow() const {
    return clock_.now() + ram_.clockOffset;
}

std::string FiscalPrinter::stamp() const {
    return formatDateTime(fromSeconds(printerNow()));
}

void FiscalPrinter::persist() {
    if (!fm_.saveRam(ram_)) {
        err_.fmWrite = true;
    }
}

Status FiscalPrinter::status() const {
    Status s;
    s.fill(0x80);
    bool paperOut = opt_.paper == PaperState::Out;
    if (err_.syntax) {
        s[0] |= 0x01;
    }
    if (err_.badCode) {
        s[0] |= 0x02;
    }
    if (!ram_.clockSet) {
        s[0] |= 0x04;
    }
    if (err_.overflow) {
        s[1] |= 0x01;
    }
    if (err_.illegal) {
        s[1] |= 0x02;
    }
    if (mode_ == Mode::Refund) {
        s[1] |= 0x08;
    }
    if (paperOut) {
        s[2] |= 0x01;
    }
    if (opt_.paper == PaperState::NearEnd) {
        s[2] |= 0x02;
    }
    if (opt_.journal == PaperState::Out) {
        s[2] |= 0x04;
    }
    if (mode_ != Mode::Closed) {
        s[2] |= 0x08;
    }
    if (opt_.journal == PaperState::NearEnd) {
        s[2] |= 0x10;
    }
    if (err_.fmWrite) {
        s[4] |= 0x01;
    }
    if (closures_ + 40 > opt_.fiscalCapacity) {
        s[4] |= 0x08;
    }
    if (closures_ >= opt_.fiscalCapacity) {
        s[4] |= 0x10;
    }
    s[5] |= 0x04 | 0x08 | 0x10 | 0x20; // formatted, fiscalised, tax rates set, serial number
    // Byte 0 bit 5 and byte 4 bit 5: the general error flags of their groups.
    if (err_.syntax || err_.badCode || err_.illegal || err_.overflow || paperOut) {
        s[0] |= 0x20;
    }
    if (err_.fmWrite || closures_ >= opt_.fiscalCapacity) {
        s[4] |= 0x20;
    }
    return s;
}

Bytes FiscalPrinter::refuseSyntax() {
    err_.syntax = true;
    return text("F");
}

Bytes FiscalPrinter::refuseIllegal() {
    err_.illegal = true;
    return text("F");
}

CommandAnswer FiscalPrinter::execute(std::span<const uint8_t> command) {
    CommandAnswer a;
    execute(command, a);
    return a;
}

void FiscalPrinter::execute(std::span<const uint8_t> command, CommandAnswer &a) {
    a.data.clear();
    a.status = {};
    a.workMs = 0;
    if (command.empty()) {
        err_ = {};
        err_.syntax = true;
        a.data = text("F");
        a.status = status();
        return;
    }
    const char code = static_cast<char>(command[0]);
    std::string_view data(reinterpret_cast<const char *>(command.data()) + 1, command.size() - 1);
    if (code == 'J') {
        // The status request reports the outcome of the previous command.
        a.data = statusAnswer();
        a.status = status();
        return;
    }
    err_ = {};
    static constexpr std::string_view kPrinting = "0U158VFEO^_IG";
    if (kPrinting.find(code) != std::string_view::npos && opt_.paper == PaperState::Out) {
        a.data = text("F");
        a.status = status();
        return;
    }
    switch (code) {
    case '0':
        a.data = openReceipt(data, Mode::Sale);
        break;
    case 'U':
        a.data = openReceipt(data, Mode::Refund);
        break;
    case '1':
        a.data = saleLine(data);
        break;
    case '5':
        a.data = payment(data);
        break;
    case '8':
        a.data = data.empty() ? closeReceipt(Mode::Sale) : refuseSyntax();
        break;
    case 'V':
        a.data = data.empty() ? closeReceipt(Mode::Refund) : refuseSyntax();
        break;
    case 'F':
        a.data = cashEntry(data);
        break;
    case '+':
        a.data = headerLine(data);
        break;
    case 'E':
        a.data = dailyReport(data, a.workMs);
        break;
    case 'A':
        if (data.empty()) {
            dayTotals(a.data);
        } else {
            a.data = refuseSyntax();
        }
        break;
    case 's':
        a.data = rangeTotals(data);
        break;
    case 'O':
    case '^':
    case '_':
    case 'I':
        a.data = memoryReport(code, data, a.workMs);
        break;
    case '>':
        a.data = data.empty() ? readClock() : refuseSyntax();
        break;
    case '=':
        a.data = setClock(data);
        break;
    case 'G':
        a.data = data.empty() ? diagnostic(a.workMs) : refuseSyntax();
        break;
    default:
        err_.badCode = true;
        a.data = text("F");
        break;
    }
    a.status = status();
}

std::string FiscalPrinter::headerText() const {
    std::string out;
    for (const auto &h : ram_.header) {
        if (!h.empty()) {
            out += centred(printable(h));
        }
    }
    return out;
}

// "1,5823,1": operator, password, till.
Bytes FiscalPrinter::openReceipt(std::string_view data, Mode mode) {
    auto f = split(data, ',');
    if (f.size() != 3 || !allDigits(f[0], 1, 2) || !allDigits(f[1], 4, 8) ||
        !allDigits(f[2], 1, 5)) {
        return refuseSyntax();
    }
    if (mode_ != Mode::Closed) {
        return refuseIllegal();
    }
    if (!opt_.operatorPassword.empty() && f[1] != opt_.operatorPassword) {
        return refuseIllegal();
    }
    mode_ = mode;
    receiptNo_ = ram_.lastReceipt + 1;
    lines_.clear();
    total_ = paid_ = cashPaid_ = 0;
    std::string out = headerText();
    out += kRule;
    out += centred(mode == Mode::Sale ? "FISKALNA SMETKA" : "STORNO SMETKA");
    out += row("Operator " + std::string(f[0]), "Kasa " + std::string(f[2]));
    out += kRule;
    paper_.print(out);
    uint32_t today = ram_.day.receipts + ram_.day.stornoReceipts + 1;
    return text(zeroPadded(receiptNo_, 6) + "," + zeroPadded(today, 4));
}

// text1 [LF text2] TAB [@] group '+' price ['*' quantity]
Bytes FiscalPrinter::saleLine(std::string_view data) {
    size_t tab = data.rfind('\t');
    if (tab == std::string_view::npos) {
        return refuseSyntax();
    }
    std::string_view texts = data.substr(0, tab);
    std::string_view rest = data.substr(tab + 1);
    if (!rest.empty() && rest[0] == '@') {
        rest.remove_prefix(1);
    }
    if (rest.size() < 2) {
        return refuseSyntax();
    }
    uint8_t g = static_cast<uint8_t>(rest[0]);
    if (g < 0xC0 || g > 0xC2 || rest[1] != '+') {
        return refuseSyntax();
    }
    rest.remove_prefix(2);
    size_t star = rest.find('*');
    auto price = parseUnsigned(rest.substr(0, star), 2);
    std::optional<int64_t> qty = 1000;
    if (star != std::string_view::npos) {
        qty = parseUnsigned(rest.substr(star + 1), 3);
    }
    if (!price || !qty) {
        return refuseSyntax();
    }
    if (mode_ == Mode::Closed || paid_ > 0) {
        return refuseIllegal();
    }
    // Amount = price x quantity, rounded half away from zero to hundredths.
    __int128 raw = static_cast<__int128>(*price) * *qty;
    __int128 amount = (raw + 500) / 1000;
    if (amount > kMaxAmount || total_ + amount > kMaxAmount) {
        err_.overflow = true;
        return text("F");
    }
    Line l;
    size_t lf = texts.find('\n');
    l.text1 = std::string(texts.substr(0, lf));
    l.text2 = lf == std::string_view::npos ? std::string() : std::string(texts.substr(lf + 1));
    if (l.text1.size() > kTextWidth || l.text2.size() > kTextWidth) {
        err_.overflow = true; // printed cut to the paper's width
        l.text1.resize(std::min(l.text1.size(), kTextWidth));
        l.text2.resize(std::min(l.text2.size(), kTextWidth));
    }
    l.group = g - 0xC0u;
    l.price = *price;
    l.qtyMilli = *qty;
    l.hasQty = star != std::string_view::npos;
    l.amount = static_cast<Money>(amount);
    total_ += l.amount;
    std::string out;
    if (!l.text2.empty()) {
        out += printable(l.text1) + "\n";
    }
    std::string last = printable(l.text2.empty() ? l.text1 : l.text2);
    if (l.hasQty) {
        out += last + "\n";
        last = "  " + quantityText(l.qtyMilli) + " x " + moneyText(l.price);
    }
    out += row(last, moneyText(l.amount) + " " + kGroupLetter[l.group]);
    paper_.print(out);
    lines_.push_back(std::move(l));
    return text(zeroPadded(lines_.size(), 4) + "," + formatMoney(total_));
}

// [message1] [LF message2] TAB [method '+' amount]
Bytes FiscalPrinter::payment(std::string_view data) {
    size_t tab = data.rfind('\t');
    if (tab == std::string_view::npos) {
        return refuseSyntax();
    }
    std::string_view messages = data.substr(0, tab);
    std::string_view rest = data.substr(tab + 1);
    char method = 'P';
    std::optional<Money> amount;
    if (!rest.empty()) {
        size_t plus = rest.find('+');
        if (plus == std::string_view::npos || plus > 1) {
            return refuseSyntax();
        }
        if (plus == 1) {
            method = rest[0];
        }
        if (methodName(method) == nullptr) {
            return refuseSyntax();
        }
        amount = parseUnsigned(rest.substr(plus + 1), 2);
        if (!amount) {
            return refuseSyntax();
        }
    }
    if (mode_ == Mode::Closed || lines_.empty() || paid_ >= total_) {
        return refuseIllegal();
    }
    Money due = total_ - paid_;
    Money pay = amount ? *amount : due;
    if (pay > kMaxAmount) {
        err_.overflow = true;
        return text("F");
    }
    if (method != 'P' && pay > due) {
        return refuseIllegal(); // no change from a card, cheque or voucher
    }
    if (mode_ == Mode::Refund && (pay > due || (method == 'P' && cashPaid_ + pay > ram_.drawer))) {
        return refuseIllegal(); // a refund pays out what is due, from the cash in the drawer
    }
    std::string out;
    if (paid_ == 0) {
        out += kRule;
        out += row("VKUPNO", moneyText(total_));
        for (size_t g = 0; g < kGroups; ++g) {
            Money s = 0;
            for (const auto &l : lines_) {
                s += l.group == g ? l.amount : 0;
            }
            if (s != 0) {
                out += row(std::string("  DDV ") + kGroupLetter[g], moneyText(s));
            }
        }
    }
    out += row(methodName(method), moneyText(pay));
    paid_ += pay;
    if (method == 'P') {
        cashPaid_ += pay;
    }
    Money change = paid_ > total_ ? paid_ - total_ : 0;
    if (change > 0) {
        out += row("VRATENO", moneyText(change));
    }
    auto msg = split(messages, '\n');
    for (auto m : msg) {
        if (!m.empty()) {
            out += centred(printable(m.substr(0, kTextWidth)));
        }
    }
    paper_.print(out);
    if (paid_ < total_) {
        return text("D," + formatMoney(total_ - paid_));
    }
    return text("R," + formatMoney(change));
}

Bytes FiscalPrinter::closeReceipt(Mode mode) {
    if (mode_ != mode || (!lines_.empty() && paid_ < total_)) {
        return refuseIllegal();
    }
    Money change = paid_ > total_ ? paid_ - total_ : 0;
    Money cash = cashPaid_ - change;
    for (const auto &l : lines_) {
        (mode == Mode::Sale ? ram_.day.sales : ram_.day.storno)[l.group] += l.amount;
    }
    if (mode == Mode::Sale) {
        ++ram_.day.receipts;
        ram_.drawer += cash;
    } else {
        ++ram_.day.stornoReceipts;
        ram_.drawer -= cash;
    }
    ram_.lastReceipt = receiptNo_;
    mode_ = Mode::Closed;
    std::string out = kRule;
    out += row(std::string(lines_.empty() ? "PONISTENA " : "") + "SMETKA BR. " +
                   zeroPadded(receiptNo_, 6),
               stamp());
    out += centred("FISKALEN ISECOK");
    out += "\n\n";
    paper_.print(out);
    lines_.clear();
    total_ = paid_ = cashPaid_ = 0;
    persist();
    uint32_t today = ram_.day.receipts + ram_.day.stornoReceipts;
    return text(zeroPadded(receiptNo_, 6) + "," + zeroPadded(today, 4));
}

// [-]amount: a cash entry, or with a minus sign a withdrawal.
Bytes FiscalPrinter::cashEntry(std::string_view data) {
    bool out = !data.empty() && data[0] == '-';
    auto amount = parseUnsigned(out ? data.substr(1) : data, 2);
    if (!amount) {
        return refuseSyntax();
    }
    if (mode_ != Mode::Closed || (out && *amount > ram_.drawer)) {
        return refuseIllegal();
    }
    if (*amount > kMaxAmount || ram_.drawer + *amount > kMaxAmount) {
        err_.overflow = true;
        return text("F");
    }
    if (*amount != 0) {
        if (out) {
            ram_.drawer -= *amount;
            ram_.day.cashOut += *amount;
        } else {
            ram_.drawer += *amount;
            ram_.day.cashIn += *amount;
        }
        std::string p = kRule;
        p += centred(out ? "SLUZBENO IZVADENI PARI" : "SLUZBENO VNESENI PARI");
        p += row("IZNOS", (out ? "-" : "") + moneyText(*amount));
        p += row("VO KASA", moneyText(ram_.drawer));
        p += row("", stamp());
        p += kRule + "\n";
        paper_.print(p);
        persist();
    }
    return text("P," + formatMoney(ram_.drawer) + "," + formatMoney(ram_.day.cashIn) + "," +
                formatMoney(ram_.day.cashOut));
}

// digit 0..5, then the text of that header line.
Bytes FiscalPrinter::headerLine(std::string_view data) {
    if (data.empty() || data[0] < '0' || data[0] > '5') {
        return refuseSyntax();
    }
    if (mode_ != Mode::Closed) {
        return refuseIllegal();
    }
    std::string t(data.substr(1));
    if (t.size() > kTextWidth) {
        err_.overflow = true;
        t.resize(kTextWidth);
    }
    ram_.header[static_cast<size_t>(data[0] - '0')] = t;
    persist();
    return text("P");
}

std::string FiscalPrinter::reportText(const char *title, const DayTotals &d) const {
    std::string out = headerText();
    out += kRule;
    out += centred(title);
    out += kRule;
    for (size_t g = 0; g < kGroups; ++g) {
        out += row(std::string("PROMET ") + kGroupLetter[g], moneyText(d.sales[g]));
    }
    out += row("VKUPEN PROMET", moneyText(sum(d.sales)));
    for (size_t g = 0; g < kGroups; ++g) {
        out += row(std::string("STORNO ") + kGroupLetter[g], moneyText(d.storno[g]));
    }
    out += row("VKUPNO STORNO", moneyText(sum(d.storno)));
    out += row("FISKALNI SMETKI", std::to_string(d.receipts));
    out += row("STORNO SMETKI", std::to_string(d.stornoReceipts));
    out += row("SLUZBENO VNESENI", moneyText(d.cashIn));
    out += row("SLUZBENO IZVADENI", moneyText(d.cashOut));
    return out;
}

// "2": the X report (no zeroing); "1": the Z report, a daily closure.
Bytes FiscalPrinter::dailyReport(std::string_view data, int &workMs) {
    if (data != "1" && data != "2") {
        return refuseSyntax();
    }
    if (mode_ != Mode::Closed) {
        return refuseIllegal();
    }
    const DayTotals d = ram_.day;
    uint32_t next = closures_ + 1;
    std::string reply = zeroPadded(next, 4) + "," + formatMoney(sum(d.sales)) + "," +
                        formatMoney(d.sales[0]) + "," + formatMoney(d.sales[1]) + "," +
                        formatMoney(d.sales[2]);
    workMs = opt_.reportMs;
    if (data == "2") {
        std::string out = reportText("DNEVEN IZVESTAJ X", d);
        out += row("", stamp());
        out += kRule + "\n";
        paper_.print(out);
        return text(reply);
    }
    if (next > opt_.fiscalCapacity) {
        return refuseIllegal(); // fiscal memory full: the status shows 4.4
    }
    Closure c;
    c.number = next;
    c.time = printerNow();
    c.totals = d;
    Ram after = ram_;
    after.day = {};
    after.drawer = 0;
    if (!fm_.commitClosure(c, after)) {
        err_.fmWrite = true;
        return text("F");
    }
    ram_ = after;
    closures_ = next;
    std::string out = reportText("DNEVEN IZVESTAJ Z", d);
    out += row("ZAPIS VO FISK. MEMORIJA BR.", zeroPadded(next, 4));
    out += row("", stamp());
    out += kRule + "\n";
    paper_.print(out);
    return text(reply);
}

void FiscalPrinter::dayTotals(Bytes &out) {
    const DayTotals &d = ram_.day;
    // Built in the caller's buffer, without the temporaries of a chain of +.
    out.clear();
    out.reserve(6 * 14);
    auto field = [&out](const std::string &f) {
        if (!out.empty()) {
            out.push_back(',');
        }
        out.insert(out.end(), f.begin(), f.end());
    };
    field(formatMoney(sum(d.sales)));
    field(formatMoney(d.sales[0]));
    field(formatMoney(d.sales[1]));
    field(formatMoney(d.sales[2]));
    field(formatMoney(sum(d.storno)));
    field(zeroPadded(d.receipts + d.stornoReceipts, 13));
}

bool FiscalPrinter::rangeByDates(std::string_view data, int64_t &from, int64_t &to) {
    auto f = split(data, ',');
    if (f.size() != 2) {
        return false;
    }
    auto a = parseDdMMyy(f[0]), b = parseDdMMyy(f[1]);
    if (!a || !b) {
        return false;
    }
    from = toSeconds(*a);
    to = toSeconds(*b) + 86399;
    return from <= to;
}

bool FiscalPrinter::rangeByNumbers(std::string_view data, uint32_t &from, uint32_t &to) {
    auto f = split(data, ',');
    if (f.size() != 2 || !allDigits(f[0], 1, 4) || !allDigits(f[1], 1, 4)) {
        return false;
    }
    from = static_cast<uint32_t>(std::stoul(std::string(f[0])));
    to = static_cast<uint32_t>(std::stoul(std::string(f[1])));
    return from <= to;
}

// "ddMMyy,selector,ddMMyy": 4 sales by group, 11 refunds by group, 14 receipts.
Bytes FiscalPrinter::rangeTotals(std::string_view data) {
    auto f = split(data, ',');
    if (f.size() != 3) {
        return refuseSyntax();
    }
    int64_t from = 0, to = 0;
    std::string dates = std::string(f[0]) + "," + std::string(f[2]);
    if (!rangeByDates(dates, from, to) || (f[1] != "4" && f[1] != "11" && f[1] != "14")) {
        return refuseSyntax();
    }
    DayTotals t;
    auto list = fm_.byTime(from, to);
    for (const auto &c : list) {
        for (size_t g = 0; g < kGroups; ++g) {
            t.sales[g] += c.totals.sales[g];
            t.storno[g] += c.totals.storno[g];
        }
        t.receipts += c.totals.receipts;
        t.stornoReceipts += c.totals.stornoReceipts;
    }
    if (f[1] == "4") {
        return text(formatMoney(t.sales[0]) + "," + formatMoney(t.sales[1]) + "," +
                    formatMoney(t.sales[2]));
    }
    if (f[1] == "11") {
        return text(formatMoney(t.storno[0]) + "," + formatMoney(t.storno[1]) + "," +
                    formatMoney(t.storno[2]));
    }
    return text(zeroPadded(t.receipts + t.stornoReceipts, 13) + "," + zeroPadded(list.size(), 13));
}

// "O"/"^": short/detailed by dates (ddMMyy,ddMMyy); "_"/"I": by numbers.
Bytes FiscalPrinter::memoryReport(char code, std::string_view data, int &workMs) {
    bool byDate = code == 'O' || code == '^';
    bool detailed = code == '^' || code == 'I';
    std::vector<Closure> list;
    std::string range;
    if (byDate) {
        int64_t from = 0, to = 0;
        if (!rangeByDates(data, from, to)) {
            return refuseSyntax();
        }
        if (mode_ != Mode::Closed) {
            return refuseIllegal();
        }
        list = fm_.byTime(from, to);
        range = formatDateTime(fromSeconds(from)).substr(0, 8) + " - " +
                formatDateTime(fromSeconds(to)).substr(0, 8);
    } else {
        uint32_t from = 0, to = 0;
        if (!rangeByNumbers(data, from, to)) {
            return refuseSyntax();
        }
        if (mode_ != Mode::Closed) {
            return refuseIllegal();
        }
        list = fm_.byNumber(from, to);
        range = "BR. " + zeroPadded(from, 4) + " - " + zeroPadded(to, 4);
    }
    workMs = opt_.reportMs;
    std::string out = headerText();
    out += kRule;
    out += centred(detailed ? "DETALEN IZVESTAJ OD FISK. MEMORIJA"
                            : "SKRATEN IZVESTAJ OD FISK. MEMORIJA");
    out += centred(range);
    out += kRule;
    DayTotals t;
    for (const auto &c : list) {
        for (size_t g = 0; g < kGroups; ++g) {
            t.sales[g] += c.totals.sales[g];
            t.storno[g] += c.totals.storno[g];
        }
        t.receipts += c.totals.receipts;
        t.stornoReceipts += c.totals.stornoReceipts;
        if (detailed) {
            out += row("ZAPIS " + zeroPadded(c.number, 4), formatDateTime(fromSeconds(c.time)));
            for (size_t g = 0; g < kGroups; ++g) {
                out +=
                    row(std::string("  PROMET ") + kGroupLetter[g], moneyText(c.totals.sales[g]));
            }
            for (size_t g = 0; g < kGroups; ++g) {
                out +=
                    row(std::string("  STORNO ") + kGroupLetter[g], moneyText(c.totals.storno[g]));
            }
            out += row("  SMETKI", std::to_string(c.totals.receipts + c.totals.stornoReceipts));
        }
    }
    if (list.empty()) {
        out += centred("NEMA ZAPISI");
    } else {
        out += row("ZAPISI", std::to_string(list.size()));
        for (size_t g = 0; g < kGroups; ++g) {
            out += row(std::string("PROMET ") + kGroupLetter[g], moneyText(t.sales[g]));
        }
        out += row("VKUPEN PROMET", moneyText(sum(t.sales)));
        for (size_t g = 0; g < kGroups; ++g) {
            out += row(std::string("STORNO ") + kGroupLetter[g], moneyText(t.storno[g]));
        }
        out += row("VKUPNO STORNO", moneyText(sum(t.storno)));
        out += row("SMETKI", std::to_string(t.receipts + t.stornoReceipts));
    }
    out += row("", stamp());
    out += kRule + "\n";
    paper_.print(out);
    return text("P," + zeroPadded(list.size(), 4));
}

Bytes FiscalPrinter::readClock() {
    return text(stamp());
}

// "dd-MM-yy HH:MM[:SS]"
Bytes FiscalPrinter::setClock(std::string_view data) {
    auto t = parseClockSetting(data);
    if (!t) {
        return refuseSyntax();
    }
    if (mode_ != Mode::Closed) {
        return refuseIllegal();
    }
    int64_t target = toSeconds(*t);
    if (auto last = fm_.last(); last && target < last->time) {
        return refuseIllegal(); // never before the last fiscal record
    }
    ram_.clockOffset = target - clock_.now();
    ram_.clockSet = true;
    persist();
    return text(stamp());
}

// The six status bytes, then the open receipt: mode (0 none, 1 sale, 2
// refund), its number, lines, total and amount paid.
Bytes FiscalPrinter::statusAnswer() {
    Status s = status();
    Bytes out(s.begin(), s.end());
    std::string rest = "," + std::to_string(static_cast<int>(mode_)) + "," +
                       zeroPadded(mode_ == Mode::Closed ? ram_.lastReceipt : receiptNo_, 6) + "," +
                       zeroPadded(lines_.size(), 4) + "," + formatMoney(total_) + "," +
                       formatMoney(paid_);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes FiscalPrinter::diagnostic(int &workMs) {
    workMs = opt_.reportMs;
    uint32_t n = closures_;
    std::string out = kRule;
    out += centred("DIJAGNOSTIKA");
    out += row("FIRMWARE", "EMU 1.0");
    out += row("SERISKI BROJ", opt_.serial);
    out += row("FISK. ZAPISI", std::to_string(n) + "/" + std::to_string(opt_.fiscalCapacity));
    out += row("", stamp());
    out += kRule + "\n";
    paper_.print(out);
    return text("EMU 1.0," + opt_.serial + "," + zeroPadded(n, 4) + "," +
                zeroPadded(opt_.fiscalCapacity, 4));
}

} // namespace emu
