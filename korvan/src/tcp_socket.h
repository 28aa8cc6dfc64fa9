// The few socket operations a network line needs, one backend file per
// operating system (tcp_port_posix.cpp with BSD sockets, tcp_port_win32.cpp
// with Winsock). The line itself (tcp_line.cpp) is the same on both.
#pragma once

#include "byte_line.h"
#include "tcp_address.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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
