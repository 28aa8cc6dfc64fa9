// In-memory stand-ins for the printer's fiscal memory, paper roll and clock.
#pragma once

#include "fiscal_printer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace emu::test {

// Tests set and inspect the public fields directly, while the code under test goes through the
// overrides; both see the same data at once.
class MemoryFiscalMemory : public FiscalMemory {
public:
    // Kept in the order of the commits and never sorted, so last() is the latest one committed,
    // whatever its number or time.
    std::vector<Closure> closures;
    SavedMemory saved;
    // While set, commit() returns false before it changes anything, the counters included.
    bool failCommits = false;
    // Transactions that changed the printer's state, and those that only kept
    // the line's exchange.
    size_t stateCommits = 0, exchangeCommits = 0;

    uint32_t count() override { return static_cast<uint32_t>(closures.size()); }
    std::optional<Closure> last() override {
        if (closures.empty()) {
            return std::nullopt;
        }
        return closures.back();
    }
    // Never nullopt: before the first commit it hands out a default SavedMemory, or what the test
    // put there.
    std::optional<SavedMemory> load() override { return saved; }
    bool commit(const MemoryWrite &w) override {
        if (failCommits) {
            return false;
        }
        if (w.closure) {
            closures.push_back(*w.closure);
        }
        if (w.ram) {
            saved.ram = *w.ram;
        }
        if (w.receipt) {
            // As the file does: the lines before keptLines are already there.
            std::vector<ReceiptLine> lines = std::move(saved.receipt.lines);
            // With 5 lines saved, keptLines 3 and 4 lines in the new receipt, the first 3 saved
            // lines stay and only the fourth new one is appended. The new receipt must have at
            // least as many lines as are kept, or the range below starts past its end.
            lines.resize(std::min(lines.size(), w.keptLines));
            lines.insert(lines.end(), w.receipt->lines.begin() + static_cast<long>(lines.size()),
                         w.receipt->lines.end());
            saved.receipt = *w.receipt;
            // The assignment above brought in the new receipt's own lines; the merged ones replace
            // them.
            saved.receipt.lines = std::move(lines);
        }
        if (w.exchange) {
            saved.exchange = *w.exchange;
        }
        // The conditional picks one of the two counters itself, so a successful commit raises
        // exactly one of them.
        ++(w.exchangeOnly() ? exchangeCommits : stateCommits);
        return true;
    }
    std::vector<Closure> byNumber(uint32_t from, uint32_t to) override {
        std::vector<Closure> out;
        for (const auto &c : closures) {
            // Both ends are included; `from` above `to` finds nothing.
            if (c.number >= from && c.number <= to) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<Closure> byTime(int64_t from, int64_t to) override {
        std::vector<Closure> out;
        for (const auto &c : closures) {
            if (c.time >= from && c.time <= to) {
                out.push_back(c);
            }
        }
        return out;
    }
};

class StringPaper : public PaperRoll {
public:
    std::string text;
    void print(const std::string &t) override { text += t; }
};

class FixedClock : public PrinterClock {
public:
    // Stands still until a test assigns another value, which keeps times repeatable.
    int64_t t = toSeconds(DateTime{2026, 12, 22, 10, 0, 0});
    int64_t now() const override { return t; }
};

// A view and not a copy: the string must outlive the span and stay unchanged while it is used.
// Zero bytes inside it count, as the length comes from size().
inline std::span<const uint8_t> bytes(const std::string &s) {
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

inline std::string str(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

} // namespace emu::test
