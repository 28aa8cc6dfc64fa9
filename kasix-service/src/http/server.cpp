// The server: the listening socket, the I/O threads, the accept loop with its
// bound on connections, the timers of after(), and the plain TCP transport.
#include "http/server.h"

#include "http/connection.h"
#include "http/transport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <stdexcept>
#include <thread>

namespace service::http {

// Walks the headers in the order they were sent, so when a name comes twice the first one wins.
// The pointer refers into this request's own headers: it is good only while the request lives and
// its headers are not changed.
const std::string *Request::header(std::string_view name) const {
    for (const auto &[n, v] : headers) {
        if (protocol::sameName(n, name)) {
            return &v;
        }
    }
    return nullptr;
}

namespace detail {

// The plain socket's side of the members that the TLS stream's traits also give, so that one
// Connection template can serve both kinds of stream.
template <>
struct StreamTraits<tcp::socket> {
    static constexpr bool secure = false;
    static tcp::socket &socket(tcp::socket &s) { return s; }
    template <class H>
    static void handshake(tcp::socket &s, H done) {
        // There is nothing to negotiate, but the callback is posted and not called here: it runs
        // after handshake() has returned, on the socket's executor, as the end of a real handshake
        // would.
        net::post(s.get_executor(), [done = std::move(done)]() mutable { done(error_code()); });
    }
    template <class H>
    static void shutdown(tcp::socket &s, H done) {
        // Only the sending half is shut, so the client sees the end of the data while its own
        // bytes can still be read. An error means the client is gone already, and done() runs
        // either way.
        error_code ignored;
        s.shutdown(tcp::socket::shutdown_send, ignored);
        done();
    }
};

namespace {

std::string describe(const tcp::endpoint &e) {
    const std::string a = e.address().to_string();
    return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

std::string peerOf(const tcp::socket &s) {
    // The client may have gone between the accept and this call; that must not throw out of the
    // accept handler.
    error_code ec;
    const tcp::endpoint e = s.remote_endpoint(ec);
    if (ec) {
        return "";
    }
    net::ip::address a = e.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    }
    return a.to_string();
}

} // namespace

} // namespace detail

// Members are destroyed from the last to the first, so the acceptor and its timer go before the
// io_context they use. The core is shared, because the handlers of timers and the connections hold
// it too.
struct Server::Impl {
    std::shared_ptr<detail::Core> core = std::make_shared<detail::Core>();
    // Before the I/O: the connections ended when the context goes hold TLS
    // sessions of this context.
    std::unique_ptr<detail::Tls> tls;
    detail::net::io_context ioc;
    // The acceptor has a strand of its own, and the pause timer shares it: accept() and its
    // handlers never run on two I/O threads at once.
    detail::tcp::acceptor acceptor{detail::net::make_strand(ioc)};
    detail::net::steady_timer acceptPause{acceptor.get_executor()};
    std::vector<std::thread> threads;
    // Keeps ioc.run() from returning while there is nothing to do, which would end the I/O
    // threads.
    std::optional<detail::net::executor_work_guard<detail::net::io_context::executor_type>> work;
    uint16_t port = 0;
    std::mutex lifecycle;
    bool started = false, stopped = false;

    void accept();
    void serve(detail::tcp::socket socket);
    void run() noexcept;
};

void Server::Impl::run() noexcept {
    // Whatever a handler lets out is logged and the thread goes on serving.
    for (;;) {
        try {
            // Returns normally once the context is stopped. After an exception run() can simply be
            // called again, without a restart of the context.
            ioc.run();
            return;
        } catch (const std::exception &e) {
            core->log(std::string("an I/O thread caught: ") + e.what());
        } catch (...) {
            core->log("an I/O thread caught an unknown exception");
        }
    }
}

void Server::Impl::accept() {
    // The strand given here becomes the new socket's executor, one for each connection; the
    // handler itself still runs on the acceptor's strand.
    acceptor.async_accept(
        detail::net::make_strand(ioc), [this](detail::error_code ec, detail::tcp::socket socket) {
            if (ec == detail::net::error::operation_aborted || core->stopping.load()) {
                return;
            }
            if (ec) {
                // Out of descriptors or memory: the pending connections wait in
                // the kernel's queue a moment.
                core->log("accepting a connection failed: " + ec.message());
                // Accepting again at once would most likely fail the same way and keep a thread
                // spinning, so the loop goes on from the timer, 100 ms later.
                acceptPause.expires_after(std::chrono::milliseconds(100));
                acceptPause.async_wait([this](detail::error_code e) {
                    if (!e && !core->stopping.load()) {
                        accept();
                    }
                });
                return;
            }
            serve(std::move(socket));
            accept();
        });
}

void Server::Impl::serve(detail::tcp::socket socket) {
    detail::error_code ignored;
    socket.set_option(detail::tcp::no_delay(true), ignored);
    const size_t limit = core->settings.maxConnections;
    bool refuse = false;
    // fetch_add gives the count before this connection. With a limit of 256, the 256th sees 255
    // and is served; the 257th sees 256, takes its count back and is counted among the refused.
    if (core->connections.fetch_add(1) >= limit) {
        core->connections.fetch_sub(1);
        // Beyond the bound a client is told so, at the cost of a short-lived
        // socket; beyond as many of those again it is closed unanswered.
        if (core->refusing.fetch_add(1) >= limit) {
            core->refusing.fetch_sub(1);
            socket.close(ignored);
            return;
        }
        refuse = true;
    }
    // Read before the socket is moved from: inside the call below, the order in which the
    // arguments are evaluated would not be certain.
    std::string peer = detail::peerOf(socket);
    if (tls) {
        tls->serve(core, std::move(socket), std::move(peer), refuse);
    } else {
        detail::Connection<detail::tcp::socket>::serve(core, std::move(socket), std::move(peer),
                                                       refuse);
    }
}

// Binds and listens already here, so errors in the configuration reach the caller as exceptions
// and port() is known before start(). Clients that connect in between wait in the kernel's queue.
Server::Server(Settings settings, std::function<void(Request, Reply)> handler,
               ProblemMaker problems)
    : impl_(std::make_unique<Impl>()) {
    detail::Core &core = *impl_->core;
    // Zero or negative threads would leave nobody to run the context, and a limit of zero
    // connections would refuse every client, so both are raised to 1.
    settings.threads = std::max(settings.threads, 1);
    settings.maxConnections = std::max<size_t>(settings.maxConnections, 1);
    core.settings = std::move(settings);
    core.handler = std::move(handler);
    core.problems = std::move(problems);
    const Settings &s = core.settings;
    // True when exactly one of the two is set.
    if (s.certificateFile.empty() != s.keyFile.empty()) {
        throw std::runtime_error("HTTPS needs both a certificate and a key file: only the " +
                                 std::string(s.keyFile.empty() ? "certificate" : "key") +
                                 " is set");
    }
    if (!s.certificateFile.empty()) {
        impl_->tls = detail::makeTls(s.certificateFile, s.keyFile);
    }

    detail::error_code ec;
    const detail::net::ip::address address = detail::net::ip::make_address(s.address, ec);
    if (ec) {
        throw std::runtime_error("the listening address \"" + s.address +
                                 "\" is not an IP address (127.0.0.1, ::1, 0.0.0.0)");
    }
    const detail::tcp::endpoint endpoint(address, s.port);
    const std::string where = detail::describe(endpoint);
    auto &a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) {
        // Has to come between open() and bind(): the options need a socket, and they decide how
        // the bind treats an address in use.
        detail::makeExclusive(a, ec);
    }
    if (!ec) {
        a.bind(endpoint, ec);
        if (ec == detail::net::error::address_in_use || ec == detail::net::error::access_denied) {
            throw std::runtime_error(
                "cannot listen on " + where +
                (ec == detail::net::error::address_in_use
                     ? ": the address is in use by another program (another copy of the "
                       "service?); no port is shared"
                     : ": permission denied"));
        }
    }
    if (!ec) {
        a.listen(detail::net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    }
    // Asked from the socket, because with port 0 the system has just chosen the number.
    impl_->port = a.local_endpoint(ec).port();
}

Server::~Server() {
    stop();
}

uint16_t Server::port() const {
    return impl_->port;
}

// Works once: a second call, or one after stop(), does nothing. The first accept is posted to the
// acceptor's strand before the threads exist and runs as soon as one of them does.
void Server::start() {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->started || impl_->stopped) {
        return;
    }
    impl_->started = true;
    impl_->work.emplace(impl_->ioc.get_executor());
    detail::net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->accept(); });
    for (int i = 0; i < impl_->core->settings.threads; ++i) {
        impl_->threads.emplace_back([impl = impl_.get()] { impl->run(); });
    }
}

// The order matters: the flags first, then the context, then the threads, and the connections
// last, when no I/O thread can touch them. Not to be called on an I/O thread, for example from a
// function given to after(): the thread would join itself.
void Server::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->stopped) {
        return;
    }
    impl_->stopped = true;
    detail::Core &core = *impl_->core;
    {
        // From here on no Reply, stream or timer reaches the I/O.
        std::lock_guard coreLock(core.mutex);
        core.stopped = true;
        core.stopping = true;
    }
    impl_->ioc.stop();
    for (std::thread &t : impl_->threads) {
        t.join();
    }
    impl_->threads.clear();
    impl_->work.reset();
    // The I/O threads are gone: the connections are ended from here.
    auto live = core.takeAll();
    for (auto &[_, c] : live) {
        c->closeNow();
    }
    live.clear();
    detail::error_code ignored;
    impl_->acceptor.close(ignored);
}

// The check and the new timer are under the core's mutex, which stop() takes to set the flag, so
// no timer is added once stop() has set it.
void Server::after(std::chrono::milliseconds delay, std::function<void()> f) {
    const std::shared_ptr<detail::Core> core = impl_->core;
    std::lock_guard lock(core->mutex);
    if (core->stopped) {
        return;
    }
    auto timer = std::make_shared<detail::net::steady_timer>(impl_->ioc, delay);
    // The handler holds the timer, which would otherwise be destroyed, and so cancelled, when
    // after() returns. The mutex is not held while f runs, so f may call after() again to repeat
    // itself.
    timer->async_wait([timer, core, f = std::move(f)](detail::error_code ec) {
        if (ec || core->stopping.load()) {
            return;
        }
        try {
            f();
        } catch (const std::exception &e) {
            core->log(std::string("a timer's function failed: ") + e.what());
        } catch (...) {
            core->log("a timer's function failed");
        }
    });
}

} // namespace service::http
