// Network printers on POSIX: a TCP connection in raw mode (a printer's own
// network port or a serial device server) as a Line, through BSD sockets.
#include "port.h"
#include "tcp_address.h"

#include "korvan/korvan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvan {

namespace {

int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Connection {
    int status = KORVAN_OK;
    int fd = -1;
    std::string peer; // "address:port" of the other end
};

int connectErrorCode(int err) {
    switch (err) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
        return KORVAN_E_NO_DEVICE;
    case ETIMEDOUT:
        return KORVAN_E_CONNECT_TIMEOUT;
    case EACCES:
    case EPERM:
        return KORVAN_E_NO_PERMISSION;
    default:
        return KORVAN_E_LINE;
    }
}

std::string peerName(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        return "?";
    }
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (ss.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return formatHostPort(host, std::to_string(port));
}

// The device should answer at once; keep-alive finds a dead peer while idle.
void tune(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int idle = 10, interval = 5, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Each address of the name in turn, all within the one time-out.
Connection connectTo(const TcpAddress &address, int timeoutMs) {
    Connection out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    const int gai = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
    if (gai != 0) {
        out.status = gai == EAI_MEMORY ? KORVAN_E_INTERNAL : KORVAN_E_NO_DEVICE;
        return out;
    }
    const int64_t end = monotonicMs() + timeoutMs;
    out.status = KORVAN_E_NO_DEVICE;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        const int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            out.status = connectErrorCode(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
        }
        while (err == EINPROGRESS || err == EINTR) {
            const int64_t left = end - monotonicMs();
            if (left <= 0) {
                err = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            const int pr = poll(&p, 1, static_cast<int>(left));
            if (pr < 0 && errno != EINTR) {
                err = errno;
            } else if (pr > 0) {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                    err = errno;
                }
            }
        }
        if (err == 0) {
            tune(fd);
            out.fd = fd;
            out.peer = peerName(fd);
            out.status = KORVAN_OK;
            break;
        }
        close(fd);
        out.status = connectErrorCode(err);
        if (out.status == KORVAN_E_CONNECT_TIMEOUT && monotonicMs() >= end) {
            break; // no time left for the other addresses
        }
    }
    freeaddrinfo(list);
    return out;
}

bool lostErrno(int err) {
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ECONNABORTED ||
           err == ETIMEDOUT;
}

class TcpLine : public Line {
public:
    TcpLine(TcpAddress address, int connectTimeoutMs, int fd)
        : address_(std::move(address)), connectTimeoutMs_(connectTimeoutMs), fd_(fd) {}
    ~TcpLine() override { drop(); }

    IoResult write(std::span<const uint8_t> bytes, int timeoutMs) override {
        if (fd_ < 0) {
            // The connection was lost in an earlier exchange: set it up again.
            Connection c = connectTo(address_, connectTimeoutMs_);
            if (c.status != KORVAN_OK) {
                return IoResult::Lost;
            }
            fd_ = c.fd;
        }
        const int64_t end = monotonicMs() + timeoutMs;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return failed(errno);
            }
            const int64_t left = end - monotonicMs();
            if (left <= 0) {
                return IoResult::Timeout;
            }
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                return IoResult::Error;
            }
        }
        return IoResult::Ok;
    }

    IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) override {
        got = 0;
        if (fd_ < 0) {
            return IoResult::Lost;
        }
        pollfd p{fd_, POLLIN, 0};
        const int pr = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (pr < 0) {
            return errno == EINTR ? IoResult::Ok : IoResult::Error;
        }
        if (pr == 0) {
            return IoResult::Timeout;
        }
        const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return IoResult::Ok;
        }
        if (n == 0) {
            drop(); // the other end closed the connection
            return IoResult::Lost;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return IoResult::Ok;
        }
        return failed(errno);
    }

    void discardInput() override {
        uint8_t sink[512];
        for (int i = 0; fd_ >= 0 && i < 128; ++i) {
            const ssize_t n = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0) {
                drop(); // found at the next write, which connects again
            }
            if (n <= 0) {
                return;
            }
        }
    }

    int64_t nowMs() override { return monotonicMs(); }

private:
    IoResult failed(int err) {
        if (lostErrno(err)) {
            drop();
            return IoResult::Lost;
        }
        return IoResult::Error;
    }
    void drop() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    TcpAddress address_;
    int connectTimeoutMs_;
    int fd_;
};

} // namespace

OpenedPort openTcpPort(const std::string &name, int connectTimeoutMs) {
    OpenedPort out;
    std::optional<TcpAddress> address = parseTcpAddress(name);
    if (!address) {
        out.status = KORVAN_E_BAD_SETTINGS;
        return out;
    }
    Connection c = connectTo(*address, connectTimeoutMs);
    if (c.status != KORVAN_OK) {
        out.status = c.status;
        return out;
    }
    out.identity = "tcp:" + c.peer;
    out.peer = c.peer;
    out.line = std::make_unique<TcpLine>(std::move(*address), connectTimeoutMs, c.fd);
    out.status = KORVAN_OK;
    return out;
}

} // namespace korvan
