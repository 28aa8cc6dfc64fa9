// CPU time the library spends while the printer keeps it waiting with busy
// bytes (one every 60 ms) for 2 seconds, as a share of the wall time of the
// exchange. Goal: at most 1 % (no busy-waiting).
// Usage: korvan_busy_cpu [busy-ms] [runs]
#include "korvan/korvan.h"
#include "support/pty_peer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using korvan::test::PtyPeer;
using korvan::test::Request;

namespace {

double seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv) {
    const int busyMs = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    PtyPeer peer;
    peer.setHandler([busyMs](const Request &r, PtyPeer &p) {
        if (r.cmd == 'E') {
            p.busyFor(busyMs);
        }
        p.execute(r);
    });
    setenv("KORVAN_PORT1", peer.device().c_str(), 1);
    const int32_t h = InitComm(1);
    if (h <= 0) {
        std::fprintf(stderr, "InitComm failed: %d\n", h);
        return 1;
    }
    double worst = 0;
    for (int i = 0; i < runs; ++i) {
        char cmd[] = "E";
        char data[512] = {};
        char status[512] = {};
        const double w0 = seconds(CLOCK_MONOTONIC);
        const double c0 = seconds(CLOCK_THREAD_CPUTIME_ID);
        const int16_t rc = WriteCommand(h, static_cast<uint8_t>(0x30 + i), cmd, data, status);
        const double c1 = seconds(CLOCK_THREAD_CPUTIME_ID);
        const double w1 = seconds(CLOCK_MONOTONIC);
        if (rc != KORVAN_OK) {
            std::fprintf(stderr, "WriteCommand failed: %d\n", rc);
            return 1;
        }
        const double share = 100.0 * (c1 - c0) / (w1 - w0);
        worst = share > worst ? share : worst;
        std::printf("run %d: wall %.3f s, library CPU %.6f s, share %.4f %%\n", i + 1, w1 - w0,
                    c1 - c0, share);
    }
    CloseComm(h);
    std::printf("worst share %.4f %% (goal <= 1 %%): %s\n", worst, worst <= 1.0 ? "met" : "MISSED");
    return worst <= 1.0 ? 0 : 2;
}
