// A TCP relay on a free loopback port to another loopback port, which a test
// cuts (every connection closed, new ones refused at once) and restores: the
// link between a program and its server, broken and mended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class TcpProxy {
public:
    // Listens at once; throws std::system_error when it cannot.
    explicit TcpProxy(uint16_t targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    uint16_t port() const { return port_; }
    void cut();
    void restore();
    // Connections relayed since the start.
    int accepted() const { return accepted_; }

private:
    struct Pair;
    void acceptLoop();
    static void pump(std::shared_ptr<Pair> p);

    uint16_t target_;
    uint16_t port_ = 0;
    int listen_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

// A loopback TCP port free now (bound and let go: another program may take
// it before the caller does, rarely).
uint16_t freeLoopbackPort();

} // namespace test_support
