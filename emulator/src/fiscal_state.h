// The printer's fiscal state: the open receipt, the day's running totals, the
// drawer, the header and the clock setting, and the rules that change them.
// Pure logic over values. The state keeps track of what a command changed, so
// that it can be written in one go (FiscalMemory::commit) or undone when that
// write fails.
#pragma once

#include "fields.h"
#include "kasix/protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// Tax groups А, Б, В: the bytes 0xC0, 0xC1, 0xC2 of code page 1251.
inline constexpr size_t kGroups = 3;
using GroupTotals = std::array<Money, kGroups>;

inline constexpr Money kMaxAmount = kasix::protocol::kMaxAmountMinor; // 999 999 999.99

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
// printer), as is the open receipt.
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

// The sales, refunds and receipt counts of `closures` added up (the cash
// entries and withdrawals stay zero).
DayTotals salesOf(const std::vector<Closure> &closures);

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

// The last packet the line executed and the answer it sent, kept with the
// printer's memory: the same packet sent again after a restart is answered
// again, not executed a second time.
struct LastExchange {
    uint8_t seq = 0;
    Bytes packet; // the answer as sent, framed
    bool operator==(const LastExchange &) const = default;
};

// Everything the memory keeps besides the closures.
struct SavedMemory {
    Ram ram;
    OpenReceipt receipt;
    std::optional<LastExchange> exchange;
    bool operator==(const SavedMemory &) const = default;
};

class FiscalState {
public:
    FiscalState() = default;
    FiscalState(Ram ram, OpenReceipt receipt, uint32_t closures)
        : ram_(std::move(ram)), receipt_(std::move(receipt)), closures_(closures) {}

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
    // The daily closure at `time`: the day's totals become closure number
    // closures() + 1 (in `out`), the day and the drawer start from zero.
    Verdict closeDay(int64_t time, uint32_t capacity, Closure &out);

    // What changed since the last keep() or undo().
    struct Changes {
        bool ram = false;
        bool receipt = false;
        size_t keptLines = 0; // with `receipt`: the lines before this one are as they were
        std::optional<Closure> closure;
    };
    bool changed() const { return changes_.ram || changes_.receipt; }
    const Changes &changes() const { return changes_; }
    // The changes are written: from now on undo() goes back to here.
    void keep();
    // Back to the state at the last keep().
    void undo();

private:
    // Notes a change to come, after saving what undo() needs.
    void touch(bool ram, bool receipt);

    Ram ram_;
    OpenReceipt receipt_;
    uint32_t closures_ = 0;

    Changes changes_;
    std::optional<Ram> ramBefore_;
    std::optional<OpenReceipt> headBefore_; // the receipt before, without its lines
    size_t linesBefore_ = 0;
    std::vector<ReceiptLine> dropped_; // lines a change removed
    uint32_t closuresBefore_ = 0;
};

// What one executed command changed, for FiscalMemory::commit.
struct MemoryWrite {
    const Closure *closure = nullptr;       // a closure to append
    const Ram *ram = nullptr;               // the working memory, when it changed
    const OpenReceipt *receipt = nullptr;   // the open receipt, when it changed...
    size_t keptLines = 0;                   // ...of whose lines those before this are stored
    const LastExchange *exchange = nullptr; // the line's last exchange
    // Nothing but the exchange: it need survive a crash of the process only,
    // not a power cut.
    bool exchangeOnly() const { return !closure && !ram && !receipt; }
};

class FiscalMemory {
public:
    virtual ~FiscalMemory() = default;
    virtual uint32_t count() = 0;
    virtual std::optional<Closure> last() = 0;
    // The working memory, the open receipt and the last exchange as last
    // committed (defaults where nothing was); nullopt when they cannot be read
    // or do not add up.
    virtual std::optional<SavedMemory> load() = 0;
    // Writes everything `w` names in one transaction, synchronised to the disk
    // unless it is the exchange alone; false (nothing changed) when that fails.
    virtual bool commit(const MemoryWrite &w) = 0;
    // Inclusive ranges, in closure-number order.
    virtual std::vector<Closure> byNumber(uint32_t from, uint32_t to) = 0;
    virtual std::vector<Closure> byTime(int64_t from, int64_t to) = 0;
};

} // namespace emu
