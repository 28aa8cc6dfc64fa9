// A network printer as a ByteLine: the connection of tcp://HOST:PORT, set up again
// on the first write after it was lost, and the way through the addresses of
// its name. No OS headers: the sockets come from the backend of this platform
// (tcp_socket.h).
#include "port.h"
#include "tcp_socket.h"

#include "korvan/korvan.h"

#include <algorithm>
#include <cstring>

namespace korvan {

namespace tcp {

Endpoint endpoint(int family, int type, int protocol, const void *address, size_t length) {
    Endpoint e{family, type, protocol, {}, std::min(length, sizeof Endpoint::address)};
    std::memcpy(e.address.data(), address, e.length);
    return e;
}

// Each address of the name in turn, all within the one time-out.
Connection connectTo(const TcpAddress &address, int timeoutMs) {
    Connection out;
    std::vector<Endpoint> endpoints;
    out.status = resolve(address, endpoints);
    if (out.status != KORVAN_OK) {
        return out;
    }
    const int64_t end = monotonicMs() + timeoutMs;
    out.status = KORVAN_E_NO_DEVICE;
    for (const Endpoint &endpoint : endpoints) {
        Socket s = kNoSocket;
        out.status = connectOne(endpoint, end, s);
        if (out.status == KORVAN_OK) {
            out.socket = s;
            out.peer = peerName(s);
            break;
        }
        if (out.status == KORVAN_E_CONNECT_TIMEOUT && monotonicMs() >= end) {
            break; // no time left for the other addresses
        }
    }
    return out;
}

} // namespace tcp

namespace {

class TcpLine : public ByteLine {
public:
    TcpLine(TcpAddress address, int connectTimeoutMs, tcp::Socket s)
        : address_(std::move(address)), connectTimeoutMs_(connectTimeoutMs), s_(s) {}
    ~TcpLine() override { drop(); }

    IoResult write(std::span<const uint8_t> bytes, int timeoutMs) override {
        if (s_ == tcp::kNoSocket) {
            // The connection was lost in an earlier exchange: set it up again.
            tcp::Connection c = tcp::connectTo(address_, connectTimeoutMs_);
            if (c.status != KORVAN_OK) {
                return IoResult::Lost;
            }
            s_ = c.socket;
        }
        return keep(tcp::sendAll(s_, bytes, timeoutMs));
    }

    IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) override {
        got = 0;
        if (s_ == tcp::kNoSocket) {
            return IoResult::Lost;
        }
        return keep(tcp::receive(s_, buf, timeoutMs, got));
    }

    void discardInput() override {
        if (s_ != tcp::kNoSocket && !tcp::drain(s_)) {
            drop(); // closed while idle: the next write connects again
        }
    }

    int64_t nowMs() override { return tcp::monotonicMs(); }

private:
    IoResult keep(IoResult r) {
        if (r == IoResult::Lost) {
            drop();
        }
        return r;
    }
    void drop() {
        if (s_ != tcp::kNoSocket) {
            tcp::closeSocket(s_);
            s_ = tcp::kNoSocket;
        }
    }

    TcpAddress address_;
    int connectTimeoutMs_;
    tcp::Socket s_;
};

} // namespace

OpenedPort openTcpPort(const std::string &name, int connectTimeoutMs) {
    OpenedPort out;
    std::optional<TcpAddress> address = parseTcpAddress(name);
    if (!address) {
        out.status = KORVAN_E_BAD_SETTINGS;
        return out;
    }
    tcp::Connection c = tcp::connectTo(*address, connectTimeoutMs);
    if (c.status != KORVAN_OK) {
        out.status = c.status;
        return out;
    }
    out.identity = "tcp:" + c.peer;
    out.peer = c.peer;
    out.line = std::make_unique<TcpLine>(std::move(*address), connectTimeoutMs, c.socket);
    out.status = KORVAN_OK;
    return out;
}

} // namespace korvan
