/*
 * Speaks HTTP/1.1 over plain loopback sockets, so that a test decides which bytes go out and sees
 * how the server answers or ends the connection. RawConnection gathers input in in_ through
 * fill(), and its reading methods take from there; what readAnswer() and readSome() do not use
 * stays for the next call, so answers sent back to back can be read one by one. Each wait has one
 * deadline, fixed at its start. floodChunkedBodies() works apart from the class: a single poll
 * loop drives many uploads and samples the memory of its own process, which includes the server
 * only when both run in it.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

using Clock = std::chrono::steady_clock;

namespace {

// Never below zero, because poll() takes a negative timeout as "wait for ever".
int remainingMs(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Small pieces leave at once instead of waiting for the acknowledgement of the piece before.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The end of the head in `text`, past its empty line, or npos.
size_t headEnd(const std::string &text) {
    const size_t p = text.find("\r\n\r\n");
    return p == std::string::npos ? p : p + 4;
}

} // namespace

std::string RawAnswer::header(std::string_view name) const {
    // Starting at the first line end skips the status line.
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        // The colon has to stand right after the name, so "Content-Length" does not match a longer
        // name that begins the same way. Case does not count and the first match wins. A missing
        // header and an empty one both give "".
        if (colon == name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
            const size_t v = line.find_first_not_of(' ', colon + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
        at = end;
    }
    return "";
}

// A failed connection does not throw: fd_ is then -1, and sending and reading report false.
RawConnection::RawConnection(uint16_t port) : fd_(connectLoopback(port)) {}

RawConnection::~RawConnection() {
    close();
}

void RawConnection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and by default end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Closes the sending half only: the server sees the end of the input, and its answer can still be
// read.
void RawConnection::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

bool RawConnection::fill(Clock::time_point until) {
    if (ended_ || fd_ < 0) {
        return false;
    }
    // Does one read at most. False means either that the time is up or that the connection has
    // ended; ended_ tells the two apart.
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, remainingMs(until));
    if (r <= 0) {
        return false;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An error such as a reset counts as the end, just like an orderly close.
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    in_.append(buf, static_cast<size_t>(n));
    return true;
}

RawAnswer RawConnection::readAnswer(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    RawAnswer a;
    size_t end;
    while ((end = headEnd(in_)) == std::string::npos) {
        if (!fill(until)) {
            // Neither this early return nor those below remove anything from in_, so a later call
            // can start on the same answer again.
            return a;
        }
    }
    RawAnswer out;
    out.head = in_.substr(0, end);
    // In "HTTP/1.1 200 OK" the code begins at index 9; the minimum keeps the pointer inside a
    // shorter head.
    const int status = std::atoi(out.head.c_str() + std::min<size_t>(9, out.head.size()));
    const std::string length = out.head.size() > 9 ? out.header("Content-Length") : "";
    out.chunked = ::strcasecmp(out.header("Transfer-Encoding").c_str(), "chunked") == 0;
    size_t at = end;
    if (out.chunked) {
        for (;;) {
            size_t line;
            while ((line = in_.find("\r\n", at)) == std::string::npos) {
                if (!fill(until)) {
                    return a;
                }
            }
            // For "5\r\nhello\r\n" at 0, `line` is 1 and `size` 5: 1 + 2 + 5 + 2 = 10 bytes are
            // needed, the body starts at 3 and the next chunk at 10. The number is hexadecimal,
            // and reading it stops at the first character that is no digit.
            const size_t size = std::strtoul(in_.c_str() + at, nullptr, 16);
            while (in_.size() < line + 2 + size + 2) {
                if (!fill(until)) {
                    return a;
                }
            }
            out.body.append(in_, line + 2, size);
            at = line + 2 + size + 2;
            // The chunk of size zero ends the body; the empty line after it was consumed as its
            // two closing bytes.
            if (size == 0) {
                break;
            }
        }
    } else if (!length.empty()) {
        const size_t size = std::stoul(length);
        while (in_.size() < end + size) {
            if (!fill(until)) {
                return a;
            }
        }
        out.body = in_.substr(end, size);
        at = end + size;
    } else if (status >= 200 && status != 204 && status != 304 &&
               out.head.find("HTTP/1.1 100") != 0) {
        // Up to the end of the connection.
        while (fill(until)) {
        }
        // With neither a length nor chunks, the body is whatever came before the connection ended
        // or the time was up.
        out.body = in_.substr(end);
        at = in_.size();
    }
    // Removes this answer alone. For one without a body, such as "100 Continue", that is just the
    // head, and the next call reads the final answer.
    in_.erase(0, at);
    out.status = status;
    return out;
}

bool RawConnection::endsWithin(std::chrono::milliseconds wait, size_t *bytesBefore) {
    const auto until = Clock::now() + wait;
    // Bytes already buffered count as well. The content is thrown away; only the number is kept.
    size_t count = in_.size();
    in_.clear();
    while (!ended_) {
        if (!fill(until)) {
            // Out of time with the connection still open. At a real end the loop goes on, adds
            // what is left and stops by its own condition.
            if (!ended_) {
                break;
            }
        }
        count += in_.size();
        in_.clear();
    }
    if (bytesBefore != nullptr) {
        *bytesBefore = count;
    }
    return ended_;
}

std::string RawConnection::readSome(std::chrono::milliseconds wait, size_t most) {
    const auto until = Clock::now() + wait;
    // May give fewer than `most` bytes when the time is up or the connection ends; bytes beyond
    // `most` stay in in_.
    while (in_.size() < most && fill(until)) {
    }
    std::string out = in_.substr(0, std::min(most, in_.size()));
    in_.erase(0, out.size());
    return out;
}

std::vector<int> floodChunkedBodies(uint16_t port, size_t clients, size_t bytesEach,
                                    std::chrono::milliseconds wait, size_t *peakRssBytes) {
    constexpr size_t kChunk = 64 * 1024;
    // The size line is hexadecimal: 10000 is 65536, the value of kChunk, so the two have to change
    // together.
    std::string chunk = "10000\r\n" + std::string(kChunk, 'x') + "\r\n";
    const std::string head = "POST /flood HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
    // The progress of one upload. A send may stop in the middle of a piece, and `offset` says
    // where to go on. Whole chunks are sent until `bytesEach` is reached: 100000 takes two, 131072
    // bytes. No closing chunk follows, so the request is never completed and a status means that
    // the server answered before its end.
    struct Client {
        int fd = -1;
        size_t sent = 0;   // body bytes in whole chunks
        size_t offset = 0; // into the current piece
        bool headSent = false, done = false;
        std::string in;
        int status = 0;
    };
    std::vector<Client> cs(clients);
    for (Client &c : cs) {
        c.fd = connectLoopback(port);
        // A client that could not connect takes no part and keeps status 0.
        c.done = c.fd < 0;
    }
    const auto until = Clock::now() + wait;
    size_t peak = residentBytes();
    auto lastSample = Clock::now();
    for (;;) {
        std::vector<pollfd> ps;
        // Finished clients are left out of `ps`, so this maps a place in it back to the client.
        std::vector<size_t> which;
        for (size_t i = 0; i < cs.size(); ++i) {
            if (!cs[i].done) {
                const bool more = cs[i].sent < bytesEach;
                // Room to write is asked for only while there is more to send. Otherwise poll()
                // would return at once each time and the loop would spin.
                ps.push_back({cs[i].fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0});
                which.push_back(i);
            }
        }
        if (ps.empty() || Clock::now() >= until) {
            break;
        }
        ::poll(ps.data(), ps.size(), std::min(remainingMs(until), 100));
        for (size_t k = 0; k < ps.size(); ++k) {
            Client &c = cs[which[k]];
            // Input goes first: an early answer ends the upload, and writing waits for the next
            // round. MSG_DONTWAIT keeps one socket from holding up the others.
            if ((ps[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buf[4096];
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    c.in.append(buf, static_cast<size_t>(n));
                    // Twelve bytes reach just past the status code: nine for "HTTP/1.1 " and three
                    // digits.
                    if (c.in.size() >= 12 && c.in.compare(0, 5, "HTTP/") == 0) {
                        c.status = std::atoi(c.in.c_str() + 9);
                        c.done = true;
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.done = true;
                }
                continue;
            }
            if ((ps[k].revents & POLLOUT) != 0) {
                const std::string &piece = c.headSent ? chunk : head;
                const ssize_t n = ::send(c.fd, piece.data() + c.offset, piece.size() - c.offset,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // The server ended it: its answer may still be readable.
                    char buf[4096];
                    const ssize_t r = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (r > 0) {
                        c.in.append(buf, static_cast<size_t>(r));
                        if (c.in.compare(0, 5, "HTTP/") == 0 && c.in.size() >= 12) {
                            c.status = std::atoi(c.in.c_str() + 9);
                        }
                    }
                    c.done = true;
                    continue;
                }
                if (n > 0) {
                    c.offset += static_cast<size_t>(n);
                    if (c.offset == piece.size()) {
                        c.offset = 0;
                        // Tested before headSent is set, so the head does not count as body.
                        if (c.headSent) {
                            c.sent += kChunk;
                        }
                        c.headSent = true;
                    }
                }
            }
        }
        // Sampled at most once in 20 ms, because each sample reads a file under /proc.
        if (Clock::now() - lastSample > std::chrono::milliseconds(20)) {
            peak = std::max(peak, residentBytes());
            lastSample = Clock::now();
        }
    }
    std::vector<int> statuses;
    for (Client &c : cs) {
        // One entry for each client, in the order they were opened; 0 stands for no answer.
        statuses.push_back(c.status);
        if (c.fd >= 0) {
            ::close(c.fd);
        }
    }
    if (peakRssBytes != nullptr) {
        *peakRssBytes = std::max(peak, residentBytes());
    }
    return statuses;
}

size_t residentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            // The line gives kilobytes after some blanks, which stoul() skips: "2048 kB" becomes
            // 2097152 bytes. Without such a line the result is 0.
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

} // namespace test_support
