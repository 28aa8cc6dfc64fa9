#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace test_support {

struct TcpProxy::Pair {
    int a = -1, b = -1;
    ~Pair() {
        if (a >= 0) {
            ::close(a);
        }
        if (b >= 0) {
            ::close(b);
        }
    }
    void shut() {
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
    }
};

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        const int e = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::system_error(e, std::generic_category(), "no free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

TcpProxy::TcpProxy(uint16_t targetPort) : target_(targetPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        const int e = errno;
        if (listen_ >= 0) {
            ::close(listen_);
        }
        throw std::system_error(e, std::generic_category(), "the proxy cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
    stopping_ = true;
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &p : pairs_) {
            p->shut();
        }
    }
    for (auto &t : pumps_) {
        t.join();
    }
    ::close(listen_);
}

void TcpProxy::cut() {
    cut_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &p : pairs_) {
        p->shut();
    }
    pairs_.clear();
}

void TcpProxy::restore() {
    cut_ = false;
}

void TcpProxy::acceptLoop() {
    while (!stopping_) {
        pollfd pfd{listen_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        if (cut_) {
            ::close(client);
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(target_);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(client);
            if (server >= 0) {
                ::close(server);
            }
            continue;
        }
        auto p = std::make_shared<Pair>();
        p->a = client;
        p->b = server;
        ++accepted_;
        std::lock_guard<std::mutex> lock(mutex_);
        pairs_.push_back(p);
        pumps_.emplace_back([p] { pump(p); });
    }
}

void TcpProxy::pump(std::shared_ptr<Pair> p) {
    char buf[16384];
    while (true) {
        pollfd fds[2] = {{p->a, POLLIN, 0}, {p->b, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                p->shut();
                return;
            }
            const int to = i == 0 ? p->b : p->a;
            for (ssize_t off = 0; off < n;) {
                const ssize_t w = ::send(to, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                if (w <= 0) {
                    p->shut();
                    return;
                }
                off += w;
            }
        }
    }
}

} // namespace test_support
