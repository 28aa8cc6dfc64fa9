// The durable parts: the SQLite fiscal memory and the paper roll file.
#include "store.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace emu::test {
namespace {

namespace fs = std::filesystem;

// Exercises the on-disk stores mostly by writing through one object, letting it go out of scope
// and reading the same file through a new one. A commit() names the parts it writes (closure,
// working memory, receipt, exchange), and a part left out keeps its stored value. closure() and
// sale() derive their values from their arguments, so an expected object can be built again for
// comparison. Other tests cover refusals: a closure number already taken, a receipt edited behind
// the store's back, and paths or files that cannot be opened.
class StoreTest : public ::testing::Test {
protected:
    test_support::TempDir dir{"emu-store"};
    std::string db() const { return (dir / "fm.sqlite").string(); }
};

// The totals depend on n so that neighbouring closures differ: number 3 has sales {300, 2, 3} and
// storno {4, 5, 18}. receipts follows n while stornoReceipts stays 1, so swapping the two shows up
// from number 2 on.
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
        EXPECT_EQ(fm.load(), SavedMemory{});
        EXPECT_EQ(fm.count(), 0u);
        for (uint32_t n = 1; n <= 3; ++n) {
            Closure c = closure(n, 1000 * n);
            ASSERT_TRUE(fm.commit({.closure = &c, .ram = &ram}));
        }
        ram.day.receipts = 5;
        // Without a closure this replaces only the working memory: after reopening the count is
        // still 3, and the loaded ram has the 5 receipts set here.
        ASSERT_TRUE(fm.commit({.ram = &ram}));
    }
    SqliteFiscalMemory fm;
    std::string err;
    ASSERT_TRUE(fm.open(db(), err)) << err;
    EXPECT_EQ(fm.count(), 3u);
    EXPECT_EQ(fm.load()->ram, ram);
    EXPECT_EQ(fm.last(), closure(3, 3000));
    EXPECT_EQ(fm.byNumber(2, 3), (std::vector{closure(2, 2000), closure(3, 3000)}));
    // The closures lie at 1000, 2000 and 3000, so this range includes its lower bound and stops
    // one short of the second.
    EXPECT_EQ(fm.byTime(1000, 1999), (std::vector{closure(1, 1000)}));
    EXPECT_TRUE(fm.byTime(3001, 9000).empty());
}

// Builds a receipt whose total is the sum of its lines, which open() insists on when it finds one
// stored. Odd and even lines differ in text2 and hasQty: {150, 2025} gives quantities 1001 and
// 1002, a quantity flag on the second line only, and a total of 2175. An empty list gives a
// receipt that is open but has no lines.
OpenReceipt sale(uint32_t number, std::initializer_list<Money> amounts) {
    OpenReceipt r;
    r.mode = Mode::Sale;
    r.number = number;
    size_t i = 0;
    for (Money m : amounts) {
        ReceiptLine l;
        l.text1 = "Artikal " + std::to_string(++i);
        l.text2 = i % 2 ? "" : "\xCB\xE5\xE1";
        l.group = i % kGroups;
        l.price = m;
        l.qtyMilli = 1000 + static_cast<int64_t>(i);
        l.hasQty = i % 2 == 0;
        l.amount = m;
        r.lines.push_back(l);
        r.total += m;
    }
    return r;
}

TEST_F(StoreTest, FailedClosureChangesNothing) {
    SqliteFiscalMemory fm;
    std::string err;
    ASSERT_TRUE(fm.open(db(), err));
    Ram before;
    before.lastReceipt = 1;
    Closure first = closure(1, 10);
    ASSERT_TRUE(fm.commit({.closure = &first, .ram = &before}));
    const SavedMemory saved = *fm.load();
    // Everything one command writes goes in together or not at all: a closure
    // whose number is taken leaves the working memory, the open receipt and the
    // exchange as they were.
    Ram after = before;
    after.lastReceipt = 2;
    Closure taken = closure(1, 20);
    OpenReceipt r = sale(3, {100});
    LastExchange e{0x31, {1, 2, 3}};
    EXPECT_FALSE(fm.commit({.closure = &taken, .ram = &after, .receipt = &r, .exchange = &e}));
    EXPECT_EQ(fm.count(), 1u);
    EXPECT_EQ(fm.load(), saved);
}

// The open receipt is written line by line (only the new ones), and the last
// exchange with it; reopening the file gives back exactly what was committed.
TEST_F(StoreTest, OpenReceiptAndLastExchangeSurviveReopening) {
    std::string err;
    OpenReceipt r = sale(7, {150, 2025});
    LastExchange e{0x45, {0x01, 0x2B, 0x45, 0x31, 0x05}};
    {
        SqliteFiscalMemory fm;
        ASSERT_TRUE(fm.open(db(), err)) << err;
        OpenReceipt opened = sale(7, {});
        ASSERT_TRUE(fm.commit({.receipt = &opened}));
        OpenReceipt one = sale(7, {150});
        ASSERT_TRUE(fm.commit({.receipt = &one, .keptLines = 0}));
        ASSERT_TRUE(fm.commit({.receipt = &r, .keptLines = 1, .exchange = &e}));
        r.paid = 5000;
        r.cashPaid = 5000;
        // Both lines are kept, so only the payment fields change; the exchange, not named here,
        // must still be e after reopening.
        ASSERT_TRUE(fm.commit({.receipt = &r, .keptLines = 2}));
    }
    {
        SqliteFiscalMemory fm;
        ASSERT_TRUE(fm.open(db(), err)) << err;
        auto m = fm.load();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->receipt, r);
        EXPECT_EQ(m->exchange, e);
        // An exchange alone, then the receipt closed: no lines are left.
        LastExchange read{0x46, {9}};
        ASSERT_TRUE(fm.commit({.exchange = &read}));
        Ram ram;
        ram.lastReceipt = 7;
        OpenReceipt closed;
        ASSERT_TRUE(fm.commit({.ram = &ram, .receipt = &closed}));
        m = fm.load();
        EXPECT_EQ(m->receipt, OpenReceipt{});
        EXPECT_EQ(m->ram, ram);
        EXPECT_EQ(m->exchange, read);
    }
}

TEST_F(StoreTest, AnOpenReceiptThatDoesNotAddUpIsReportedNotUsed) {
    std::string err;
    {
        SqliteFiscalMemory fm;
        ASSERT_TRUE(fm.open(db(), err)) << err;
        OpenReceipt r = sale(2, {100, 200});
        ASSERT_TRUE(fm.commit({.receipt = &r}));
    }
    for (const char *edit :
         {"UPDATE receipt SET total = 301", "UPDATE receipt_lines SET tax_group = 7",
          "DELETE FROM receipt_lines WHERE n = 0", "UPDATE receipt SET mode = 9"}) {
        // Each edit starts from a new copy of the good file, so one kind of damage cannot hide
        // another.
        fs::copy_file(db(), dir / "edited.sqlite", fs::copy_options::overwrite_existing);
        {
            SqliteFiscalMemory fm;
            // The copy opens before the edit, which ties the later refusal to the edit alone.
            ASSERT_TRUE(fm.open((dir / "edited.sqlite").string(), err)) << err;
        }
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "edited.sqlite").string().c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, edit, nullptr, nullptr, nullptr), SQLITE_OK) << edit;
        sqlite3_close(raw);
        SqliteFiscalMemory fm;
        EXPECT_FALSE(fm.open((dir / "edited.sqlite").string(), err)) << edit;
        EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
    }
}

TEST_F(StoreTest, UnusableFilesGiveAClearMessage) {
    SqliteFiscalMemory fm;
    std::string err;
    EXPECT_FALSE(fm.open((dir / "no" / "such" / "fm.sqlite").string(), err));
    EXPECT_NE(err.find("cannot open the fiscal memory"), std::string::npos) << err;
    // SQLite does not read a file's header until first use, so junk may fail later than a missing
    // directory does; hence the looser message check. The temporary stream closes at the end of
    // this statement, before the file is opened.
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
    EXPECT_EQ(test_support::readFile(dir / "roll.txt"), "first\nsecond\n");
}

} // namespace
} // namespace emu::test
