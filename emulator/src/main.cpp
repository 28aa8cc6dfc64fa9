// fiscal-emulator: a fiscal printer on a pseudo-terminal or a serial device.
#include "control_commands.h"
#include "control_socket.h"
#include "fiscal_printer.h"
#include "line_session.h"
#include "options.h"
#include "pace.h"
#include "serial_line.h"
#include "store.h"

#include <korvan/frame.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// The signals the emulator handles are blocked except while it waits in
// ppoll(): a signal ends the wait (EINTR) and its handler only sets a flag, so
// the line is the only descriptor polled while the printer idles.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_deadToggles = 0; // SIGUSR1 received so far
sigset_t g_waitMask;                     // the mask while waiting

// Handlers for different signals may interrupt each other, as sa_mask is empty, but SIGUSR1 and
// the stop signals write separate variables. The real work is left to Loop::signals(), because
// stdio and the session must not be used inside a handler.
void onSignal(int sig) {
    if (sig == SIGUSR1) {
        g_deadToggles = g_deadToggles + 1; // the handler is not re-entered for its own signal
    } else {
        g_stop = 1;
    }
}

using SteadyClock = std::chrono::steady_clock;

int64_t monotonicMs() {
    return emu::monotonicNs() / 1000000;
}

struct Loop {
    emu::LineEnd line;
    emu::LineSession *session = nullptr;
    emu::Pace pace;
    bool stop = false;
    sig_atomic_t deadToggles = 0; // the SIGUSR1 already acted on

    // Takes in the signals received; `stop` is set when a stop was asked for.
    void signals() {
        if (g_stop) {
            stop = true;
        }
        // Catches up one toggle per count: with 3 acted on and 5 received, the line is switched
        // twice and ends as it was, with two messages.
        for (; deadToggles != g_deadToggles; ++deadToggles) {
            session->setDead(!session->dead());
            std::fprintf(stderr, "fiscal-emulator: line %s\n",
                         session->dead() ? "dead" : "alive again");
        }
    }

    // Waits for `fds` (may be none) up to `ms` (-1: no limit), or until a signal.
    int wait(pollfd *fds, nfds_t n, int ms) {
        // Split into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns. A negative `ms`
        // passes no timeout, so this value is then unused.
        timespec ts{ms / 1000, (ms % 1000) * 1000000L};
        const int r = ppoll(fds, n, ms < 0 ? nullptr : &ts, &g_waitMask);
        // Callers tell a signal from a real failure by errno, which the fprintf() in signals()
        // could overwrite.
        const int err = errno;
        signals();
        errno = err;
        return r;
    }

    // Waits up to `ms`, or until a signal.
    void sleep(int ms) { wait(nullptr, 0, ms); }

    // Writes everything; paced, each byte once it has crossed the line.
    void send(const uint8_t *data, size_t size) {
        if (!pace.on()) {
            sendNow(data, size);
            return;
        }
        // One time of reference for the whole burst: a late wake-up does
        // not delay the bytes after it.
        const int64_t now = emu::monotonicNs();
        for (size_t i = 0; i < size && !stop && line.fd >= 0; ++i) {
            emu::sleepUntilNs(pace.departure(now));
            sendNow(data + i, 1);
        }
    }

    // The TCP client went away (closed, reset, timed out): the printer keeps
    // its state and waits for the next one. `how` says why, for the log.
    void clientGone(const std::string &how) {
        emu::closeClient(line);
        session->restartLine();
        std::printf("fiscal-emulator: client disconnected%s\n", how.c_str());
        std::fflush(stdout);
    }

    // Writes everything, giving up after a second without progress (no host
    // reads); a TCP client that has gone is let go at once.
    void sendNow(const uint8_t *data, size_t size) {
        while (size > 0 && !stop && line.fd >= 0) {
            ssize_t n = write(line.fd, data, size);
            if (n > 0) {
                data += n;
                size -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                if (line.listenFd >= 0) {
                    clientGone(std::string(" (") + std::strerror(errno) + ")");
                }
                return;
            }
            pollfd p{line.fd, POLLOUT, 0};
            const int r = wait(&p, 1, 1000);
            if (r == 0 || (r < 0 && errno != EINTR)) {
                return;
            }
        }
    }

    void perform(const emu::Reply &r) {
        if (r.busyMs > 0) {
            // A busy byte now and then every 60 ms until the work is done.
            auto end = SteadyClock::now() + std::chrono::milliseconds(r.busyMs);
            auto next = SteadyClock::now();
            const uint8_t busy = korvan::frame::kBusy;
            for (auto now = SteadyClock::now(); !stop && line.fd >= 0 && now < end;
                 now = SteadyClock::now()) {
                if (now >= next) {
                    send(&busy, 1);
                    next = now + std::chrono::milliseconds(60);
                }
                auto wake = std::min(next, end);
                auto us = std::chrono::duration_cast<std::chrono::microseconds>(wake - now).count();
                sleep(static_cast<int>((us + 999) / 1000));
            }
        }
        if (!stop && line.fd >= 0 && !r.bytes.empty()) {
            send(r.bytes.data(), r.bytes.size());
        }
    }
};

std::string json(const emu::FiscalPrinter &p, const emu::LineSession &s, uint32_t closures) {
    const emu::Ram &r = p.ram();
    auto arr = [](const emu::GroupTotals &g) {
        return "[" + std::to_string(g[0]) + "," + std::to_string(g[1]) + "," +
               std::to_string(g[2]) + "]";
    };
    const char *mode = p.mode() == emu::Mode::Closed ? "closed"
                       : p.mode() == emu::Mode::Sale ? "sale"
                                                     : "refund";
    const auto &f = s.faults();
    return std::string("{\n") + "  \"mode\": \"" + mode + "\",\n" +
           "  \"last_receipt\": " + std::to_string(r.lastReceipt) + ",\n" +
           "  \"open_receipt\": " + std::to_string(p.receipt().number) + ",\n" +
           "  \"open_lines\": " + std::to_string(p.openLines()) + ",\n" +
           "  \"open_total\": " + std::to_string(p.openTotal()) + ",\n" +
           "  \"sales\": " + arr(r.day.sales) + ",\n" + "  \"storno\": " + arr(r.day.storno) +
           ",\n" + "  \"receipts\": " + std::to_string(r.day.receipts) + ",\n" +
           "  \"storno_receipts\": " + std::to_string(r.day.stornoReceipts) + ",\n" +
           "  \"cash_in\": " + std::to_string(r.day.cashIn) + ",\n" +
           "  \"cash_out\": " + std::to_string(r.day.cashOut) + ",\n" +
           "  \"drawer\": " + std::to_string(r.drawer) + ",\n" +
           "  \"closures\": " + std::to_string(closures) + ",\n" +
           "  \"executed\": " + std::to_string(s.executed()) + ",\n" +
           "  \"last_seq\": " + std::to_string(s.lastSeq()) + ",\n" +
           "  \"duplicates\": " + std::to_string(s.duplicates()) + ",\n" +
           "  \"malformed\": " + std::to_string(s.malformed()) + ",\n" +
           "  \"dropped\": " + std::to_string(s.dropped()) + ",\n" +
           "  \"faults_lost\": " + std::to_string(f.lost) + ",\n" +
           "  \"faults_corrupt\": " + std::to_string(f.corrupt) + ",\n" +
           "  \"faults_nak\": " + std::to_string(f.nak) + ",\n" +
           "  \"faults_busy\": " + std::to_string(f.busy) + ",\n" +
           "  \"faults_garbage\": " + std::to_string(f.garbage) + ",\n" + "  \"paper\": \"" +
           emu::paperStateName(p.paperState()) + "\",\n" + "  \"journal\": \"" +
           emu::paperStateName(p.journalState()) + "\",\n" +
           "  \"dead\": " + (s.dead() ? "true" : "false") + "\n}\n";
}

} // namespace

int main(int argc, char **argv) {
    emu::Config cfg;
    std::string error;
    if (!emu::parseArgs(std::vector<std::string>(argv + 1, argv + argc), cfg, error)) {
        std::fprintf(stderr, "fiscal-emulator: %s\n(fiscal-emulator --help lists the options)\n",
                     error.c_str());
        return 2;
    }
    if (cfg.help) {
        std::fputs(emu::usage(), stdout);
        return 0;
    }
    if (cfg.version) {
        std::fputs(emu::version(), stdout);
        return 0;
    }
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &handled, &g_waitMask) != 0) {
        std::perror("fiscal-emulator: sigprocmask");
        return 1;
    }
    sigdelset(&g_waitMask, SIGTERM);
    sigdelset(&g_waitMask, SIGINT);
    sigdelset(&g_waitMask, SIGUSR1);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    emu::SqliteFiscalMemory fm;
    emu::FilePaperRoll paper;
    if (!fm.open(cfg.db, error) || !paper.open(cfg.paper, error)) {
        std::fprintf(stderr, "fiscal-emulator: %s\n", error.c_str());
        return 1;
    }
    Loop loop;
    loop.pace = emu::Pace(cfg.paceBaud);
    bool opened = !cfg.listen.empty()  ? emu::openListener(cfg.listen, loop.line, error)
                  : cfg.device.empty() ? emu::openPty(loop.line, error)
                                       : emu::openSerial(cfg.device, cfg.baud, loop.line, error);
    if (!opened) {
        std::fprintf(stderr, "fiscal-emulator: %s\n", error.c_str());
        return 1;
    }
    if (!cfg.link.empty() && !emu::linkAtomically(loop.line.device, cfg.link, error)) {
        std::fprintf(stderr, "fiscal-emulator: %s\n", error.c_str());
        return 1;
    }
    emu::ControlSocket controlSocket;
    if (!cfg.control.empty() && !controlSocket.open(cfg.control, error)) {
        std::fprintf(stderr, "fiscal-emulator: %s\n", error.c_str());
        return 1;
    }
    emu::SystemClock clock;
    emu::FiscalPrinter printer(fm, paper, clock, cfg.printer);
    emu::LineSession session(printer, cfg.faults);
    loop.session = &session;
    auto writeState = [&] {
        if (!cfg.stateFile.empty()) {
            emu::writeFileAtomically(cfg.stateFile, json(printer, session, fm.count()));
        }
    };
    writeState();
    std::printf("fiscal-emulator: printer on %s%s%s\n", loop.line.device.c_str(),
                cfg.link.empty() ? "" : " linked at ", cfg.link.c_str());
    std::fflush(stdout);
    // Last: whoever waits for the pid file finds everything else in place.
    if (!cfg.pidFile.empty() &&
        !emu::writeFileAtomically(cfg.pidFile, std::to_string(getpid()) + "\n")) {
        std::fprintf(stderr, "fiscal-emulator: cannot write the pid file %s\n",
                     cfg.pidFile.c_str());
        return 1;
    }

    uint8_t buf[4096];
    std::vector<emu::Reply> replies; // reused by every read
    std::vector<pollfd> fds;         // the line, the listening socket, the control socket's
    bool dropped = false;            // --drop-after happens once
    int status = 0;                  // 1 when the line failed
    auto control = [&](std::string_view line) {
        emu::ControlSettings s{printer.paperState(), printer.journalState(), session.dead()};
        const emu::ControlSettings before = s;
        std::string reply = emu::applyControl(line, s);
        if (s != before) {
            printer.setPaper(s.paper, s.journal);
            session.setDead(s.dead);
            std::fprintf(stderr, "fiscal-emulator: control: %.*s\n", static_cast<int>(line.size()),
                         line.data());
            writeState();
        }
        return reply;
    };
    // The replies of what the session took in: sent, unless --drop-after
    // closes the connection first.
    auto answer = [&](uint64_t executedBefore, uint64_t droppedBefore) {
        if (session.executed() != executedBefore || session.dropped() != droppedBefore ||
            !replies.empty()) {
            writeState();
        }
        if (!dropped && cfg.dropAfter >= 0 &&
            session.executed() >= static_cast<uint64_t>(cfg.dropAfter)) {
            dropped = true;
            emu::closeClient(loop.line); // executed, and the answer never leaves
            session.restartLine();
            std::printf("fiscal-emulator: connection dropped after command %llu\n",
                        static_cast<unsigned long long>(session.executed()));
            std::fflush(stdout);
            replies.clear();
        }
        for (const auto &r : replies) {
            loop.perform(r);
        }
        session.flush();
    };
    while (!loop.stop) {
        fds.clear();
        // The line (-1, so not polled, while no TCP client is connected) and
        // the listening socket (-1 but with --listen).
        fds.push_back({loop.line.fd, POLLIN, 0});
        fds.push_back({loop.line.listenFd, POLLIN, 0});
        controlSocket.pollFds(fds);
        // While a request has started, no longer than until its next byte is due.
        int waitMs = -1;
        if (const auto due = session.deadline()) {
            waitMs = static_cast<int>(std::clamp<int64_t>(*due - monotonicMs() + 1, 0, 60000));
        }
        int n = loop.wait(fds.data(), fds.size(), waitMs);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("fiscal-emulator: poll");
            status = 1;
            break;
        }
        if (loop.stop) {
            break;
        }
        if (loop.line.listenFd >= 0 && (fds[1].revents & POLLIN)) {
            bool connected = false;
            const std::string what = emu::acceptClient(loop.line, connected);
            if (connected) {
                session.restartLine();
            }
            if (!what.empty()) {
                std::printf("fiscal-emulator: %s\n", what.c_str());
                std::fflush(stdout);
            }
        }
        bool received = false;
        if (loop.line.fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = read(loop.line.fd, buf, sizeof buf);
            if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                if (loop.line.listenFd < 0) {
                    std::perror("fiscal-emulator: read");
                    status = 1;
                    break;
                }
                loop.clientGone(std::string(" (") + std::strerror(errno) + ")");
            } else if (got == 0 && loop.line.listenFd >= 0) {
                loop.clientGone(""); // the client left: wait for the next
            } else if (got > 0) {
                received = true;
                if (loop.pace.on()) {
                    // The printer sees the bytes once they have crossed the line.
                    emu::sleepUntilNs(
                        loop.pace.arrival(static_cast<size_t>(got), emu::monotonicNs()));
                }
                const uint64_t executed = session.executed(), dropped = session.dropped();
                session.receive(std::span<const uint8_t>(buf, static_cast<size_t>(got)),
                                monotonicMs(), replies);
                answer(executed, dropped);
            } else if (!(fds[0].revents & POLLIN)) {
                loop.sleep(20); // hang-up without data: do not spin
            }
        }
        if (!received && session.deadline()) {
            // Nothing came: a request that stopped arriving is dropped.
            const uint64_t executed = session.executed(), dropped = session.dropped();
            session.expire(monotonicMs(), replies);
            answer(executed, dropped);
        }
        controlSocket.serve(std::span<const pollfd>(fds).subspan(2), control);
    }
    session.flush();
    writeState();
    if (!cfg.link.empty()) {
        char target[256];
        ssize_t len = readlink(cfg.link.c_str(), target, sizeof target - 1);
        if (len > 0 && loop.line.device == std::string(target, static_cast<size_t>(len))) {
            unlink(cfg.link.c_str());
        }
    }
    if (!cfg.pidFile.empty()) {
        unlink(cfg.pidFile.c_str());
    }
    controlSocket.close();
    emu::closeLine(loop.line);
    std::printf("fiscal-emulator: stopped\n");
    return status;
}
