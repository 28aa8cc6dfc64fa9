// The fiscal printer's state machine: a command text (command code, then its
// data) goes in, the answer's data part and the six status bytes come out.
// Pure logic: the fiscal memory, the paper roll and the clock are reached
// through the small interfaces below, so tests drive it with fakes.
#pragma once

#include "fields.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu {

using Status = std::array<uint8_t, 6>;

// Tax groups А, Б, В: the bytes 0xC0, 0xC1, 0xC2 of code page 1251.
inline constexpr size_t kGroups = 3;
using GroupTotals = std::array<Money, kGroups>;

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

class PaperRoll {
public:
    virtual ~PaperRoll() = default;
    // UTF-8 lines, each ending with '\n'.
    virtual void print(const std::string &text) = 0;
};

class PrinterClock {
public:
    virtual ~PrinterClock() = default;
    // The host's local civil time, seconds since 2000-01-01.
    virtual int64_t now() const = 0;
};

enum class PaperState { Ok, NearEnd, Out };

struct PrinterOptions {
    PaperState paper = PaperState::Ok;
    PaperState journal = PaperState::Ok;
    int reportMs = 300;             // working time of reports and the diagnostic
    uint32_t fiscalCapacity = 1825; // closures the fiscal memory holds
    std::string serial = "EM000001";
    std::string operatorPassword; // empty: any four to eight digits pass
};

enum class Mode { Closed, Sale, Refund };

struct CommandAnswer {
    Bytes data;
    Status status{};
    int workMs = 0; // how long the printer works before it answers
};

class FiscalPrinter {
public:
    FiscalPrinter(FiscalMemory &fm, PaperRoll &paper, const PrinterClock &clock,
                  PrinterOptions options = {});

    CommandAnswer execute(std::span<const uint8_t> command);
    // The same into `a`, whose data buffer is reused where the answer allows.
    void execute(std::span<const uint8_t> command, CommandAnswer &a);

    // What the tests and the state file look at.
    Mode mode() const { return mode_; }
    const Ram &ram() const { return ram_; }
    size_t openLines() const { return lines_.size(); }
    Money openTotal() const { return total_; }
    Money openPaid() const { return paid_; }
    Status status() const;
    void setPaper(PaperState paper, PaperState journal);

private:
    struct Line {
        std::string text1, text2;
        size_t group = 0;
        Money price = 0;
        int64_t qtyMilli = 1000;
        bool hasQty = false;
        Money amount = 0;
    };
    struct Errors {
        bool syntax = false, badCode = false, overflow = false, illegal = false;
        bool fmWrite = false;
    };

    Bytes openReceipt(std::string_view data, Mode mode);
    Bytes saleLine(std::string_view data);
    Bytes payment(std::string_view data);
    Bytes closeReceipt(Mode mode);
    Bytes cashEntry(std::string_view data);
    Bytes headerLine(std::string_view data);
    Bytes dailyReport(std::string_view data, int &workMs);
    void dayTotals(Bytes &out);
    Bytes rangeTotals(std::string_view data);
    Bytes memoryReport(char code, std::string_view data, int &workMs);
    Bytes readClock();
    Bytes setClock(std::string_view data);
    Bytes statusAnswer();
    Bytes diagnostic(int &workMs);

    Bytes refuseSyntax();
    Bytes refuseIllegal();
    int64_t printerNow() const;
    std::string stamp() const;
    void persist();
    std::string headerText() const;
    std::string reportText(const char *title, const DayTotals &d) const;
    bool rangeByDates(std::string_view data, int64_t &from, int64_t &to);
    bool rangeByNumbers(std::string_view data, uint32_t &from, uint32_t &to);

    FiscalMemory &fm_;
    PaperRoll &paper_;
    const PrinterClock &clock_;
    PrinterOptions opt_;
    Ram ram_;
    Errors err_;

    Mode mode_ = Mode::Closed;
    uint32_t receiptNo_ = 0;
    std::vector<Line> lines_;
    Money total_ = 0;
    Money paid_ = 0;
    Money cashPaid_ = 0;
    uint32_t closures_ = 0;
};

} // namespace emu
