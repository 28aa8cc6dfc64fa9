// The printer's durable parts: the fiscal memory and working memory in an
// SQLite file, the paper roll as a UTF-8 text file, the host's clock.
#pragma once

#include "fiscal_printer.h"

#include <cstdio>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace emu {

// Every executed command that changes something is one transaction: the
// closure it appends, the working memory, the open receipt (its head and the
// lines it added or dropped) and the line's last exchange together. WAL with
// full synchronisation, so a crash of the process or of the machine at any
// moment loses nothing that was committed. A command that changes nothing
// writes the exchange alone, synchronised normally: it survives a crash of the
// process, and a power cut can lose no more than that exchange.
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
    std::optional<SavedMemory> load() override;
    bool commit(const MemoryWrite &w) override;
    std::vector<Closure> byNumber(uint32_t from, uint32_t to) override;
    std::vector<Closure> byTime(int64_t from, int64_t to) override;

private:
    // The statements every commit uses, prepared once.
    enum Statement {
        Begin,
        Commit,
        Rollback,
        InsertClosure,
        WriteRam,
        WriteReceipt,
        DropLines,
        InsertLine,
        WriteExchange,
        kStatements
    };
    sqlite3_stmt *statement(Statement s);
    bool run(Statement s);
    bool exec(const char *sql);
    bool synchronise(bool full);
    bool write(const MemoryWrite &w);
    std::vector<Closure> query(const char *sql, int64_t a, int64_t b);

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *statements_[kStatements] = {};
    int synchronous_ = -1; // the PRAGMA synchronous in force: 1 normal, 2 full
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
