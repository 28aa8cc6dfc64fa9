/*
 * Reads, writes and lists files for the tests, and strips the leading stamps from log text so that
 * it can be compared.
 */
#include "support/files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace test_support {

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> filesIn(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name[0] != '.') {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string withoutTimeStamps(const std::string &text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const size_t space = text.find(' ', at);
        // Drops what precedes a line's first space and keeps the space: "12:00 up\n" becomes "
        // up\n". A line without a space stays whole.
        const size_t from = space < end ? space : at;
        out.append(text, from, end - from);
        at = end;
    }
    return out;
}

} // namespace test_support
