// The printer's durable parts: the fiscal memory and working memory in an
// SQLite file, the paper roll as a UTF-8 text file, the host's clock.
#pragma once

#include "fiscal_printer.h"

#include <cstdio>
#include <string>

struct sqlite3;

namespace emu {

// Every daily closure is one transaction, together with the zeroed working
// memory; WAL with full synchronisation, so a crash at any moment loses nothing
// that was committed. Working-memory updates between closures are committed
// the same way but synchronised normally (they survive a crash of the process).
class SqliteFiscalMemory : public FiscalMemory {
public:
    SqliteFiscalMemory() = default;
    ~SqliteFiscalMemory() override;
    SqliteFiscalMemory(const SqliteFiscalMemory &) = delete;
    SqliteFiscalMemory &operator=(const SqliteFiscalMemory &) = delete;

    // False with a message in `error` when the file cannot be opened or is not
    // a fiscal memory.
    bool open(const std::string &path, std::string &error);

    uint32_t count() override;
    std::optional<Closure> last() override;
    bool commitClosure(const Closure &c, const Ram &after) override;
    bool saveRam(const Ram &ram) override;
    std::optional<Ram> loadRam() override;
    std::vector<Closure> byNumber(uint32_t from, uint32_t to) override;
    std::vector<Closure> byTime(int64_t from, int64_t to) override;

private:
    bool exec(const char *sql);
    bool writeRam(const Ram &ram);
    std::vector<Closure> query(const char *sql, int64_t a, int64_t b);

    sqlite3 *db_ = nullptr;
};

// Appends to a text file and flushes after every print.
class FilePaperRoll : public PaperRoll {
public:
    ~FilePaperRoll() override;
    bool open(const std::string &path, std::string &error);
    void print(const std::string &text) override;

private:
    std::FILE *f_ = nullptr;
};

class SystemClock : public PrinterClock {
public:
    int64_t now() const override;
};

} // namespace emu
