// Network printers on Windows: a TCP connection in raw mode (a printer's own
// network port or a serial device server) as a Line, through Winsock.
#include "port.h"
#include "tcp_address.h"

#include "korvan/korvan.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <mstcpip.h>
#include <windows.h>

namespace korvan {

namespace {

int64_t monotonicMs() {
    return static_cast<int64_t>(GetTickCount64());
}

// Winsock is started once for the life of the process.
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

struct Connection {
    int status = KORVAN_OK;
    SOCKET s = INVALID_SOCKET;
    std::string peer; // "address:port" of the other end
};

int connectErrorCode(int err) {
    switch (err) {
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEADDRNOTAVAIL:
    case WSAEAFNOSUPPORT:
        return KORVAN_E_NO_DEVICE;
    case WSAETIMEDOUT:
        return KORVAN_E_CONNECT_TIMEOUT;
    case WSAEACCES:
        return KORVAN_E_NO_PERMISSION;
    default:
        return KORVAN_E_LINE;
    }
}

std::string peerName(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (getpeername(s, reinterpret_cast<sockaddr *>(&ss), &len) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return formatHostPort(host, port);
}

// The device should answer at once; keep-alive finds a dead peer while idle.
void tune(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    tcp_keepalive ka{};
    ka.onoff = 1;
    ka.keepalivetime = 10000;
    ka.keepaliveinterval = 5000;
    DWORD got = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
}

// Waits up to ms for the socket to become readable (or writable).
int waitFor(SOCKET s, bool forWrite, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
}

// Each address of the name in turn, all within the one time-out.
Connection connectTo(const TcpAddress &address, int timeoutMs) {
    Connection out;
    if (!winsockReady()) {
        out.status = KORVAN_E_LINE;
        return out;
    }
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
        const SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            out.status = connectErrorCode(WSAGetLastError());
            continue;
        }
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int err = 0;
        if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            err = WSAGetLastError();
        }
        if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
            const int64_t left = end - monotonicMs();
            const int r = left > 0 ? waitFor(s, true, static_cast<int>(left)) : 0;
            if (r == 0) {
                err = WSAETIMEDOUT;
            } else if (r < 0) {
                err = WSAGetLastError();
            } else {
                int soError = 0;
                int len = sizeof soError;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &len);
                err = soError;
            }
        }
        if (err == 0) {
            tune(s);
            out.s = s;
            out.peer = peerName(s);
            out.status = KORVAN_OK;
            break;
        }
        closesocket(s);
        out.status = connectErrorCode(err);
        if (out.status == KORVAN_E_CONNECT_TIMEOUT && monotonicMs() >= end) {
            break; // no time left for the other addresses
        }
    }
    freeaddrinfo(list);
    return out;
}

bool lostError(int err) {
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN ||
           err == WSAESHUTDOWN || err == WSAENETRESET || err == WSAETIMEDOUT;
}

class TcpLine : public Line {
public:
    TcpLine(TcpAddress address, int connectTimeoutMs, SOCKET s)
        : address_(std::move(address)), connectTimeoutMs_(connectTimeoutMs), s_(s) {}
    ~TcpLine() override { drop(); }

    IoResult write(std::span<const uint8_t> bytes, int timeoutMs) override {
        if (s_ == INVALID_SOCKET) {
            // The connection was lost in an earlier exchange: set it up again.
            Connection c = connectTo(address_, connectTimeoutMs_);
            if (c.status != KORVAN_OK) {
                return IoResult::Lost;
            }
            s_ = c.s;
        }
        const int64_t end = monotonicMs() + timeoutMs;
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(s_, reinterpret_cast<const char *>(bytes.data() + done),
                               static_cast<int>(bytes.size() - done), 0);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) {
                return failed(err);
            }
            const int64_t left = end - monotonicMs();
            if (left <= 0) {
                return IoResult::Timeout;
            }
            waitFor(s_, true, static_cast<int>(left));
        }
        return IoResult::Ok;
    }

    IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) override {
        got = 0;
        if (s_ == INVALID_SOCKET) {
            return IoResult::Lost;
        }
        const int r = waitFor(s_, false, timeoutMs < 0 ? 0 : timeoutMs);
        if (r < 0) {
            return IoResult::Error;
        }
        if (r == 0) {
            return IoResult::Timeout;
        }
        const int n =
            recv(s_, reinterpret_cast<char *>(buf.data()), static_cast<int>(buf.size()), 0);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return IoResult::Ok;
        }
        if (n == 0) {
            drop(); // the other end closed the connection
            return IoResult::Lost;
        }
        const int err = WSAGetLastError();
        return err == WSAEWOULDBLOCK ? IoResult::Ok : failed(err);
    }

    void discardInput() override {
        char sink[512];
        for (int i = 0; s_ != INVALID_SOCKET && i < 128; ++i) {
            const int n = recv(s_, sink, sizeof sink, 0);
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
        if (lostError(err)) {
            drop();
            return IoResult::Lost;
        }
        return IoResult::Error;
    }
    void drop() {
        if (s_ != INVALID_SOCKET) {
            closesocket(s_);
            s_ = INVALID_SOCKET;
        }
    }

    TcpAddress address_;
    int connectTimeoutMs_;
    SOCKET s_;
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
    out.line = std::make_unique<TcpLine>(std::move(*address), connectTimeoutMs, c.s);
    out.status = KORVAN_OK;
    return out;
}

} // namespace korvan
