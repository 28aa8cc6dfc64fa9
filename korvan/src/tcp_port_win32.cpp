// Network printers on Windows: the sockets of a TCP connection in raw mode (a
// printer's own network port or a serial device server), Winsock.
#include "tcp_socket.h"

#include "korvan/korvan.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <mstcpip.h>
#include <windows.h>

namespace korvan::tcp {

// The tick count is not tied to the wall clock but moves in steps of roughly 10 to 16 ms, so
// time-outs measured with it are that coarse.
int64_t monotonicMs() {
    return static_cast<int64_t>(GetTickCount64());
}

namespace {

// Sorts Winsock errors into the library's open codes. connectTo goes on to the next address after
// each of them, except a time-out with its deadline passed.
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

// The device should answer at once; keep-alive finds a dead peer while idle.
void tune(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    tcp_keepalive ka{};
    ka.onoff = 1;
    // Both times are in milliseconds: the first probe goes out after 10 seconds of silence,
    // further ones 5 seconds apart. This structure has no field for the number of probes.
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
    // Splits the milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
}

} // namespace

// Winsock is started once for the life of the process.
bool socketsReady() {
    // A static local is initialised once even when several threads arrive together. A failed start
    // is remembered too and is not tried again.
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string peerName(Socket socket) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    // The numeric flags keep getnameinfo from looking up a host name, which could block for long.
    if (getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr *>(&ss), &len) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return formatHostPort(host, port);
}

int connectOne(const Endpoint &endpoint, int64_t deadlineMs, Socket &socketOut) {
    const SOCKET s = socket(endpoint.family, endpoint.type, endpoint.protocol);
    if (s == INVALID_SOCKET) {
        return connectErrorCode(WSAGetLastError());
    }
    // The mode stays with the socket, so the later send and recv calls return at once as well,
    // without a flag on each call.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int err = 0;
    if (connect(s, reinterpret_cast<const sockaddr *>(endpoint.address.data()),
                static_cast<int>(endpoint.length)) != 0) {
        err = WSAGetLastError();
    }
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect that is under way, not a
    // failure.
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
        const int64_t left = deadlineMs - monotonicMs();
        // With no time left the wait is skipped and r is 0, so a deadline already past and a wait
        // that ran out both end as WSAETIMEDOUT.
        const int r = left > 0 ? waitFor(s, true, static_cast<int>(left)) : 0;
        if (r == 0) {
            err = WSAETIMEDOUT;
        } else if (r < 0) {
            err = WSAGetLastError();
        } else {
            int soError = 0;
            int len = sizeof soError;
            // A positive result covers success and failure alike, as select watched both sets;
            // SO_ERROR tells which it was, with 0 for connected.
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&soError), &len);
            err = soError;
        }
    }
    if (err != 0) {
        closesocket(s);
        return connectErrorCode(err);
    }
    tune(s);
    socketOut = static_cast<Socket>(s);
    return KORVAN_OK;
}

namespace {

// The errors after which the connection is of no more use. WSAENETRESET is among them because
// Winsock gives it when keep-alive finds the peer gone. TcpLine drops its socket on Lost, but not
// on Error.
bool lostError(int err) {
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN ||
           err == WSAESHUTDOWN || err == WSAENETRESET || err == WSAETIMEDOUT;
}

IoResult failure(int err) {
    return lostError(err) ? IoResult::Lost : IoResult::Error;
}

} // namespace

IoResult sendAll(Socket socket, std::span<const uint8_t> bytes, int timeoutMs) {
    const SOCKET s = static_cast<SOCKET>(socket);
    const int64_t end = monotonicMs() + timeoutMs;
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = send(s, reinterpret_cast<const char *>(bytes.data() + done),
                           static_cast<int>(bytes.size() - done), 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) {
            return failure(err);
        }
        // The deadline is checked only after a send that would block, so data that fits the buffer
        // goes out even with a time-out of 0.
        const int64_t left = end - monotonicMs();
        if (left <= 0) {
            return IoResult::Timeout;
        }
        // The result is not needed: the next send either makes progress, reports the error or
        // would block again, and then the time left is checked.
        waitFor(s, true, static_cast<int>(left));
    }
    return IoResult::Ok;
}

IoResult receive(Socket socket, std::span<uint8_t> buf, int timeoutMs, size_t &got) {
    const SOCKET s = static_cast<SOCKET>(socket);
    got = 0;
    // A negative time-out becomes 0, a look at the socket without waiting.
    const int r = waitFor(s, false, timeoutMs < 0 ? 0 : timeoutMs);
    if (r < 0) {
        return IoResult::Error;
    }
    if (r == 0) {
        return IoResult::Timeout;
    }
    const int n = recv(s, reinterpret_cast<char *>(buf.data()), static_cast<int>(buf.size()), 0);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return IoResult::Ok;
    }
    if (n == 0) {
        return IoResult::Lost; // the other end closed the connection
    }
    const int err = WSAGetLastError();
    // Ready but with nothing to read counts as Ok with got at 0, so a caller must check got before
    // using the buffer.
    return err == WSAEWOULDBLOCK ? IoResult::Ok : failure(err);
}

bool drain(Socket socket) {
    char sink[512];
    // At most 128 reads of 512 bytes, 65536 in all, so a steady sender cannot keep the caller
    // here.
    for (int i = 0; i < 128; ++i) {
        const int n = recv(static_cast<SOCKET>(socket), sink, sizeof sink, 0);
        if (n == 0) {
            return false;
        }
        if (n < 0) {
            return true;
        }
    }
    return true;
}

void closeSocket(Socket socket) {
    closesocket(static_cast<SOCKET>(socket));
}

} // namespace korvan::tcp
