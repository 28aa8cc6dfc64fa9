// The printer's fiscal state: the open receipt, the day's running totals, the
// drawer, the header and the clock setting, and the rules that change them.
// Pure logic over values; how they are kept is behind the FiscalMemory
// interface below.
#pragma once

#include "fields.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// Tax groups А, Б, В: the bytes 0xC0, 0xC1, 0xC2 of code page 1251.
inline constexpr size_t kGroups = 3;
using GroupTotals = std::array<Money, kGroups>;

inline constexpr Money kMaxAmount = 99999999999; // 999 999 999.99

inline Money sum(const GroupTotals &g) {
    return g[0] + g[1] + g[2];
}

// The day's running totals (zeroed by the daily closure).
struct DayTotals {
    GroupTotals sales{};
    GroupTotals storno{};
    uint32_t receipts = 0;       // sale receipts closed
    uint32_t stornoReceipts = 0; // refund receipts closed
    Money cashIn = 0;            // cash entries
    Money cashOut = 0;           // cash withdrawals (positive)
    bool operator==(const DayTotals &) const = default;
};

// The printer's working memory, kept across restarts (battery-backed on a real
// printer). An open receipt is not part of it: a restart cancels it.
struct Ram {
    std::array<std::string, 6> header; // code page 1251 bytes
    bool clockSet = false;
    int64_t clockOffset = 0; // printer clock minus host clock, seconds
    uint32_t lastReceipt = 0;
    DayTotals day;
    Money drawer = 0;
    bool operator==(const Ram &) const = default;
};

// One daily closure in the fiscal memory.
struct Closure {
    uint32_t number = 0;
    int64_t time = 0; // printer clock, seconds since 2000-01-01
    DayTotals totals;
    bool operator==(const Closure &) const = default;
};

enum class Mode { Closed, Sale, Refund };

// One article line of the open receipt.
struct ReceiptLine {
    std::string text1, text2; // code page 1251
    size_t group = 0;
    Money price = 0;
    int64_t qtyMilli = 1000;
    bool hasQty = false;
    Money amount = 0; // price x quantity, rounded to hundredths
    bool operator==(const ReceiptLine &) const = default;
};

// The receipt being written; closed, it has no lines and no amounts.
struct OpenReceipt {
    Mode mode = Mode::Closed;
    uint32_t number = 0;
    std::vector<ReceiptLine> lines;
    Money total = 0;
    Money paid = 0;
    Money cashPaid = 0; // the part of `paid` in cash
    bool operator==(const OpenReceipt &) const = default;
};

// What a rule says to an operation: done, not allowed now, or an amount that
// does not fit.
enum class Verdict { Done, Illegal, Overflow };

// A payment as it went in.
struct Payment {
    Money amount = 0;
    Money change = 0;   // paid beyond the total
    bool first = false; // the receipt's first payment
};

class FiscalState {
public:
    FiscalState() = default;
    FiscalState(Ram ram, uint32_t closures) : ram_(std::move(ram)), closures_(closures) {}

    const Ram &ram() const { return ram_; }
    const OpenReceipt &receipt() const { return receipt_; }
    Mode mode() const { return receipt_.mode; }
    uint32_t closures() const { return closures_; }

    // Opens a receipt under the next number.
    Verdict openReceipt(Mode mode);
    // Adds `line` (its amount from price and quantity, rounded half away from
    // zero to hundredths).
    Verdict addLine(ReceiptLine line);
    // A payment by method P (cash), N, C or D; no amount: what is still due.
    Verdict pay(char method, std::optional<Money> amount, Payment &out);
    // Closes the open receipt of `mode` into the day totals and the drawer.
    Verdict closeReceipt(Mode mode);
    // A cash entry, or a withdrawal with `out`.
    Verdict cash(bool out, Money amount);
    Verdict setHeader(size_t line, std::string text);
    // Sets the printer's clock to `target` while the host's reads `hostNow`.
    Verdict setClock(int64_t target, int64_t hostNow, std::optional<int64_t> lastClosure);
    // The daily closure of the day so far, numbered next, at `time`; nothing
    // changes until applyClosure().
    Verdict closure(int64_t time, uint32_t capacity, Closure &out) const;
    // The day after the closure: totals and drawer zeroed, the closure counted.
    Ram afterClosure() const;
    void applyClosure(Ram after);

private:
    Ram ram_;
    OpenReceipt receipt_;
    uint32_t closures_ = 0;
};

class FiscalMemory {
public:
    virtual ~FiscalMemory() = default;
    virtual uint32_t count() = 0;
    virtual std::optional<Closure> last() = 0;
    // Appends the closure and stores the zeroed working memory in one
    // transaction; false (nothing changed) when that fails.
    virtual bool commitClosure(const Closure &c, const Ram &after) = 0;
    virtual bool saveRam(const Ram &ram) = 0;
    virtual std::optional<Ram> loadRam() = 0;
    // Inclusive ranges, in closure-number order.
    virtual std::vector<Closure> byNumber(uint32_t from, uint32_t to) = 0;
    virtual std::vector<Closure> byTime(int64_t from, int64_t to) = 0;
};

} // namespace emu
