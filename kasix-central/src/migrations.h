// The database schema's versions: numbered SQL files (migrations/NNN_what.sql,
// built into the program), each run once, in order, in the transaction that
// records it in schema_version. Pure code: the order and what a database of a
// given version still needs.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace central {

struct MigrationFile {
    std::string name; // "001_events.sql"
    std::string sql;
};

struct Migration {
    int version = 0; // the number in front of the name
    std::string name;
    std::string sql;
};

class MigrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files by their numbers: 1, 2, ... without a gap. Throws MigrationError
// for a name that is not "<digits>_<letters, digits, '_' or '-'>.sql", a
// number used twice, a gap or a file without SQL.
std::vector<Migration> orderMigrations(std::vector<MigrationFile> files);

struct MigrationPlan {
    // The migrations a database at `current` still needs, in order.
    std::vector<Migration> apply;
    // The database has a version this program does not know: it is refused.
    bool newer = false;
};

// `all` as orderMigrations returns it; `current` is the database's version
// (0: an empty database).
MigrationPlan planMigrations(const std::vector<Migration> &all, int current);

// The files built into the program, in the order of their names.
const std::vector<MigrationFile> &builtInMigrations();

} // namespace central
