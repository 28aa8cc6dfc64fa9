// In-memory stand-ins for the printer's fiscal memory, paper roll and clock.
#pragma once

#include "fiscal_printer.h"

#include <string>
#include <vector>

namespace emu::test {

// Holds the printer's outside world in plain public members, so a test can set it up, run commands
// and then look at what was stored or printed. Closures stay in commit order: last() gives the
// newest commit, and both range reads scan from the oldest and include both ends. With failCommits
// set, commitClosure returns before it touches closures or ram, so a failure leaves both as they
// were. The two converters at the end pass raw bytes between test strings and the printer's byte
// types.
class MemoryFiscalMemory : public FiscalMemory {
public:
    std::vector<Closure> closures;
    std::optional<Ram> ram;
    bool failCommits = false;

    uint32_t count() override { return static_cast<uint32_t>(closures.size()); }
    std::optional<Closure> last() override {
        if (closures.empty()) {
            return std::nullopt;
        }
        return closures.back();
    }
    bool commitClosure(const Closure &c, const Ram &after) override {
        if (failCommits) {
            return false;
        }
        closures.push_back(c);
        ram = after;
        return true;
    }
    bool saveRam(const Ram &r) override {
        ram = r;
        return true;
    }
    std::optional<Ram> loadRam() override { return ram; }
    std::vector<Closure> byNumber(uint32_t from, uint32_t to) override {
        std::vector<Closure> out;
        for (const auto &c : closures) {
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
    int64_t t = toSeconds(DateTime{2026, 12, 22, 10, 0, 0});
    int64_t now() const override { return t; }
};

// The span does not own its bytes, so s must outlive it; a temporary string lasts to the end of
// the full expression.
inline std::span<const uint8_t> bytes(const std::string &s) {
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

inline std::string str(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

} // namespace emu::test
