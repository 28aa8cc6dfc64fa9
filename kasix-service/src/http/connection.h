// Inside the server: what it shares with its connections (Core), and one
// connection over a stream (a TCP socket, or TLS over one), written once as a
// template; each stream type's handshake and end are in StreamTraits, given by
// the file of that transport (server.cpp for TCP, the TLS backend's file for
// TLS). Every handler of a connection runs on its strand, so a connection's
// state needs no lock; Replies and event streams reach it from any thread
// through Core::post, which refuses once the server stopped.
#pragma once

#include "http/protocol.h"
#include "http/server.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace service::http::detail {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

class ConnectionBase;

struct Core {
    Settings settings;
    std::function<void(Request, Reply)> handler;
    ProblemMaker problems;

    std::atomic<bool> stopping{false};
    std::atomic<size_t> connections{0}; // being served
    std::atomic<size_t> refusing{0};    // being answered 503

    void log(const std::string &sentence) noexcept {
        try {
            if (settings.log) {
                settings.log(sentence);
            }
        } catch (...) {
        }
    }

    // The service's problem document; a maker that throws or gives nothing
    // sendable is replaced by a plain one, so the answer still goes out.
    Response problem(int status, const std::string &type, const std::string &detail) noexcept {
        try {
            if (problems) {
                Response r = problems(status, type, detail);
                r.stream = nullptr;
                return r;
            }
        } catch (const std::exception &e) {
            log(std::string("the problem maker failed: ") + e.what());
        } catch (...) {
            log("the problem maker failed");
        }
        Response r;
        r.status = status;
        try {
            r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
            r.body = detail + "\n";
        } catch (...) {
        }
        return r;
    }

    // Runs f(connection) on the connection's strand, unless the connection
    // is gone or the server stopped. The lock keeps stop() from ending the
    // I/O while a foreign thread posts.
    template <class F>
    bool post(const std::weak_ptr<ConnectionBase> &weak, F f);

    // The connections being served (kept alive while they wait for a Reply:
    // those hold them weakly). stop() takes them all.
    void add(const std::shared_ptr<ConnectionBase> &c) {
        std::lock_guard lock(mutex);
        live.emplace(c.get(), c);
    }
    void remove(const ConnectionBase *c) {
        std::shared_ptr<ConnectionBase> last;
        std::lock_guard lock(mutex);
        const auto it = live.find(c);
        if (it != live.end()) {
            last = std::move(it->second);
            live.erase(it);
        }
    }
    std::unordered_map<const ConnectionBase *, std::shared_ptr<ConnectionBase>> takeAll() {
        std::lock_guard lock(mutex);
        return std::move(live);
    }

    std::mutex mutex; // stopped, live
    bool stopped = false;
    std::unordered_map<const ConnectionBase *, std::shared_ptr<ConnectionBase>> live;
};

class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    explicit ConnectionBase(net::any_io_executor executor) : executor_(std::move(executor)) {}
    virtual ~ConnectionBase() = default;
    const net::any_io_executor &executor() const { return executor_; }
    // On the strand: the handler's answer to the request being served.
    virtual void answer(Response response) = 0;
    // On the strand: the event stream has something to write, or ended.
    virtual void flushStream() = 0;
    // On the strand (or after the I/O threads stopped): ends it at once.
    virtual void closeNow() = 0;

private:
    net::any_io_executor executor_;
};

template <class F>
bool Core::post(const std::weak_ptr<ConnectionBase> &weak, F f) {
    std::lock_guard lock(mutex);
    if (stopped) {
        return false;
    }
    std::shared_ptr<ConnectionBase> c = weak.lock();
    if (!c) {
        return false;
    }
    const net::any_io_executor ex = c->executor();
    net::post(ex, [c = std::move(c), f = std::move(f)]() mutable { f(*c); });
    return true;
}

// Answers the request once; the first answer counts. Dropped unanswered,
// the request gets a 500 problem, so no client waits for ever.
class ReplyOnce {
public:
    ReplyOnce(std::shared_ptr<Core> core, std::weak_ptr<ConnectionBase> connection)
        : core_(std::move(core)), connection_(std::move(connection)) {}
    ~ReplyOnce() {
        if (!done_.load() && !core_->stopping.load()) {
            deliver(core_->problem(500, "internal-error",
                                   "the service dropped the request without an answer"));
        }
    }
    void deliver(Response r) noexcept {
        if (done_.exchange(true)) {
            return;
        }
        try {
            core_->post(connection_,
                        [r = std::move(r)](ConnectionBase &c) mutable { c.answer(std::move(r)); });
        } catch (...) {
            core_->log("an answer could not be handed to its connection");
        }
    }

private:
    std::shared_ptr<Core> core_;
    std::weak_ptr<ConnectionBase> connection_;
    std::atomic<bool> done_{false};
};

// The EventStream a streamed answer gives the handler: a queue the
// connection empties in order, bounded by maxQueuedBytes (counted until the
// bytes are written to the socket).
class QueuedStream final : public EventStream {
public:
    QueuedStream(std::shared_ptr<Core> core, std::weak_ptr<ConnectionBase> connection)
        : core_(std::move(core)), connection_(std::move(connection)),
          limit_(core_->settings.maxQueuedBytes) {}

    bool send(std::string chunk) override {
        std::lock_guard lock(mutex_);
        if (closed_ || core_->stopping.load()) {
            return false;
        }
        if (unsent_ + chunk.size() > limit_) {
            // At once, not behind the write the client does not take.
            closed_ = true;
            cut_ = true;
            core_->post(connection_, [](ConnectionBase &c) { c.flushStream(); });
            return false;
        }
        unsent_ += chunk.size();
        queued_.append(chunk);
        wake();
        return true;
    }
    bool closed() const override {
        std::lock_guard lock(mutex_);
        return closed_ || core_->stopping.load();
    }
    void close() override {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        ending_ = true;
        wake();
    }

    // The connection's side, on its strand.
    struct Taken {
        std::string data;
        bool end = false; // the handler closed it and everything queued is taken
    };
    Taken take() {
        std::lock_guard lock(mutex_);
        woken_ = false;
        Taken t;
        t.data = std::move(queued_);
        queued_.clear();
        t.end = ending_;
        return t;
    }
    // Over the bound: the connection ends without its last chunk.
    bool cut() const {
        std::lock_guard lock(mutex_);
        return cut_;
    }
    void written(size_t bytes) {
        std::lock_guard lock(mutex_);
        unsent_ -= std::min(unsent_, bytes);
    }
    // The client went away or the connection ended.
    void lost() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    void wake() {
        if (!woken_) {
            woken_ = core_->post(connection_, [](ConnectionBase &c) { c.flushStream(); });
        }
    }

    std::shared_ptr<Core> core_;
    std::weak_ptr<ConnectionBase> connection_;
    const size_t limit_;
    mutable std::mutex mutex_;
    std::string queued_;
    size_t unsent_ = 0;
    bool closed_ = false, ending_ = false, cut_ = false, woken_ = false;
};

// Per stream type:
//   static tcp::socket &socket(Stream &);
//   static constexpr bool secure;
//   template <class H> static void handshake(Stream &, H done);   // done(error_code)
//   template <class H> static void shutdown(Stream &, H done);    // done(): sending ended
template <class Stream>
struct StreamTraits;

template <class Stream>
class Connection final : public ConnectionBase {
    using Traits = StreamTraits<Stream>;
    using Self = Connection<Stream>;

public:
    // `refuse`: the server is full; the client is answered 503 and closed.
    template <class... StreamArgs>
    static void serve(std::shared_ptr<Core> core, tcp::socket socket, std::string peer, bool refuse,
                      StreamArgs &&...args) {
        auto ex = socket.get_executor();
        auto c = std::make_shared<Self>(std::move(core), std::move(ex), std::move(peer), refuse,
                                        std::move(socket), std::forward<StreamArgs>(args)...);
        c->start();
    }

    template <class... StreamArgs>
    Connection(std::shared_ptr<Core> core, net::any_io_executor ex, std::string peer, bool refuse,
               StreamArgs &&...args)
        : ConnectionBase(ex), core_(std::move(core)), peer_(std::move(peer)), refuse_(refuse),
          stream_(std::forward<StreamArgs>(args)...), readTimer_(ex), writeTimer_(ex),
          reader_(protocol::Limits{core_->settings.maxHeaderBytes, core_->settings.maxTargetBytes,
                                   core_->settings.maxBodyBytes}) {}

    ~Connection() override { release(); }

    void answer(Response response) override {
        if (closed_ || !awaiting_) {
            return;
        }
        awaiting_ = false;
        std::string why;
        std::optional<protocol::Head> head =
            protocol::responseHead(response, version_, keepAlive_, isHead_, why);
        if (!head) {
            core_->log(why);
            response = core_->problem(500, "internal-error", why);
            head = protocol::responseHead(response, version_, false, isHead_, why);
            if (!head) {
                closeNow();
                return;
            }
        }
        head->close = head->close || core_->stopping.load();
        closeAfter_ = head->close;
        out_ = std::move(head->bytes);
        if (response.stream && head->bodyAllowed) {
            chunked_ = head->chunked;
            streamStart_ = std::move(response.stream);
            write({net::buffer(out_)}, &Self::startStream);
            return;
        }
        body_ = head->bodyAllowed ? std::move(response.body) : std::string();
        write({net::buffer(out_), net::buffer(body_)}, &Self::answered);
    }

    void flushStream() override {
        if (closed_ || !stream_queue_) {
            return;
        }
        if (stream_queue_->cut()) {
            core_->log("an event stream to " + peer_ + " was cut off: the client does not read");
            closeNow();
            return;
        }
        if (writing_) {
            return;
        }
        QueuedStream::Taken t = stream_queue_->take();
        if (!t.data.empty()) {
            writing_ = true;
            writtenData_ = t.data.size();
            out_ = chunked_ ? protocol::chunk(t.data) : std::move(t.data);
            write({net::buffer(out_)}, &Self::streamWritten);
            return;
        }
        if (t.end) {
            writing_ = true;
            out_ = chunked_ ? std::string(protocol::lastChunk()) : std::string();
            write({net::buffer(out_)}, &Self::streamEnded);
        }
    }

    void closeNow() override {
        if (closed_) {
            return;
        }
        const auto keep = shared_from_this();
        closed_ = true;
        readTimer_.cancel();
        writeTimer_.cancel();
        error_code ignored;
        Traits::socket(stream_).close(ignored);
        if (stream_queue_) {
            stream_queue_->lost();
        }
        release();
        core_->remove(this);
    }

private:
    enum class Phase { Idle, Headers, Body, Waiting, Streaming, Ending };

    void start() {
        core_->add(shared_from_this());
        armRead(core_->settings.headerTimeout);
        Traits::handshake(stream_, [self = shared()](error_code ec) {
            if (self->closed_) {
                return;
            }
            if (ec || self->readExpired_) {
                self->closeNow();
                return;
            }
            self->cancelRead();
            if (self->refuse_) {
                self->fail(503, "too-many-connections",
                           "the service is serving as many connections as it takes (" +
                               std::to_string(self->core_->settings.maxConnections) + ")");
                return;
            }
            self->beginRequest();
        });
    }

    std::shared_ptr<Self> shared() { return std::static_pointer_cast<Self>(shared_from_this()); }

    void release() {
        if (counted_) {
            counted_ = false;
            (refuse_ ? core_->refusing : core_->connections).fetch_sub(1);
        }
    }

    // ---- reading a request
    void beginRequest() {
        phase_ = Phase::Idle;
        if (reader_.buffered() > 0) {
            reader_.feed({});
        }
        if (reader_.state() == protocol::RequestReader::State::Empty) {
            // A new connection has the time of the headers for its first byte.
            armRead(first_ ? core_->settings.headerTimeout : core_->settings.idleTimeout);
        }
        progress();
    }

    void progress() {
        using State = protocol::RequestReader::State;
        const State s = reader_.state();
        if (s == State::Failed) {
            cancelRead();
            const protocol::Failure &f = reader_.failure();
            fail(f.status, f.type, f.detail);
            return;
        }
        if (phase_ == Phase::Idle && s != State::Empty) {
            // The first byte of the request: its headers' deadline starts.
            phase_ = Phase::Headers;
            armRead(core_->settings.headerTimeout);
        }
        if (s == State::Done) {
            cancelRead();
            dispatch();
            return;
        }
        if (s == State::Body && phase_ != Phase::Body) {
            phase_ = Phase::Body;
            armRead(core_->settings.bodyTimeout);
            if (reader_.expectsContinue()) {
                out_ = std::string(protocol::continueAnswer());
                write({net::buffer(out_)}, &Self::read);
                return;
            }
        }
        read();
    }

    void read() {
        stream_.async_read_some(
            net::buffer(in_), [self = shared()](error_code ec, size_t n) { self->onRead(ec, n); });
    }

    void onRead(error_code ec, size_t n) {
        if (closed_) {
            return;
        }
        if (readExpired_) {
            timedOut();
            return;
        }
        if (ec) {
            closeNow(); // the client went away (or broke the TLS layer)
            return;
        }
        reader_.feed(std::string_view(in_.data(), n));
        progress();
    }

    void timedOut() {
        const auto &s = core_->settings;
        if (phase_ == Phase::Headers) {
            fail(408, "request-timeout",
                 "the request line and headers did not arrive within " +
                     std::to_string(s.headerTimeout.count()) + " ms");
        } else if (phase_ == Phase::Body) {
            fail(408, "request-timeout",
                 "the body did not arrive within " + std::to_string(s.bodyTimeout.count()) + " ms");
        } else {
            closeNow(); // idle: nothing to answer
        }
    }

    // ---- answering
    void dispatch() {
        phase_ = Phase::Waiting;
        first_ = false;
        keepAlive_ = reader_.keepAlive() && !core_->stopping.load();
        Request request = reader_.take();
        version_ = request.version;
        isHead_ = request.method == "HEAD";
        request.peer = peer_;
        request.secure = Traits::secure;
        awaiting_ = true;
        auto once = std::make_shared<ReplyOnce>(core_, weak_from_this());
        Reply reply = [once](Response r) { once->deliver(std::move(r)); };
        try {
            core_->handler(std::move(request), std::move(reply));
        } catch (const std::exception &e) {
            core_->log(std::string("the request handler failed: ") + e.what());
            once->deliver(core_->problem(500, "internal-error", "the service failed to answer"));
        } catch (...) {
            core_->log("the request handler failed");
            once->deliver(core_->problem(500, "internal-error", "the service failed to answer"));
        }
    }

    void answered() {
        if (closeAfter_) {
            endGracefully();
        } else {
            beginRequest();
        }
    }

    // An answer the server gives by itself; the connection ends after it.
    void fail(int status, const std::string &type, const std::string &detail) {
        Response r = core_->problem(status, type, detail);
        if (status == 503 && std::none_of(r.headers.begin(), r.headers.end(), [](const auto &h) {
                return protocol::sameName(h.first, "Retry-After");
            })) {
            r.headers.emplace_back("Retry-After", "1");
        }
        std::string why;
        auto head = protocol::responseHead(r, version_, false, false, why);
        if (!head) {
            core_->log(why);
            closeNow();
            return;
        }
        closeAfter_ = true;
        out_ = std::move(head->bytes);
        body_ = std::move(r.body);
        write({net::buffer(out_), net::buffer(body_)}, &Self::endGracefully);
    }

    // Sends what is left, then lets the client read it before the socket
    // closes: closing with unread bytes of the client would reset the
    // connection and could destroy the answer on its way.
    void endGracefully() {
        phase_ = Phase::Ending;
        armRead(std::min<std::chrono::milliseconds>(core_->settings.headerTimeout,
                                                    std::chrono::milliseconds(2000)));
        Traits::shutdown(stream_, [self = shared()] { self->drain(); });
    }

    void drain() {
        if (closed_) {
            return;
        }
        stream_.async_read_some(net::buffer(in_), [self = shared()](error_code ec, size_t n) {
            self->drained_ += n;
            if (ec || self->readExpired_ || self->drained_ > kDrainLimit) {
                self->closeNow();
            } else {
                self->drain();
            }
        });
    }

    // ---- streamed answers
    void startStream() {
        phase_ = Phase::Streaming;
        stream_queue_ = std::make_shared<QueuedStream>(core_, weak_from_this());
        watchClient();
        auto start = std::move(streamStart_);
        streamStart_ = nullptr;
        try {
            start(stream_queue_);
        } catch (const std::exception &e) {
            core_->log(std::string("an event stream failed to start: ") + e.what());
            stream_queue_->close();
        } catch (...) {
            core_->log("an event stream failed to start");
            stream_queue_->close();
        }
    }

    // While streaming, what the client sends is read and dropped: its end
    // (or an error) ends the stream.
    void watchClient() {
        stream_.async_read_some(net::buffer(in_), [self = shared()](error_code ec, size_t) {
            if (self->closed_) {
                return;
            }
            if (ec) {
                self->closeNow();
                return;
            }
            self->watchClient();
        });
    }

    void streamWritten() {
        writing_ = false;
        stream_queue_->written(writtenData_);
        flushStream();
    }

    void streamEnded() {
        // The last chunk is out; the pending read sees the client's end.
        armRead(std::min<std::chrono::milliseconds>(core_->settings.headerTimeout,
                                                    std::chrono::milliseconds(2000)));
        error_code ignored;
        Traits::socket(stream_).shutdown(tcp::socket::shutdown_send, ignored);
    }

    // ---- writes and deadlines
    using Next = void (Self::*)();
    void write(std::array<net::const_buffer, 2> buffers, Next next) {
        armWrite();
        net::async_write(stream_, buffers, [self = shared(), next](error_code ec, size_t) {
            self->writeTimer_.cancel();
            if (self->closed_) {
                return;
            }
            if (ec) {
                self->closeNow();
                return;
            }
            (self.get()->*next)();
        });
    }

    void armRead(std::chrono::milliseconds d) {
        const unsigned gen = ++readGen_;
        readExpired_ = false;
        readTimer_.expires_after(d);
        readTimer_.async_wait([self = shared(), gen](error_code ec) {
            if (ec || gen != self->readGen_ || self->closed_) {
                return;
            }
            self->readExpired_ = true;
            error_code ignored;
            Traits::socket(self->stream_).cancel(ignored);
        });
    }
    void cancelRead() {
        ++readGen_;
        readExpired_ = false;
        readTimer_.cancel();
    }
    void armWrite() {
        writeTimer_.expires_after(core_->settings.writeTimeout);
        writeTimer_.async_wait([self = shared()](error_code ec) {
            if (!ec && !self->closed_) {
                self->core_->log("an answer to " + self->peer_ +
                                 " was not taken within the write deadline");
                self->closeNow();
            }
        });
    }

    static constexpr size_t kDrainLimit = 1 << 20;

    std::shared_ptr<Core> core_;
    std::string peer_;
    bool refuse_;
    bool counted_ = true;
    Stream stream_;
    net::steady_timer readTimer_, writeTimer_;
    unsigned readGen_ = 0;
    bool readExpired_ = false;
    protocol::RequestReader reader_;
    std::array<char, 16 * 1024> in_{};
    Phase phase_ = Phase::Idle;
    bool first_ = true;
    bool closed_ = false;
    bool awaiting_ = false;
    bool keepAlive_ = false;
    bool isHead_ = false;
    bool closeAfter_ = false;
    int version_ = 11;
    std::string out_, body_;
    size_t drained_ = 0;
    // streamed answers
    std::function<void(std::shared_ptr<EventStream>)> streamStart_;
    std::shared_ptr<QueuedStream> stream_queue_;
    bool chunked_ = false;
    bool writing_ = false;
    size_t writtenData_ = 0;
};

} // namespace service::http::detail
