// Network printers on POSIX: the sockets of a TCP connection in raw mode (a
// printer's own network port or a serial device server), BSD sockets.
#include "tcp_socket.h"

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

namespace korvan::tcp {

namespace {

// Sorts errno values into the library's open codes. The time-out code matters beyond the report:
// connectTo stops trying further addresses when it gets that code and its deadline has passed.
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

// The device should answer at once; keep-alive finds a dead peer while idle.
void tune(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // A silent peer is given up after about 25 seconds: 10 idle, then 3 probes 5 seconds apart.
    // The results of these calls are not checked, so a connection that refuses an option is still
    // used.
    const int idle = 10, interval = 5, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

// Builds the name from the numeric address, with no name lookup that could block. An address
// family other than the two below gives "?:0".
std::string peerName(Socket s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(static_cast<int>(s), reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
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

bool socketsReady() {
    return true;
}

int connectOne(const Endpoint &endpoint, int64_t deadlineMs, Socket &s) {
    const int fd =
        socket(endpoint.family, endpoint.type | SOCK_NONBLOCK | SOCK_CLOEXEC, endpoint.protocol);
    if (fd < 0) {
        return connectErrorCode(errno);
    }
    int err = 0;
    if (connect(fd, reinterpret_cast<const sockaddr *>(endpoint.address.data()),
                static_cast<socklen_t>(endpoint.length)) != 0) {
        err = errno;
    }
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for; calling connect again would only report that it is already under way.
    while (err == EINPROGRESS || err == EINTR) {
        const int64_t left = deadlineMs - monotonicMs();
        if (left <= 0) {
            err = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        // When poll is interrupted or runs out, err stays as it was and the loop works out the
        // time left anew, so signals cannot stretch the deadline.
        const int pr = poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno != EINTR) {
            err = errno;
        } else if (pr > 0) {
            socklen_t len = sizeof err;
            // A writable socket may also be a failed one. SO_ERROR puts the outcome into err: 0
            // ends the loop as connected, another value ends it as that error.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                err = errno;
            }
        }
    }
    if (err != 0) {
        close(fd);
        return connectErrorCode(err);
    }
    tune(fd);
    s = fd;
    return KORVAN_OK;
}

namespace {

// These errors mean that the connection itself is gone. ETIMEDOUT belongs here because a peer
// found dead by keep-alive shows up that way. TcpLine closes its socket on Lost and connects again
// at the next write, but keeps it on Error.
bool lostErrno(int err) {
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ECONNABORTED ||
           err == ETIMEDOUT;
}

IoResult failure(int err) {
    return lostErrno(err) ? IoResult::Lost : IoResult::Error;
}

} // namespace

// This clock does not follow changes of the wall clock, so deadlines built on it hold when the
// system time is set.
int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

IoResult sendAll(Socket s, std::span<const uint8_t> bytes, int timeoutMs) {
    const int fd = static_cast<int>(s);
    const int64_t end = monotonicMs() + timeoutMs;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the process.
        const ssize_t n =
            send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return failure(errno);
        }
        // The time is looked at only when the send buffer is full, so bytes that fit at once go
        // out even with a time-out of 0.
        const int64_t left = end - monotonicMs();
        if (left <= 0) {
            return IoResult::Timeout;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return IoResult::Error;
        }
    }
    return IoResult::Ok;
}

IoResult receive(Socket s, std::span<uint8_t> buf, int timeoutMs, size_t &got) {
    const int fd = static_cast<int>(s);
    got = 0;
    pollfd p{fd, POLLIN, 0};
    // A negative time-out would make poll wait without end, so it is treated as 0.
    const int pr = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (pr < 0) {
        // An interrupted wait gives Ok with got at 0, so a caller has to look at got and not take
        // Ok as a sign of data.
        return errno == EINTR ? IoResult::Ok : IoResult::Error;
    }
    if (pr == 0) {
        return IoResult::Timeout;
    }
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return IoResult::Ok;
    }
    if (n == 0) {
        return IoResult::Lost; // the other end closed the connection
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return IoResult::Ok;
    }
    return failure(errno);
}

bool drain(Socket s) {
    uint8_t sink[512];
    // The limit is 128 reads of 512 bytes, 65536 in all, so a peer that keeps sending cannot hold
    // the caller here.
    for (int i = 0; i < 128; ++i) {
        const ssize_t n = recv(static_cast<int>(s), sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return true;
        }
    }
    return true;
}

void closeSocket(Socket s) {
    close(static_cast<int>(s));
}

} // namespace korvan::tcp
