// The paced line's timing: 10 bits a byte, each direction queued on its own.
#include "pace.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(PaceTest, BytesCrossTheLineOneAfterAnotherAtTenBitsEach) {
    Pace p(9600);
    ASSERT_TRUE(p.on());
    EXPECT_EQ(p.byteNs(), 1041666); // 10 bits at 9600 baud
    // 16 bytes read at once at t = 1 s: the last has arrived 16 byte times later.
    EXPECT_EQ(p.arrival(16, 1'000'000'000), 1'000'000'000 + 16 * 1041666);
    // More bytes read while those are still crossing queue up behind them.
    EXPECT_EQ(p.arrival(4, 1'000'000'000 + 1'000'000), 1'000'000'000 + 20 * 1041666);
    // After a quiet spell the line starts from the time of reading.
    EXPECT_EQ(p.arrival(1, 2'000'000'000), 2'000'000'000 + 1041666);

    // The other direction has its own queue.
    EXPECT_EQ(p.departure(1'000'000'000), 1'000'000'000 + 1041666);
    EXPECT_EQ(p.departure(1'000'000'000), 1'000'000'000 + 2 * 1041666);
    EXPECT_EQ(p.departure(3'000'000'000), 3'000'000'000 + 1041666);
}

TEST(PaceTest, SpeedsAndOff) {
    EXPECT_FALSE(Pace(0).on());
    EXPECT_FALSE(Pace().on());
    EXPECT_EQ(Pace(115200).byteNs(), 86805);
    EXPECT_EQ(Pace(1200).byteNs(), 8333333);
}

} // namespace
} // namespace emu
