// The durable parts: the SQLite fiscal memory and the paper roll file.
#include "store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace emu::test {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    test_support::TempDir dir{"emu-store"};
    std::string db() const { return (dir / "fm.sqlite").string(); }
};

Closure closure(uint32_t n, int64_t t) {
    Closure c;
    c.number = n;
    c.time = t;
    c.totals.sales = {100 * n, 2, 3};
    c.totals.storno = {4, 5, 6 * n};
    c.totals.receipts = n;
    c.totals.stornoReceipts = 1;
    c.totals.cashIn = 7;
    c.totals.cashOut = 8;
    return c;
}

TEST_F(StoreTest, ClosuresAndWorkingMemorySurviveReopening) {
    Ram ram;
    ram.header[0] = "PRODAVNICA \xC0";
    ram.clockSet = true;
    ram.clockOffset = -3600;
    ram.lastReceipt = 42;
    ram.day.sales = {1, 2, 3};
    ram.drawer = 99;
    {
        SqliteFiscalMemory fm;
        std::string err;
        ASSERT_TRUE(fm.open(db(), err)) << err;
        EXPECT_FALSE(fm.loadRam());
        EXPECT_EQ(fm.count(), 0u);
        for (uint32_t n = 1; n <= 3; ++n) {
            ASSERT_TRUE(fm.commitClosure(closure(n, 1000 * n), ram));
        }
        ram.day.receipts = 5;
        ASSERT_TRUE(fm.saveRam(ram));
    }
    SqliteFiscalMemory fm;
    std::string err;
    ASSERT_TRUE(fm.open(db(), err)) << err;
    EXPECT_EQ(fm.count(), 3u);
    EXPECT_EQ(fm.loadRam(), ram);
    EXPECT_EQ(fm.last(), closure(3, 3000));
    EXPECT_EQ(fm.byNumber(2, 3), (std::vector{closure(2, 2000), closure(3, 3000)}));
    EXPECT_EQ(fm.byTime(1000, 1999), (std::vector{closure(1, 1000)}));
    EXPECT_TRUE(fm.byTime(3001, 9000).empty());
}

TEST_F(StoreTest, FailedClosureChangesNothing) {
    SqliteFiscalMemory fm;
    std::string err;
    ASSERT_TRUE(fm.open(db(), err));
    Ram before;
    before.lastReceipt = 1;
    ASSERT_TRUE(fm.commitClosure(closure(1, 10), before));
    Ram after = before;
    after.lastReceipt = 2;
    EXPECT_FALSE(fm.commitClosure(closure(1, 20), after)); // number taken
    EXPECT_EQ(fm.count(), 1u);
    EXPECT_EQ(fm.loadRam(), before);
}

TEST_F(StoreTest, UnusableFilesGiveAClearMessage) {
    SqliteFiscalMemory fm;
    std::string err;
    EXPECT_FALSE(fm.open((dir / "no" / "such" / "fm.sqlite").string(), err));
    EXPECT_NE(err.find("cannot open the fiscal memory"), std::string::npos) << err;
    std::ofstream(dir / "junk") << std::string(4096, 'x');
    SqliteFiscalMemory fm2;
    EXPECT_FALSE(fm2.open((dir / "junk").string(), err));
    EXPECT_NE(err.find("fiscal memory"), std::string::npos) << err;
    FilePaperRoll roll;
    EXPECT_FALSE(roll.open((dir / "no" / "roll.txt").string(), err));
    EXPECT_NE(err.find("cannot open the paper roll"), std::string::npos);
}

TEST_F(StoreTest, PaperRollAppendsAcrossRestarts) {
    std::string err;
    for (const char *t : {"first\n", "second\n"}) {
        FilePaperRoll roll;
        ASSERT_TRUE(roll.open((dir / "roll.txt").string(), err));
        roll.print(t);
    }
    std::ifstream in(dir / "roll.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "first\nsecond\n");
}

} // namespace
} // namespace emu::test
