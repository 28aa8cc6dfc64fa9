// The fiscal printer's commands: a command text (command code, then its data)
// goes in, the answer's data part and the six status bytes come out. Each
// command's fields are read here, its rules and totals are the fiscal state's
// (fiscal_state.h), its paper the paper layout's (paper_layout.h), its flags
// the status bits' (status_bits.h). Pure logic: the fiscal memory, the paper
// roll and the clock are reached through small interfaces, so tests drive it
// with fakes.
#pragma once

#include "fiscal_state.h"
#include "status_bits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu {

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

struct CommandAnswer {
    Bytes data;
    Status status{};
    int workMs = 0; // how long the printer works before it answers
};

class FiscalPrinter {
public:
    FiscalPrinter(FiscalMemory &fm, PaperRoll &paper, const PrinterClock &clock,
                  PrinterOptions options = {});

    // Runs the command and commits what it changed (see commit()).
    CommandAnswer execute(std::span<const uint8_t> command);
    // The same into `a`, whose data buffer is reused where the answer allows.
    void execute(std::span<const uint8_t> command, CommandAnswer &a);

    // The two halves of execute(), for the line, which commits its exchange
    // with the command. run() changes the state in memory only; its paper waits.
    void run(std::span<const uint8_t> command, CommandAnswer &a);
    // Whether the command run() ran changed the state.
    bool changed() const { return state_.changed(); }
    // Writes what the command changed, and `exchange` when given, in one
    // transaction; then prints the command's paper. When that write fails the
    // state goes back to what it was before the command, nothing is printed and
    // `a` becomes the refusal with the fiscal memory's write error (4.0); false
    // then. Nothing is sent before this returns, so no answer ever tells of a
    // state the memory does not hold.
    bool commit(CommandAnswer &a, const LastExchange *exchange);
    // Keeps `e` as the line's last exchange on its own; false when it could not
    // be written.
    bool keepExchange(const LastExchange &e);
    // The line's last exchange as the memory holds it (none on a new printer).
    const std::optional<LastExchange> &lastExchange() const { return lastExchange_; }

    // What the tests and the state file look at.
    Mode mode() const { return state_.mode(); }
    const Ram &ram() const { return state_.ram(); }
    const OpenReceipt &receipt() const { return state_.receipt(); }
    size_t openLines() const { return state_.receipt().lines.size(); }
    Money openTotal() const { return state_.receipt().total; }
    Money openPaid() const { return state_.receipt().paid; }
    Status status() const;
    void setPaper(PaperState paper, PaperState journal);
    PaperState paperState() const { return opt_.paper; }
    PaperState journalState() const { return opt_.journal; }

private:
    // What went wrong with the last command.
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
    // The refusal a rule's verdict calls for; empty when it was done.
    bool refused(Verdict v, Bytes &answer);
    int64_t printerNow() const;
    std::string stamp() const;
    // Paper waits until the command is committed.
    void print(const std::string &text) { paperOut_ += text; }
    void kept(const LastExchange &e);
    bool rangeByDates(std::string_view data, int64_t &from, int64_t &to);
    bool rangeByNumbers(std::string_view data, uint32_t &from, uint32_t &to);

    FiscalMemory &fm_;
    PaperRoll &paper_;
    const PrinterClock &clock_;
    PrinterOptions opt_;
    FiscalState state_;
    Errors err_;
    std::string paperOut_; // the running command's paper
    std::optional<LastExchange> lastExchange_;
};

} // namespace emu
