// How long a command takes when three bytes of line noise that look like the
// start of a long packet (01 FF 30) reach the emulator before it, with the
// serial library's defaults (answer wait 500 ms, 3 resends): the noise long
// before the command (the line fell quiet in between), right before it, and
// no noise for reference. The serial library opens the emulator's pty with
// an explicit settings block (InitCommWithSettings, defaults but the port).
//
//   emulator_noise_bench [commands per case, default 20]
#include "support/emulator_process.h"

#include <korvan/korvan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void noise(const std::string &device) {
    const int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const unsigned char bytes[] = {0x01, 0xFF, 0x30};
    if (fd < 0 || write(fd, bytes, sizeof bytes) != 3) {
        std::perror("noise");
    }
    if (fd >= 0) {
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    test_support::EmulatorProcess emu(EMULATOR_PROGRAM);
    if (!emu.start()) {
        std::fprintf(stderr, "the emulator did not start:\n%s", emu.log().c_str());
        return 1;
    }
    const std::string block = "KORVAN_PORT=" + emu.link() + "\n";
    const int32_t h = InitCommWithSettings(block.c_str());
    if (h <= 0) {
        std::fprintf(stderr, "InitCommWithSettings: %d\n", h);
        return 1;
    }
    uint8_t seq = 0x20;
    struct Case {
        const char *name;
        int noiseBeforeMs; // -1: none
    } cases[] = {{"no noise", -1}, {"noise 1 s before", 1000}, {"noise right before", 0}};
    for (const Case &c : cases) {
        std::vector<double> ms;
        int failed = 0;
        for (int i = 0; i < n; ++i) {
            if (c.noiseBeforeMs >= 0) {
                noise(emu.link());
                std::this_thread::sleep_for(std::chrono::milliseconds(c.noiseBeforeMs));
            }
            char command[] = "J";
            char data[512], status[512];
            seq = seq == 0x7E ? 0x20 : static_cast<uint8_t>(seq + 1);
            const auto t0 = Clock::now();
            const int rc = WriteCommand(h, seq, command, data, status);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            failed += rc != KORVAN_OK;
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double v : ms) {
            sum += v;
        }
        std::printf("%-20s %3d commands, %d failed: mean %7.1f ms, median %7.1f ms, max %7.1f ms\n",
                    c.name, n, failed, sum / n, ms[ms.size() / 2], ms.back());
    }
    CloseComm(h);
    std::printf("emulator: %s dropped packets\n", emu.state()["dropped"].c_str());
    return 0;
}
