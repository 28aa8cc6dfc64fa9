// The six status bytes from the named flags.
#include "status_bits.h"

#include <gtest/gtest.h>

namespace emu::test {
namespace {

// Checks how named flags are packed into the status bytes. With no flag set the first five bytes
// are 0x80 and the last is kFixedByte5, 0xBC. From that baseline the test raises one flag at a
// time on a fresh StatusBits and compares the whole Status, so a stray bit in another byte fails
// as well.
constexpr uint8_t kFixedByte5 = 0x80 | 0x04 | 0x08 | 0x10 | 0x20;

TEST(StatusBits, EachFlagLandsOnItsBitAndRaisesItsGroupsGeneralFlag) {
    struct Case {
        bool StatusBits::*flag;
        size_t byte;
        uint8_t mask;
        bool general0; // raises 0.5
        bool general4; // raises 4.5
    } cases[] = {
        {&StatusBits::syntaxError, 0, 0x01, true, false},
        {&StatusBits::invalidCode, 0, 0x02, true, false},
        {&StatusBits::clockNotSet, 0, 0x04, false, false},
        {&StatusBits::overflow, 1, 0x01, true, false},
        {&StatusBits::illegal, 1, 0x02, true, false},
        {&StatusBits::refundOpen, 1, 0x08, false, false},
        {&StatusBits::paperOut, 2, 0x01, true, false},
        {&StatusBits::paperNearEnd, 2, 0x02, false, false},
        {&StatusBits::journalOut, 2, 0x04, false, false},
        {&StatusBits::receiptOpen, 2, 0x08, false, false},
        {&StatusBits::journalNearEnd, 2, 0x10, false, false},
        {&StatusBits::fmWriteError, 4, 0x01, false, true},
        {&StatusBits::fmAlmostFull, 4, 0x08, false, false},
        {&StatusBits::fmFull, 4, 0x10, false, true},
    };
    const Status none = statusBytes({});
    EXPECT_EQ(none, (Status{0x80, 0x80, 0x80, 0x80, 0x80, kFixedByte5}));
    for (const auto &c : cases) {
        StatusBits b;
        b.*c.flag = true;
        Status want = none;
        // ORing onto the baseline keeps bit 7: syntaxError turns byte 0 from 0x80 into 0x81, and
        // its general flag makes that 0xA1. fmFull changes byte 4 alone, to 0xB0.
        want[c.byte] |= c.mask;
        if (c.general0) {
            want[0] |= 0x20;
        }
        if (c.general4) {
            want[4] |= 0x20;
        }
        EXPECT_EQ(statusBytes(b), want) << "byte " << c.byte << " mask " << int(c.mask);
    }
}

} // namespace
} // namespace emu::test
