#include "fiscal_printer.h"

#include "paper_layout.h"

#include <algorithm>

namespace emu {
namespace {

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

bool allDigits(std::string_view s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

FiscalPrinter::FiscalPrinter(FiscalMemory &fm, PaperRoll &paper, const PrinterClock &clock,
                             PrinterOptions options)
    : fm_(fm), paper_(paper), clock_(clock), opt_(std::move(options)) {
    SavedMemory saved = fm_.load().value_or(SavedMemory{});
    state_ = FiscalState(std::move(saved.ram), std::move(saved.receipt), fm_.count());
    lastExchange_ = std::move(saved.exchange);
}

void FiscalPrinter::setPaper(PaperState paper, PaperState journal) {
    opt_.paper = paper;
    opt_.journal = journal;
}

int64_t FiscalPrinter::printerNow() const {
    return clock_.now() + state_.ram().clockOffset;
}

std::string FiscalPrinter::stamp() const {
    return formatDateTime(fromSeconds(printerNow()));
}

Status FiscalPrinter::status() const {
    StatusBits b;
    b.syntaxError = err_.syntax;
    b.invalidCode = err_.badCode;
    b.clockNotSet = !state_.ram().clockSet;
    b.overflow = err_.overflow;
    b.illegal = err_.illegal;
    b.refundOpen = state_.mode() == Mode::Refund;
    b.paperOut = opt_.paper == PaperState::Out;
    b.paperNearEnd = opt_.paper == PaperState::NearEnd;
    b.journalOut = opt_.journal == PaperState::Out;
    b.receiptOpen = state_.mode() != Mode::Closed;
    b.journalNearEnd = opt_.journal == PaperState::NearEnd;
    b.fmWriteError = err_.fmWrite;
    b.fmAlmostFull = state_.closures() + 40 > opt_.fiscalCapacity;
    b.fmFull = state_.closures() >= opt_.fiscalCapacity;
    return statusBytes(b);
}

Bytes FiscalPrinter::refuseSyntax() {
    err_.syntax = true;
    return text("F");
}

Bytes FiscalPrinter::refuseIllegal() {
    err_.illegal = true;
    return text("F");
}

bool FiscalPrinter::refused(Verdict v, Bytes &answer) {
    switch (v) {
    case Verdict::Done:
        return false;
    case Verdict::Illegal:
        answer = refuseIllegal();
        return true;
    case Verdict::Overflow:
        err_.overflow = true;
        answer = text("F");
        return true;
    }
    return false;
}

CommandAnswer FiscalPrinter::execute(std::span<const uint8_t> command) {
    CommandAnswer a;
    execute(command, a);
    return a;
}

void FiscalPrinter::execute(std::span<const uint8_t> command, CommandAnswer &a) {
    run(command, a);
    commit(a, nullptr);
}

bool FiscalPrinter::commit(CommandAnswer &a, const LastExchange *exchange) {
    const FiscalState::Changes &c = state_.changes();
    MemoryWrite w;
    w.closure = c.closure ? &*c.closure : nullptr;
    w.ram = c.ram ? &state_.ram() : nullptr;
    w.receipt = c.receipt ? &state_.receipt() : nullptr;
    w.keptLines = c.keptLines;
    w.exchange = exchange;
    const bool written = (w.exchangeOnly() && !exchange) || fm_.commit(w);
    if (!written && state_.changed()) {
        state_.undo();
        paperOut_.clear();
        err_ = {};
        err_.fmWrite = true;
        a.data.assign(1, 'F');
        a.status = status();
        return false;
    }
    // A read whose exchange could not be written changed nothing: it is answered.
    state_.keep();
    if (written && exchange) {
        kept(*exchange);
    }
    if (!paperOut_.empty()) {
        paper_.print(paperOut_);
        paperOut_.clear();
    }
    return true;
}

bool FiscalPrinter::keepExchange(const LastExchange &e) {
    MemoryWrite w;
    w.exchange = &e;
    if (!fm_.commit(w)) {
        return false;
    }
    kept(e);
    return true;
}

void FiscalPrinter::kept(const LastExchange &e) {
    if (!lastExchange_) {
        lastExchange_.emplace();
    }
    lastExchange_->seq = e.seq;
    lastExchange_->packet.assign(e.packet.begin(), e.packet.end());
}

void FiscalPrinter::run(std::span<const uint8_t> command, CommandAnswer &a) {
    paperOut_.clear();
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

// "1,5823,1": operator, password, till.
Bytes FiscalPrinter::openReceipt(std::string_view data, Mode mode) {
    auto f = split(data, ',');
    if (f.size() != 3 || !allDigits(f[0], 1, 2) || !allDigits(f[1], 4, 8) ||
        !allDigits(f[2], 1, 5)) {
        return refuseSyntax();
    }
    if (state_.mode() != Mode::Closed ||
        (!opt_.operatorPassword.empty() && f[1] != opt_.operatorPassword)) {
        return refuseIllegal();
    }
    Bytes answer;
    if (refused(state_.openReceipt(mode), answer)) {
        return answer;
    }
    print(paper::receiptOpening(state_.ram().header, mode, f[0], f[2]));
    const Ram &r = state_.ram();
    uint32_t today = r.day.receipts + r.day.stornoReceipts + 1;
    return text(zeroPadded(state_.receipt().number, 6) + "," + zeroPadded(today, 4));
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
    ReceiptLine l;
    size_t lf = texts.find('\n');
    l.text1 = std::string(texts.substr(0, lf));
    l.text2 = lf == std::string_view::npos ? std::string() : std::string(texts.substr(lf + 1));
    const bool cut = l.text1.size() > paper::kTextWidth || l.text2.size() > paper::kTextWidth;
    l.text1.resize(std::min(l.text1.size(), paper::kTextWidth));
    l.text2.resize(std::min(l.text2.size(), paper::kTextWidth));
    l.group = g - 0xC0u;
    l.price = *price;
    l.qtyMilli = *qty;
    l.hasQty = star != std::string_view::npos;
    Bytes answer;
    if (refused(state_.addLine(std::move(l)), answer)) {
        return answer;
    }
    err_.overflow = cut; // printed cut to the paper's width
    const OpenReceipt &r = state_.receipt();
    print(paper::saleLine(r.lines.back()));
    return text(zeroPadded(r.lines.size(), 4) + "," + formatMoney(r.total));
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
        if (paper::methodName(method) == nullptr) {
            return refuseSyntax();
        }
        amount = parseUnsigned(rest.substr(plus + 1), 2);
        if (!amount) {
            return refuseSyntax();
        }
    }
    Payment p;
    Bytes answer;
    if (refused(state_.pay(method, amount, p), answer)) {
        return answer;
    }
    const OpenReceipt &r = state_.receipt();
    print(paper::payment(r, method, p, messages));
    if (r.paid < r.total) {
        return text("D," + formatMoney(r.total - r.paid));
    }
    return text("R," + formatMoney(p.change));
}

Bytes FiscalPrinter::closeReceipt(Mode mode) {
    const uint32_t number = state_.receipt().number;
    const bool cancelled = state_.receipt().lines.empty();
    Bytes answer;
    if (refused(state_.closeReceipt(mode), answer)) {
        return answer;
    }
    print(paper::receiptClosing(number, cancelled, stamp()));
    const Ram &r = state_.ram();
    uint32_t today = r.day.receipts + r.day.stornoReceipts;
    return text(zeroPadded(number, 6) + "," + zeroPadded(today, 4));
}

// [-]amount: a cash entry, or with a minus sign a withdrawal.
Bytes FiscalPrinter::cashEntry(std::string_view data) {
    bool out = !data.empty() && data[0] == '-';
    auto amount = parseUnsigned(out ? data.substr(1) : data, 2);
    if (!amount) {
        return refuseSyntax();
    }
    Bytes answer;
    if (refused(state_.cash(out, *amount), answer)) {
        return answer;
    }
    const Ram &r = state_.ram();
    if (*amount != 0) {
        print(paper::cashSlip(out, *amount, r.drawer, stamp()));
    }
    return text("P," + formatMoney(r.drawer) + "," + formatMoney(r.day.cashIn) + "," +
                formatMoney(r.day.cashOut));
}

// digit 0..5, then the text of that header line.
Bytes FiscalPrinter::headerLine(std::string_view data) {
    if (data.empty() || data[0] < '0' || data[0] > '5') {
        return refuseSyntax();
    }
    std::string t(data.substr(1));
    const bool cut = t.size() > paper::kTextWidth;
    t.resize(std::min(t.size(), paper::kTextWidth));
    Bytes answer;
    if (refused(state_.setHeader(static_cast<size_t>(data[0] - '0'), std::move(t)), answer)) {
        return answer;
    }
    err_.overflow = cut;
    return text("P");
}

// "2": the X report (no zeroing); "1": the Z report, a daily closure.
Bytes FiscalPrinter::dailyReport(std::string_view data, int &workMs) {
    if (data != "1" && data != "2") {
        return refuseSyntax();
    }
    if (state_.mode() != Mode::Closed) {
        return refuseIllegal();
    }
    const DayTotals d = state_.ram().day;
    uint32_t next = state_.closures() + 1;
    std::string reply = zeroPadded(next, 4) + "," + formatMoney(sum(d.sales)) + "," +
                        formatMoney(d.sales[0]) + "," + formatMoney(d.sales[1]) + "," +
                        formatMoney(d.sales[2]);
    workMs = opt_.reportMs;
    if (data == "2") {
        print(paper::dayReport(state_.ram().header, d, std::nullopt, stamp()));
        return text(reply);
    }
    Closure c;
    Bytes answer;
    if (refused(state_.closeDay(printerNow(), opt_.fiscalCapacity, c), answer)) {
        return answer; // fiscal memory full: the status shows 4.4
    }
    print(paper::dayReport(state_.ram().header, d, next, stamp()));
    return text(reply);
}

void FiscalPrinter::dayTotals(Bytes &out) {
    const DayTotals &d = state_.ram().day;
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
    auto list = fm_.byTime(from, to);
    const DayTotals t = salesOf(list);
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
        if (state_.mode() != Mode::Closed) {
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
        if (state_.mode() != Mode::Closed) {
            return refuseIllegal();
        }
        list = fm_.byNumber(from, to);
        range = "BR. " + zeroPadded(from, 4) + " - " + zeroPadded(to, 4);
    }
    workMs = opt_.reportMs;
    print(paper::memoryReport(state_.ram().header, detailed, range, list, stamp()));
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
    std::optional<int64_t> lastClosure;
    if (state_.mode() == Mode::Closed) {
        if (auto last = fm_.last()) {
            lastClosure = last->time;
        }
    }
    Bytes answer;
    if (refused(state_.setClock(toSeconds(*t), clock_.now(), lastClosure), answer)) {
        return answer;
    }
    return text(stamp());
}

// The six status bytes, then the open receipt: mode (0 none, 1 sale, 2
// refund), its number, lines, total and amount paid.
Bytes FiscalPrinter::statusAnswer() {
    Status s = status();
    Bytes out(s.begin(), s.end());
    const OpenReceipt &r = state_.receipt();
    const Mode mode = r.mode;
    std::string rest = "," + std::to_string(static_cast<int>(mode)) + "," +
                       zeroPadded(mode == Mode::Closed ? state_.ram().lastReceipt : r.number, 6) +
                       "," + zeroPadded(r.lines.size(), 4) + "," + formatMoney(r.total) + "," +
                       formatMoney(r.paid);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes FiscalPrinter::diagnostic(int &workMs) {
    workMs = opt_.reportMs;
    const uint32_t n = state_.closures();
    print(paper::diagnosticSlip("EMU 1.0", opt_.serial, n, opt_.fiscalCapacity, stamp()));
    return text("EMU 1.0," + opt_.serial + "," + zeroPadded(n, 4) + "," +
                zeroPadded(opt_.fiscalCapacity, 4));
}

} // namespace emu
