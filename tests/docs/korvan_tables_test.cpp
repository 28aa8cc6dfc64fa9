// The reference's pages against the serial library's own tables: every
// setting of korvan/settings_table.h stands in docs/settings.md with its
// environment names, block key, default, values and unit, and every code of
// korvan/codes.h in docs/errors.md with the text the logs write for it; and
// neither page has a row the library does not know.
#include "korvan/codes.h"
#include "korvan/settings_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef DOCS_DIR
#error "DOCS_DIR must name the reference's folder"
#endif

namespace {

std::string page(const std::string &name) {
    std::ifstream in(std::string(DOCS_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string withoutBackticks(std::string text) {
    std::erase(text, '`');
    return text;
}

// The cells of a Markdown table row ("| a | b |"), trimmed; "\|" stays in
// its cell.
std::vector<std::string> cells(const std::string &row) {
    std::vector<std::string> out;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            const size_t a = cell.find_first_not_of(' ');
            const size_t b = cell.find_last_not_of(' ');
            out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return out;
}

// The table rows of the page's section `heading` (up to the next heading),
// without the header and its rule.
std::vector<std::vector<std::string>> tableRows(const std::string &text,
                                                const std::string &heading) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            inside = line == heading;
            continue;
        }
        if (inside && line.rfind("|", 0) == 0 && ++seen > 2) {
            rows.push_back(cells(line));
        }
    }
    return rows;
}

TEST(KorvanReference, EverySettingStandsInTheSettingsPageAsTheLibraryReadsIt) {
    const auto rows = tableRows(page("settings.md"), "## The serial library (Korvan)");
    ASSERT_FALSE(rows.empty()) << "no table of the serial library's settings";
    for (const korvan::SettingRow &s : korvan::kSettings) {
        SCOPED_TRACE(s.environment);
        const std::string name = std::string("`") + s.environment + "`";
        const std::vector<std::string> *row = nullptr;
        for (const auto &r : rows) {
            if (r.size() == 6 && r[0].find(name) != std::string::npos) {
                row = &r;
            }
        }
        ASSERT_NE(row, nullptr) << "no row names " << name;
        const std::vector<std::string> &r = *row;
        if (s.commonFallback) {
            EXPECT_NE(r[0].find(std::string("`") + s.key + "`"), std::string::npos) << r[0];
        }
        EXPECT_EQ(r[1].rfind(std::string("`") + s.key + "`", 0), 0u) << r[1];
        EXPECT_EQ(withoutBackticks(r[2]).rfind(s.defaultText, 0), 0u) << r[2];
        EXPECT_NE(withoutBackticks(r[3]).find(korvan::allowedValues(s)), std::string::npos) << r[3];
        EXPECT_EQ(r[4], s.unit);
    }
    // Each row is a setting of the library.
    for (const auto &r : rows) {
        ASSERT_FALSE(r.empty());
        bool known = false;
        for (const korvan::SettingRow &s : korvan::kSettings) {
            known = known || r[0].rfind(std::string("`") + s.environment + "`", 0) == 0;
        }
        EXPECT_TRUE(known) << "a row of no setting: " << r[0];
    }
}

TEST(KorvanReference, EveryCodeStandsInTheErrorsPageWithItsMeaning) {
    std::map<std::string, std::vector<std::string>> byCode; // the serial library's rows
    std::istringstream in(page("errors.md"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| serial library |", 0) == 0) {
            const auto r = cells(line);
            ASSERT_EQ(r.size(), 6u) << line;
            EXPECT_TRUE(byCode.emplace(r[1], r).second) << "two rows of " << r[1];
        }
    }
    for (const korvan::CodeMeaning &c : korvan::kCodeMeanings) {
        if (c.code == KORVAN_OK) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const auto it = byCode.find(std::to_string(c.code));
        ASSERT_NE(it, byCode.end()) << "no row of " << c.code;
        const std::string text = withoutBackticks(it->second[2]);
        EXPECT_EQ(text.rfind(std::string(c.name) + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.meaning), std::string::npos) << text;
        EXPECT_FALSE(it->second[4].empty()) << "no cause";
        byCode.erase(it);
    }
    // What is left is the row of the codes the library does not document.
    ASSERT_EQ(byCode.size(), 1u);
    EXPECT_EQ(byCode.begin()->first, "other negative");
}

} // namespace
