// One exchange driver -> Korvan -> pty -> emulator (answering at once) against
// a bare write and read of the identical bytes over the same kind of pty, with
// a peer process that answers as soon as the request is in. Both in one run,
// interleaved; the result is the ratio of the mean times (goal: at most 1.10).
//
//   emulator_exchange_bench [exchanges per round, default 2000] [rounds, default 5]
//                           [driver|bare|flushed|emulator]
//
// With a variant named last only that one runs (no ratio): for counting the
// system calls or instructions of one side, e.g. under strace -c or callgrind.
#include "fiscal_printer.h"
#include "support/emulator_fakes.h"
#include "support/emulator_process.h"

#include <kasix/Kasix.h>
#include <korvan/frame.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The emulator's answer to "A" on a fresh fiscal memory, built by the same code.
korvan::frame::Bytes dayTotalsAnswer(uint8_t seq) {
    emu::test::MemoryFiscalMemory fm;
    emu::test::StringPaper paper;
    emu::test::FixedClock clock;
    clock.t = 0;
    emu::FiscalPrinter p(fm, paper, clock);
    const uint8_t cmd = 'A';
    emu::CommandAnswer a = p.execute(std::span(&cmd, 1));
    korvan::frame::Bytes out;
    korvan::frame::buildResponse(seq, 'A', a.data, a.status, out);
    return out;
}

bool readExactly(int fd, uint8_t *buf, size_t n, int timeoutMs) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const uint8_t *buf, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w > 0) {
            buf += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    const char *const variants[] = {"driver", "bare", "flushed", "emulator"};
    int onlyVariant = -1;
    for (int v = 0; v < 4; ++v) {
        if (only == variants[v]) {
            onlyVariant = v;
        }
    }
    if (!only.empty() && onlyVariant < 0) {
        std::fprintf(stderr, "unknown variant %s\n", only.c_str());
        return 2;
    }
    const uint8_t seq = 0x40;
    korvan::frame::Bytes request, answer = dayTotalsAnswer(seq);
    const uint8_t cmd = 'A';
    korvan::frame::buildRequest(seq, std::span(&cmd, 1), request);

    // The bare pair: a peer process on the master answers each request at once.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 1;
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    pid_t peer = fork();
    if (peer == 0) {
        close(slave);
        std::vector<uint8_t> buf(request.size());
        while (readExactly(master, buf.data(), buf.size(), -1) &&
               writeAll(master, answer.data(), answer.size())) {
        }
        _exit(0);
    }
    close(master);

    test_support::EmulatorProcess emulator(EMULATOR_PROGRAM);
    emulator.writeState = false;
    if (!emulator.start({"--report-ms", "0"})) {
        std::fprintf(stderr, "the emulator did not start: %s\n", emulator.log().c_str());
        return 1;
    }
    setenv("KORVAN_PORT1", emulator.link().c_str(), 1);
    kasix::Kasix k;
    if (k.InicirajPort(1) <= 0) {
        std::fprintf(stderr, "InicirajPort failed\n");
        return 1;
    }
    // A second emulator for the bare host: how much of the difference is the
    // emulator's own work rather than the driver's and the serial library's.
    test_support::EmulatorProcess emulator2(EMULATOR_PROGRAM);
    emulator2.writeState = false;
    if (!emulator2.start({"--report-ms", "0"})) {
        std::fprintf(stderr, "the second emulator did not start\n");
        return 1;
    }
    int emuSlave = open(emulator2.link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<korvan::frame::Bytes> cycled;
    for (int i = 0; i < 0x5F; ++i) {
        korvan::frame::Bytes b;
        korvan::frame::buildRequest(static_cast<uint8_t>(0x20 + i), std::span(&cmd, 1), b);
        cycled.push_back(b);
    }
    size_t nextCycled = 0; // a new number every time: the emulator executes each one
    std::vector<uint8_t> got(answer.size());
    auto bareEmulatorRound = [&](int n) {
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            const auto &req = cycled[nextCycled++ % cycled.size()];
            if (!writeAll(emuSlave, req.data(), req.size()) ||
                !readExactly(emuSlave, got.data(), got.size(), 2000)) {
                std::fprintf(stderr, "the second emulator did not answer\n");
                std::exit(1);
            }
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    const kasix::Text a(u"A");
    kasix::Text r, s;
    std::vector<uint8_t> in(answer.size());

    auto driverRound = [&](int n) {
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (!k.PratiKomandaSoRezultatFlex(a, r, s)) {
                std::fprintf(stderr, "an exchange failed\n");
                std::exit(1);
            }
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    auto bareRound = [&](int n, bool flushFirst) {
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (flushFirst) {
                tcflush(slave, TCIFLUSH);
            }
            if (!writeAll(slave, request.data(), request.size()) ||
                !readExactly(slave, in.data(), in.size(), 2000)) {
                std::fprintf(stderr, "the bare peer did not answer\n");
                std::exit(1);
            }
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    auto run = [&](int variant, int n) {
        switch (variant) {
        case 0:
            return driverRound(n);
        case 1:
            return bareRound(n, false);
        case 2:
            return bareRound(n, true);
        default:
            return bareEmulatorRound(n);
        }
    };
    if (onlyVariant >= 0) {
        double t = 0;
        for (int round = 0; round < rounds; ++round) {
            t += run(onlyVariant, perRound);
        }
        std::printf("%s: %.1f us per exchange, %d exchanges\n", variants[onlyVariant],
                    t / (static_cast<double>(perRound) * rounds), perRound * rounds);
        close(emuSlave);
        k.ZatvoriPort();
        close(slave);
        int st = 0;
        waitpid(peer, &st, 0);
        return 0;
    }
    driverRound(200); // warm-up
    bareRound(200, false);
    bareEmulatorRound(200);
    if (in != answer) {
        std::fprintf(stderr, "the bare peer's bytes differ\n");
        return 1;
    }
    // The third variant discards pending input before each send, as the serial
    // library does: it tells how much of the difference that step costs.
    // Each round runs the four variants in alternating blocks of a few
    // exchanges, so that a change in the machine's load (other programs, a
    // build) falls on all of them alike instead of on whichever ran then.
    constexpr int kBlock = 50;
    double driver = 0, bare = 0, flushed = 0, bareEmu = 0;
    for (int round = 0; round < rounds; ++round) {
        double d = 0, b = 0, f = 0, e = 0;
        for (int done = 0, block = 0; done < perRound; done += kBlock, ++block) {
            const int n = std::min(kBlock, perRound - done);
            // The first variant of a block meets processes that slept through
            // the other three: each variant comes first in every fourth block.
            for (int k = 0; k < 4; ++k) {
                const int variant = (block + k) % 4;
                const double t = run(variant, n);
                (variant == 0 ? d : variant == 1 ? b : variant == 2 ? f : e) += t;
            }
        }
        std::printf("round %d: driver %.1f us, bare %.1f us, bare with input flush %.1f us, bare "
                    "host to the emulator %.1f us per exchange\n",
                    round + 1, d / perRound, b / perRound, f / perRound, e / perRound);
        driver += d;
        bare += b;
        flushed += f;
        bareEmu += e;
    }
    close(emuSlave);
    k.ZatvoriPort();
    close(slave);
    int st = 0;
    waitpid(peer, &st, 0);
    const double n = static_cast<double>(perRound) * rounds;
    std::printf("request %zu bytes, answer %zu bytes, %d exchanges each\n", request.size(),
                answer.size(), perRound * rounds);
    std::printf("driver -> Korvan -> pty -> emulator: %.1f us per exchange\n", driver / n);
    std::printf("bare write and read over a pty:      %.1f us per exchange\n", bare / n);
    std::printf("bare with an input flush first:      %.1f us per exchange\n", flushed / n);
    std::printf("bare host -> pty -> emulator:        %.1f us per exchange\n", bareEmu / n);
    std::printf("ratio %.3f (goal at most 1.10); against the flushed bare round trip %.3f\n",
                driver / bare, driver / flushed);
    return 0;
}
