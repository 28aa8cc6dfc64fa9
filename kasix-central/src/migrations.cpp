/*
 * Checks and orders the numbered SQL files, then picks those a database still needs.
 * orderMigrations guarantees versions 1 to n without a gap, and planMigrations relies on it when
 * it takes the count of migrations as the newest version.
 */
#include "migrations.h"

#include <algorithm>

namespace central {

namespace {

// The number in front of "<digits>_<words>.sql", or -1.
int versionOf(const std::string &name) {
    const size_t underscore = name.find('_');
    const std::string suffix = ".sql";
    // At most six digits go in front of the underscore, so the number cannot overflow an int. At
    // least one character must stand between it and ".sql": "001_.sql" is refused.
    if (underscore == 0 || underscore == std::string::npos || underscore > 6 ||
        name.size() <= underscore + 1 + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return -1;
    }
    int v = 0;
    for (size_t i = 0; i < underscore; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        v = v * 10 + (name[i] - '0');
    }
    for (size_t i = underscore + 1; i < name.size() - suffix.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-')) {
            return -1;
        }
    }
    return v;
}

} // namespace

std::vector<Migration> orderMigrations(std::vector<MigrationFile> files) {
    std::vector<Migration> out;
    for (MigrationFile &f : files) {
        const int v = versionOf(f.name);
        // Zero is refused along with bad names, because version 0 stands for an empty database.
        if (v <= 0) {
            throw MigrationError("migration \"" + f.name +
                                 "\": the name must be <number from 1>_<words>.sql");
        }
        if (f.sql.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw MigrationError("migration \"" + f.name + "\" holds no SQL");
        }
        out.push_back({v, std::move(f.name), std::move(f.sql)});
    }
    // Sorted by number and not by name, so "10_b.sql" comes after "9_a.sql".
    std::sort(out.begin(), out.end(),
              [](const Migration &a, const Migration &b) { return a.version < b.version; });
    for (size_t i = 0; i < out.size(); ++i) {
        // Tested before the gap, so that 1, 2, 2 is reported as a repeated number and not as a
        // missing 3.
        if (i > 0 && out[i].version == out[i - 1].version) {
            throw MigrationError("migrations \"" + out[i - 1].name + "\" and \"" + out[i].name +
                                 "\" have the same number");
        }
        if (out[i].version != static_cast<int>(i) + 1) {
            throw MigrationError("no migration numbered " + std::to_string(i + 1) + " before \"" +
                                 out[i].name + "\"");
        }
    }
    return out;
}

MigrationPlan planMigrations(const std::vector<Migration> &all, int current) {
    MigrationPlan plan;
    // With three migrations, a database at 1 gets 2 and 3, one at 3 gets nothing, and one at 4 is
    // newer.
    if (current > static_cast<int>(all.size())) {
        plan.newer = true;
        return plan;
    }
    for (const Migration &m : all) {
        if (m.version > current) {
            plan.apply.push_back(m);
        }
    }
    return plan;
}

} // namespace central
