#include "tcp_address.h"

namespace korvan {

namespace {

constexpr const char kScheme[] = "tcp://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;

bool validPort(const std::string &p) {
    // Five digits keep v at 99999 or less, so the sum cannot overflow. Leading zeros count as
    // digits: "00080" passes, "000080" does not.
    if (p.empty() || p.size() > 5) {
        return false;
    }
    long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

} // namespace

bool isTcpPortName(const std::string &name) {
    return name.compare(0, kSchemeLength, kScheme) == 0;
}

std::optional<TcpAddress> parseTcpAddress(const std::string &name) {
    if (!isTcpPortName(name)) {
        return std::nullopt;
    }
    const std::string rest = name.substr(kSchemeLength);
    TcpAddress out;
    size_t colon = 0;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        // For "[::1]:9100" close is 4, so the host is the 3 characters from index 1 and the colon
        // is at 5. A close below 2 means empty brackets.
        if (close == std::string::npos || close < 2 || close + 1 >= rest.size() ||
            rest[close + 1] != ':') {
            return std::nullopt;
        }
        out.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.find(':');
        if (colon == std::string::npos || colon == 0 ||
            rest.find(':', colon + 1) != std::string::npos) {
            return std::nullopt; // no port, no host, or IPv6 without brackets
        }
        out.host = rest.substr(0, colon);
    }
    out.port = rest.substr(colon + 1);
    if (!validPort(out.port) || out.host.find_first_of("[]/ ") != std::string::npos) {
        return std::nullopt;
    }
    return out;
}

std::string formatHostPort(const std::string &host, const std::string &port) {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

} // namespace korvan
