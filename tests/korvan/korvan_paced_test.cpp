// The emulator's paced line (--pace 9600) on a pseudo-terminal: a whole
// receipt lasts the wire time of its bytes (10 bits a byte) plus the time the
// same receipt takes on the unpaced line (the printer's working time and the
// host's own), as a ratio.
#include "support/paced_receipt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif

namespace {

using korvan::test::ReceiptRun;

// The quickest of three receipts on one emulator: the printer's own working
// time (its memory is written through to the disk) has stalls now and then
// that are none of the line's business.
ReceiptRun receiptOn(const std::vector<std::string> &options) {
    std::vector<ReceiptRun> runs;
    std::string failure;
    if (!korvan::test::receiptsOnEmulator(EMULATOR_PROGRAM, false, options, 3, runs, failure)) {
        ReceiptRun r;
        r.failure = failure;
        return r;
    }
    ReceiptRun quickest = runs.front();
    for (const ReceiptRun &r : runs) {
        if (r.seconds < quickest.seconds) {
            quickest = r;
        }
    }
    return quickest;
}

TEST(PacedLine, ReceiptLastsTheWireTimeOfItsBytesPlusTheWorkingTime) {
    unsetenv("KORVAN_BAUD");
    unsetenv("KORVAN_TRACE");
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "500", 1);
    const ReceiptRun fast = receiptOn({});
    ASSERT_TRUE(fast.ok) << fast.failure;
    const ReceiptRun paced = receiptOn({"--pace", "9600"});
    ASSERT_TRUE(paced.ok) << paced.failure;
    ASSERT_EQ(paced.bytes, fast.bytes);
    const double wire = static_cast<double>(paced.bytes) * 10 / 9600;
    const double ratio = paced.seconds / (wire + fast.seconds);
    std::printf("%zu bytes: wire %.3f s + unpaced %.3f s; paced %.3f s, ratio %.3f\n", paced.bytes,
                wire, fast.seconds, paced.seconds, ratio);
    // Bytes going 8 bits each, or one direction not paced, would give 0.8 or
    // about 0.5; pacing twice or a byte time too long, well above 1.
    EXPECT_GT(ratio, 0.97) << "wire " << wire << " s, unpaced " << fast.seconds << " s, paced "
                           << paced.seconds << " s";
    EXPECT_LT(ratio, 1.10) << "wire " << wire << " s, unpaced " << fast.seconds << " s, paced "
                           << paced.seconds << " s";
}

} // namespace
