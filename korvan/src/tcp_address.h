// Port names of network printers: "tcp://HOST:PORT", where HOST is a name, an
// IPv4 address or an IPv6 address in brackets. Pure: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvan {

struct TcpAddress {
    std::string host; // without the brackets of an IPv6 address
    std::string port; // decimal, 1..65535
};

// True when the port name asks for a network connection (starts with tcp://).
bool isTcpPortName(const std::string &name);

// The host and port of "tcp://HOST:PORT"; nullopt when it is not of that form
// (no host, no port, a port outside 1..65535, unbalanced brackets, an IPv6
// address without brackets, anything after the port).
std::optional<TcpAddress> parseTcpAddress(const std::string &name);

// "HOST:PORT", or "[HOST]:PORT" when the host holds a colon (IPv6).
std::string formatHostPort(const std::string &host, const std::string &port);

} // namespace korvan
