// Whole files: bytes back as written (zeros and all), a missing file reads as
// nothing, a folder lists its visible names in order; a log's time stamps
// taken off its lines.
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace test_support;

TEST(Files, WrittenBytesReadBackAndFoldersListInOrder) {
    const TempDir dir("support-files");
    const std::string bytes = std::string("a\0b\r\n\xff", 6) + std::string(100000, 'z');
    writeFile(dir / "b.bin", bytes);
    EXPECT_TRUE(readFile(dir / "b.bin") == bytes);
    writeFile(dir / "b.bin", "short"); // replaced, not appended
    EXPECT_EQ(readFile(dir / "b.bin"), "short");
    EXPECT_EQ(readFile(dir / "missing"), "");

    writeFile(dir / "a.txt", "");
    writeFile(dir / ".hidden", "x");
    std::filesystem::create_directory(dir / "c");
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.txt", "b.bin", "c"}));
    EXPECT_TRUE(filesIn(dir / "missing").empty());
}

// A search for digits in a log must not find them in the stamps, and must
// still find them everywhere else.
TEST(Files, TimeStampsAreTakenOffEachLineAndNothingElse) {
    const std::string log = "2027-01-02T15:21:00.582343Z > 01 2C 35 38 32 33 |5823|\n"
                            "2027-01-02T15:21:00.600000Z # CloseComm 5823\n"
                            "no-stamp-and-no-space\n"
                            "2027-01-02T15:21:01.000001Z last line without its end";
    EXPECT_EQ(withoutTimeStamps(log), " > 01 2C 35 38 32 33 |5823|\n"
                                      " # CloseComm 5823\n"
                                      "no-stamp-and-no-space\n"
                                      " last line without its end");
    EXPECT_EQ(withoutTimeStamps(""), "");
}

} // namespace
