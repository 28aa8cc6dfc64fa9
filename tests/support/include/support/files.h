// Whole files for the tests: read, written, listed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The bytes of the file; "" when it cannot be read.
std::string readFile(const std::filesystem::path &path);
// Replaces the file's bytes (creating it).
void writeFile(const std::filesystem::path &path, const std::string &bytes);
// The names in the folder but those starting with '.', sorted; none when the
// folder cannot be read.
std::vector<std::string> filesIn(const std::filesystem::path &dir);
// A log's or a trace's lines without the time stamp each begins with (up to
// its first space), so that a search for digits does not find them in the
// stamp's microseconds.
std::string withoutTimeStamps(const std::string &text);

} // namespace test_support
