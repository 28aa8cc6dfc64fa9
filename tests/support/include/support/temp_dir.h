// A folder of the test's own: made fresh under the system's temporary folder
// ($TMPDIR, else /tmp) as <tag>-XXXXXX with mode 0700, and removed with
// everything in it when the object goes. With TEST_KEEP_TEMP set in the
// environment it is kept (and its name printed), to look at after a run.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
public:
    // Throws std::system_error when the folder cannot be made.
    explicit TempDir(const std::string &tag = "test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace test_support
