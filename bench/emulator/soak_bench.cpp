// Soak: receipts through Kasix -> libKorvan.so -> pty -> emulator with every
// fault injected, the host looking up each failed exchange in the printer's
// status. Reports receipts per second and whether the emulator's day totals
// and receipt count are exactly what was sold.
//
//   emulator_soak_bench [receipts, default 10000] [rate of each fault, default 1%] [seed]
#include "support/emulator_process.h"
#include "support/recovering_host.h"

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    const long receipts = argc > 1 ? std::max(1L, std::atol(argv[1])) : 10000;
    const std::string rate = argc > 2 ? argv[2] : "1%";
    const std::string seed = argc > 3 ? argv[3] : "1";
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "50", 1);
    setenv("KORVAN_RETRIES", "2", 1);
    setenv("KORVAN_NAK_RETRIES", "2", 1);
    test_support::EmulatorProcess emulator(EMULATOR_PROGRAM);
    if (!emulator.start(
            {"--faults", rate, "--busy-ms", "100", "--seed", seed, "--report-ms", "0"})) {
        std::fprintf(stderr, "the emulator did not start: %s\n", emulator.log().c_str());
        return 1;
    }
    setenv("KORVAN_PORT1", emulator.link().c_str(), 1);
    kasix::Kasix k;
    if (k.InicirajPort(1) <= 0) {
        std::fprintf(stderr, "InicirajPort failed\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    emu::test::SoakResult res =
        emu::test::RecoveringHost(k).sell(1, receipts, static_cast<uint32_t>(std::stoul(seed)));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    k.ZatvoriPort();
    auto st = emulator.state();
    const std::string want =
        "[" + std::to_string(res.groupA) + "," + std::to_string(res.groupB) + ",0]";
    const bool totalsOk = res.error.empty() && res.receipts == receipts &&
                          st["receipts"] == std::to_string(receipts) && st["sales"] == want;
    std::printf("receipts %ld in %.1f s: %.1f receipts per second\n", res.receipts, secs,
                res.receipts / secs);
    std::printf("faults injected: lost %s, corrupt %s, nak %s, busy %s, garbage %s; "
                "duplicates answered %s; exchanges reported failed and looked up %ld\n",
                st["faults_lost"].c_str(), st["faults_corrupt"].c_str(), st["faults_nak"].c_str(),
                st["faults_busy"].c_str(), st["faults_garbage"].c_str(), st["duplicates"].c_str(),
                res.failedExchanges);
    std::printf("emulator: receipts %s, sales %s; expected receipts %ld, sales %s\n",
                st["receipts"].c_str(), st["sales"].c_str(), receipts, want.c_str());
    if (!res.error.empty()) {
        std::printf("host error: %s\n", res.error.c_str());
    }
    std::printf("totals check: %s\n", totalsOk ? "OK" : "FAILED");
    return totalsOk ? 0 : 1;
}
