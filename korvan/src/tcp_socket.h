// The few socket operations a network line needs, one backend file per
// operating system (tcp_port_posix.cpp with BSD sockets, tcp_port_win32.cpp
// with Winsock). What is the same on both is written once: the line and the
// way through a name's addresses in tcp_line.cpp, the resolver in
// tcp_resolve.cpp.
#pragma once

#include "byte_line.h"
#include "tcp_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvan::tcp {

using Socket = intptr_t;
constexpr Socket kNoSocket = -1;

struct Connection {
    int status = 0;            // KORVAN_OK or a negative KORVAN_E_* open code
    Socket socket = kNoSocket; // set when status is KORVAN_OK
    std::string peer;          // "address:port" of the other end
};

// Resolves the name and connects to each of its addresses in turn, all within
// timeoutMs; the socket is non-blocking, with TCP_NODELAY and keep-alive.
Connection connectTo(const TcpAddress &address, int timeoutMs);

// One address of a resolved name: a copy of the system's socket address.
struct Endpoint {
    int family = 0, type = 0, protocol = 0;
    std::array<unsigned char, 128> address{}; // the size of a sockaddr_storage
    size_t length = 0;
};
// True once the system's sockets can be used (Winsock started).
bool socketsReady();
// An endpoint from the parts of a resolver's answer (tcp_line.cpp).
Endpoint endpoint(int family, int type, int protocol, const void *address, size_t length);
// The addresses of the name, in the resolver's order (tcp_resolve.cpp):
// KORVAN_OK, or the code (KORVAN_E_NO_DEVICE for a name that does not
// resolve).
int resolve(const TcpAddress &address, std::vector<Endpoint> &out);
// Connects a new non-blocking socket to `endpoint`, waiting up to the
// monotonic time deadlineMs: KORVAN_OK with `s` set (TCP_NODELAY and
// keep-alive on), else the code (KORVAN_E_CONNECT_TIMEOUT when the time ran
// out) and nothing left open.
int connectOne(const Endpoint &endpoint, int64_t deadlineMs, Socket &s);
// "address:port" of the other end.
std::string peerName(Socket s);
// Sends all bytes within timeoutMs. Lost when the other end closed or reset.
IoResult sendAll(Socket s, std::span<const uint8_t> bytes, int timeoutMs);
// Waits up to timeoutMs and reads what has arrived. Lost when the other end
// closed or reset the connection.
IoResult receive(Socket s, std::span<uint8_t> buf, int timeoutMs, size_t &got);
// Drops the bytes that have arrived unread; false when the other end closed.
bool drain(Socket s);
void closeSocket(Socket s);
int64_t monotonicMs();

} // namespace korvan::tcp
