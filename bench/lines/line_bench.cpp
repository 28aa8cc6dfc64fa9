// A whole 10-line receipt on the line of a real fiscal printer: the emulator
// paced at 9600 baud on a pty, against the wire limit (the bytes that crossed
// the line at 10 bits each, plus the printer's working time, measured as the
// same receipt on the unpaced pty). Goal: at most 1.05 times the limit. The
// same receipt over TCP (emulator --listen on loopback) against the pty, in
// the same run, unpaced and paced.
// Usage: lines_receipt_bench [receipts]     (default 5)
#include "emulator_process.h"
#include "paced_receipt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif

namespace {

using emu::test::EmulatorProcess;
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

// `receipts` receipts on one emulator; false with a message on failure.
bool run(bool tcp, int paceBaud, int receipts, Series &out) {
    EmulatorProcess emu{EMULATOR_PROGRAM};
    emu.writeState = false;
    if (tcp) {
        emu.listenOn = "127.0.0.1:0";
    }
    std::vector<std::string> options;
    if (paceBaud > 0) {
        options = {"--pace", std::to_string(paceBaud)};
    }
    if (!emu.start(options)) {
        std::fprintf(stderr, "the emulator did not start: %s\n", emu.log().c_str());
        return false;
    }
    const std::string port = tcp ? emu.address() : emu.link();
    setenv("KORVAN_PORT1", port.c_str(), 1);
    const int32_t h = InitComm(1);
    if (h <= 0) {
        std::fprintf(stderr, "InitComm on %s gave %d\n", port.c_str(), h);
        return false;
    }
    uint8_t seq = 0x20;
    for (int i = 0; i < receipts; ++i) {
        const ReceiptRun r = korvan::test::runReceipt(h, seq);
        if (!r.ok) {
            std::fprintf(stderr, "receipt %d on %s: %s\n", i + 1, port.c_str(), r.failure.c_str());
            CloseComm(h);
            return false;
        }
        out.seconds.push_back(r.seconds);
        out.bytes = r.bytes;
    }
    CloseComm(h);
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
