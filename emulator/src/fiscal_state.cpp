/*
 * Applies the rules of receipts, payments, cash movements and daily closures to values held in
 * memory. An operation checks its rules first and returns Illegal or Overflow with the state
 * unchanged; only then does it call touch(), which saves the old values, and modify anything. The
 * owner then ends the command with keep() once the changes are written, or undo() to go back. Both
 * empty the change record, so the next command starts from a fresh snapshot.
 */
#include "fiscal_state.h"

namespace emu {

DayTotals salesOf(const std::vector<Closure> &closures) {
    DayTotals t;
    for (const auto &c : closures) {
        for (size_t g = 0; g < kGroups; ++g) {
            t.sales[g] += c.totals.sales[g];
            t.storno[g] += c.totals.storno[g];
        }
        t.receipts += c.totals.receipts;
        t.stornoReceipts += c.totals.stornoReceipts;
    }
    return t;
}

// The number is only borrowed here: lastReceipt moves on in closeReceipt().
Verdict FiscalState::openReceipt(Mode mode) {
    if (receipt_.mode != Mode::Closed) {
        return Verdict::Illegal;
    }
    touch(false, true);
    receipt_ = OpenReceipt{}; // a closed receipt has no lines to keep
    receipt_.mode = mode;
    receipt_.number = ram_.lastReceipt + 1;
    return Verdict::Done;
}

// Lines are refused once something is paid, so the total that payments are measured against stays
// fixed.
Verdict FiscalState::addLine(ReceiptLine line) {
    if (receipt_.mode == Mode::Closed || receipt_.paid > 0) {
        return Verdict::Illegal;
    }
    if (line.qtyMilli > kasix::protocol::kMaxQuantityMinor) {
        return Verdict::Overflow;
    }
    // Amount = price x quantity, rounded half away from zero to hundredths.
    __int128 raw = static_cast<__int128>(line.price) * line.qtyMilli;
    // Price 199 with qtyMilli 1500 gives raw 298500, plus 500 is 299000, so the amount is 299. The
    // 128-bit product cannot overflow, and the limit is checked before narrowing to Money.
    __int128 amount = (raw + 500) / 1000;
    if (amount > kMaxAmount || receipt_.total + amount > kMaxAmount) {
        return Verdict::Overflow;
    }
    touch(false, true);
    line.amount = static_cast<Money>(amount);
    receipt_.total += line.amount;
    receipt_.lines.push_back(std::move(line));
    return Verdict::Done;
}

Verdict FiscalState::pay(char method, std::optional<Money> amount, Payment &out) {
    OpenReceipt &r = receipt_;
    if (r.mode == Mode::Closed || r.lines.empty() || r.paid >= r.total) {
        return Verdict::Illegal;
    }
    // With a total of 1000 and 600 paid, 400 is due; 500 in cash then makes paid 1100 and change
    // 100.
    Money due = r.total - r.paid;
    Money pay = amount ? *amount : due;
    if (pay > kMaxAmount) {
        return Verdict::Overflow;
    }
    if (method != 'P' && pay > due) {
        return Verdict::Illegal; // no change from a card, cheque or voucher
    }
    if (r.mode == Mode::Refund &&
        (pay > due || (method == 'P' && r.cashPaid + pay > ram_.drawer))) {
        return Verdict::Illegal; // a refund pays out what is due, from the cash in the drawer
    }
    touch(false, true);
    out.first = r.paid == 0;
    out.amount = pay;
    r.paid += pay;
    if (method == 'P') {
        r.cashPaid += pay;
    }
    out.change = r.paid > r.total ? r.paid - r.total : 0;
    return Verdict::Done;
}

Verdict FiscalState::closeReceipt(Mode mode) {
    OpenReceipt &r = receipt_;
    // A receipt without lines may close unpaid and still counts as a receipt.
    if (r.mode != mode || (!r.lines.empty() && r.paid < r.total)) {
        return Verdict::Illegal;
    }
    touch(true, true);
    Money change = r.paid > r.total ? r.paid - r.total : 0;
    // Change leaves the drawer as cash: total 1000, 600 by card and 500 in cash give change 100,
    // so the drawer moves by 400.
    Money cash = r.cashPaid - change;
    for (const auto &l : r.lines) {
        (mode == Mode::Sale ? ram_.day.sales : ram_.day.storno)[l.group] += l.amount;
    }
    if (mode == Mode::Sale) {
        ++ram_.day.receipts;
        ram_.drawer += cash;
    } else {
        ++ram_.day.stornoReceipts;
        ram_.drawer -= cash;
    }
    ram_.lastReceipt = r.number;
    // The lines are moved, not copied, so that undo() can give them back to the reopened receipt.
    dropped_ = std::move(r.lines);
    receipt_ = OpenReceipt{};
    changes_.keptLines = 0;
    return Verdict::Done;
}

Verdict FiscalState::cash(bool out, Money amount) {
    if (receipt_.mode != Mode::Closed || (out && amount > ram_.drawer)) {
        return Verdict::Illegal;
    }
    if (amount > kMaxAmount || ram_.drawer + amount > kMaxAmount) {
        return Verdict::Overflow;
    }
    // A zero amount succeeds without touch(), so changed() stays as it was and the drawer is not
    // altered.
    if (amount == 0) {
        return Verdict::Done;
    }
    touch(true, false);
    if (out) {
        ram_.drawer -= amount;
        ram_.day.cashOut += amount;
    } else {
        ram_.drawer += amount;
        ram_.day.cashIn += amount;
    }
    return Verdict::Done;
}

Verdict FiscalState::setHeader(size_t line, std::string text) {
    if (receipt_.mode != Mode::Closed) {
        return Verdict::Illegal;
    }
    touch(true, false);
    ram_.header[line] = std::move(text);
    return Verdict::Done;
}

Verdict FiscalState::setClock(int64_t target, int64_t hostNow, std::optional<int64_t> lastClosure) {
    if (receipt_.mode != Mode::Closed) {
        return Verdict::Illegal;
    }
    if (lastClosure && target < *lastClosure) {
        return Verdict::Illegal; // never before the last fiscal record
    }
    touch(true, false);
    // Target 1000 while the host reads 400 stores 600; adding that to the host's time gives the
    // printer's.
    ram_.clockOffset = target - hostNow;
    ram_.clockSet = true;
    return Verdict::Done;
}

Verdict FiscalState::closeDay(int64_t time, uint32_t capacity, Closure &out) {
    // With a capacity of 1825, closure 1825 still passes and the next is refused.
    if (receipt_.mode != Mode::Closed || closures_ + 1 > capacity) {
        return Verdict::Illegal;
    }
    // Must come before the counter moves, because touch() saves closures_ for undo().
    touch(true, false);
    out.number = closures_ + 1;
    out.time = time;
    out.totals = ram_.day;
    ram_.day = {};
    ram_.drawer = 0;
    ++closures_;
    changes_.closure = out;
    return Verdict::Done;
}

void FiscalState::touch(bool ram, bool receipt) {
    if (!changed()) {
        closuresBefore_ = closures_;
        changes_.keptLines = receipt_.lines.size();
    }
    // Only the first touch of a command saves a copy; a later one would overwrite it with
    // half-changed values.
    if (ram && !ramBefore_) {
        ramBefore_ = ram_;
    }
    if (receipt && !headBefore_) {
        // Only the line count is saved, not the lines, so the cost of a snapshot does not grow
        // with the receipt.
        linesBefore_ = receipt_.lines.size();
        headBefore_.emplace();
        headBefore_->mode = receipt_.mode;
        headBefore_->number = receipt_.number;
        headBefore_->total = receipt_.total;
        headBefore_->paid = receipt_.paid;
        headBefore_->cashPaid = receipt_.cashPaid;
    }
    changes_.ram = changes_.ram || ram;
    changes_.receipt = changes_.receipt || receipt;
}

void FiscalState::keep() {
    changes_ = {};
    ramBefore_.reset();
    headBefore_.reset();
    dropped_.clear();
}

void FiscalState::undo() {
    if (!changed()) {
        return;
    }
    if (ramBefore_) {
        ram_ = std::move(*ramBefore_);
    }
    if (headBefore_) {
        // After a close the lines sit in dropped_; otherwise they are still in the receipt. Any
        // beyond linesBefore_ were added by this command: with 3 before and 4 now, the fourth is
        // erased.
        std::vector<ReceiptLine> lines =
            dropped_.empty() ? std::move(receipt_.lines) : std::move(dropped_);
        if (lines.size() > linesBefore_) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore_), lines.end());
        }
        receipt_ = std::move(*headBefore_);
        receipt_.lines = std::move(lines);
    }
    closures_ = closuresBefore_;
    keep();
}

} // namespace emu
