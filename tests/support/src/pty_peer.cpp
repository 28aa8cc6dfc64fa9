/*
 * Plays the device at the far end of a serial line, over a pseudo-terminal. A thread reads the
 * master side, cuts the bytes into requests, records them and gives each to a handler, which may
 * answer, stay silent, lose or spoil the answer, or hang up. execute() is the handler at the
 * start. mutex_ guards the handler and the records but is not held while a handler runs, because
 * handlers call back into this object.
 */
#include "support/pty_peer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace korvan::test {

PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        throw std::runtime_error("ptsname");
    }
    slaveName_ = name;
    // Held open so that the master never sees a hang-up between the library's opens.
    slaveHold_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode, or the terminal layer would echo bytes, translate line ends and act on control
    // characters in the packets.
    termios tio{};
    tcgetattr(slaveHold_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slaveHold_, TCSANOW, &tio);
    // Set before the thread starts, since run() copies it at its first read.
    handler_ = [](const Request &r, PtyPeer &p) { p.execute(r); };
    thread_ = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer() {
    // The thread is joined before the descriptors are closed, as it still polls the master. It
    // sees the flag after at most one poll of 20 ms, once a running handler has returned.
    stop_ = true;
    thread_.join();
    if (master_ >= 0) {
        close(master_);
    }
    close(slaveHold_);
}

void PtyPeer::neverAnswer(uint8_t cmd) {
    // A request left unanswered this way still shows in requests(), but not in executed().
    setHandler([cmd](const Request &r, PtyPeer &p) {
        if (r.cmd != cmd) {
            p.execute(r);
        }
    });
}

void PtyPeer::setHandler(Handler h) {
    // Takes effect with the next read: packets that came in one read all go to the handler copied
    // for it.
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(h);
}

void PtyPeer::send(const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size() && master_ >= 0) {
        // A write may take only part of the bytes, so the rest is offered again. Errors other than
        // an interruption or a full buffer drop the rest without notice.
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

void PtyPeer::respond(const Request &r, const Bytes &data, const Status &st) {
    Bytes pkt;
    // An answer made here is neither recorded as executed nor stored for a repeat.
    if (!frame::buildResponse(r.seq, r.cmd, data, st, pkt)) {
        throw std::runtime_error("response cannot be framed");
    }
    send(pkt);
}

void PtyPeer::execute(const Request &r) {
    send(executeOnly(r));
}

void PtyPeer::executeLosingAnswer(const Request &r) {
    // The answer is stored though not sent, so a repeat with the same sequence number can get it
    // through execute().
    executeOnly(r);
}

void PtyPeer::executeBreakingChecksum(const Request &r) {
    Bytes answer = executeOnly(r);
    // Flips one bit in the last byte but one of a copy; the stored answer stays whole for a
    // repeat.
    answer[answer.size() - 2] ^= 0x01;
    send(answer);
}

Bytes PtyPeer::executeOnly(const Request &r) {
    Bytes answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The same sequence number as last time means a repeat: it gets the stored answer and is
        // not executed again. If number 5 arrives twice, requests() has two entries and executed()
        // one.
        if (r.seq == lastSeq_) {
            answer = lastAnswer_;
        } else {
            Bytes data;
            if (r.cmd == 'J') {
                data.assign(kPeerStatus.begin(), kPeerStatus.end());
            } else if (r.cmd == '0' || r.cmd == 'U') {
                data = {r.cmd, '0', '0', '4', '2'}; // receipt opened: its number
            } else {
                // Any other command is echoed with its data, cut to the most a response can carry.
                data.push_back(r.cmd);
                data.insert(data.end(), r.data.begin(), r.data.end());
                if (data.size() > frame::kMaxResponseData) {
                    data.resize(frame::kMaxResponseData);
                }
            }
            frame::buildResponse(r.seq, r.cmd, data, kPeerStatus, answer);
            lastSeq_ = r.seq;
            lastAnswer_ = answer;
            executed_.push_back(r);
        }
    }
    return answer;
}

void PtyPeer::busyFor(int ms, int everyMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Blocks the calling thread. Called from a handler, it keeps run() from reading further
    // requests meanwhile.
    while (std::chrono::steady_clock::now() < end) {
        send(Bytes{frame::kBusy});
        sleepMs(everyMs);
    }
}

void PtyPeer::sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void PtyPeer::hangUp() {
    // With both descriptors closed, the other side sees a hang-up. /dev/null takes the place of
    // the slave so that the destructor has a descriptor to close, and -1 in master_ makes send()
    // and run() leave the line alone.
    close(slaveHold_);
    slaveHold_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(master_);
    master_ = -1;
}

std::vector<Request> PtyPeer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

Bytes PtyPeer::raw() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

std::vector<Request> PtyPeer::executed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return executed_;
}

void PtyPeer::run() {
    // Kept across reads, so a packet that arrives in two pieces is put together.
    frame::Deframer deframer(frame::Deframer::Expect::Requests);
    std::vector<frame::Event> events;
    uint8_t buf[1024];
    while (!stop_) {
        if (master_ < 0) {
            sleepMs(10);
            continue;
        }
        pollfd p{master_, POLLIN, 0};
        int pr = poll(&p, 1, 20);
        if (pr <= 0 || (p.revents & POLLIN) == 0) {
            // poll() returns at once for a hang-up without data; the pause keeps the loop from
            // spinning.
            if (pr > 0) {
                sleepMs(5);
            }
            continue;
        }
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            sleepMs(5);
            continue;
        }
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raw_.insert(raw_.end(), buf, buf + n);
            // Copied so that it can run without the lock: execute() takes mutex_ itself and would
            // otherwise block for ever.
            h = handler_;
        }
        events.clear();
        deframer.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)), events);
        for (const auto &ev : events) {
            if (ev.kind != frame::EventKind::Packet) {
                continue;
            }
            {
                // Recorded before the handler runs, so whoever has received an answer finds its
                // request in the list.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(ev.request);
            }
            h(ev.request, *this);
            if (master_ < 0) {
                break;
            }
        }
    }
}

} // namespace korvan::test
