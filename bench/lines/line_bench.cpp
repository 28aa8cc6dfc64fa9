// A whole 10-line receipt on the line of a real fiscal printer: the emulator
// paced at 9600 baud on a pty, against the wire limit (the bytes that crossed
// the line at 10 bits each, plus the printer's working time, measured as the
// same receipt on the unpaced pty). Goal: at most 1.05 times the limit. The
// same receipt over TCP (emulator --listen on loopback) against the pty, in
// the same run, unpaced and paced.
// Usage: lines_receipt_bench [receipts]     (default 5)
#include "support/paced_receipt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif

namespace {

using korvan::test::ReceiptRun;

struct Series {
    std::vector<double> seconds;
    size_t bytes = 0;
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
};

bool run(bool tcp, int paceBaud, int receipts, Series &out) {
    std::vector<std::string> options;
    if (paceBaud > 0) {
        options = {"--pace", std::to_string(paceBaud)};
    }
    std::vector<ReceiptRun> runs;
    std::string failure;
    if (!korvan::test::receiptsOnEmulator(EMULATOR_PROGRAM, tcp, options, receipts, runs,
                                          failure)) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return false;
    }
    for (const ReceiptRun &r : runs) {
        out.seconds.push_back(r.seconds);
        out.bytes = r.bytes;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const int receipts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    unsetenv("KORVAN_TRACE");
    unsetenv("KORVAN_BAUD");
    Series ptyFast, ptyPaced, tcpFast, tcpPaced;
    if (!run(false, 0, receipts, ptyFast) || !run(false, 9600, receipts, ptyPaced) ||
        !run(true, 0, receipts, tcpFast) || !run(true, 9600, receipts, tcpPaced)) {
        return 1;
    }
    const double wire = static_cast<double>(ptyPaced.bytes) * 10 / 9600;
    const double limit = wire + ptyFast.median();
    const double ratio = ptyPaced.median() / limit;
    std::printf("10-line receipt, %zu bytes on the line, median of %d receipts\n", ptyPaced.bytes,
                receipts);
    std::printf("  pty unpaced (working time)  %8.2f ms\n", ptyFast.median() * 1000);
    std::printf("  wire time at 9600 baud      %8.2f ms\n", wire * 1000);
    std::printf("  pty paced at 9600           %8.2f ms  = %.3f x the wire limit (goal <= 1.05)\n",
                ptyPaced.median() * 1000, ratio);
    std::printf("  tcp unpaced                 %8.2f ms  = %.2f x the pty unpaced\n",
                tcpFast.median() * 1000, tcpFast.median() / ptyFast.median());
    std::printf("  tcp paced at 9600           %8.2f ms  = %.3f x the wire limit\n",
                tcpPaced.median() * 1000, tcpPaced.median() / (wire + tcpFast.median()));
    return ratio <= 1.05 ? 0 : 3;
}
