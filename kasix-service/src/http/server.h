// The service's HTTP side: an asynchronous HTTP/1.1 server (and HTTP/1.0,
// with or without TLS) that bounds what a client can do: the number of
// connections, the time to send the headers and the body, the size of the
// headers and of the body (chunked bodies too). It knows nothing of printers:
// each whole request goes to the handler, which answers it at once or later,
// from any thread. Built on Boost.Beast and Boost.Asio.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One whole request, as it arrived.
struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // the request target as sent: path and query, still percent-encoded
    int version = 11;    // 10 or 11
    Headers headers;     // in the order sent; names as sent
    std::string body;    // the whole body, a chunked one decoded
    std::string peer;    // the client's address ("127.0.0.1", "::1")
    bool secure = false; // arrived over TLS

    // The first header of that name (compared without case), or null.
    const std::string *header(std::string_view name) const;
};

class EventStream;

// One answer. With `stream` set, the status and the headers go out, then the
// body is what the stream is given, until either side ends it (Server-Sent
// Events: the handler sets Content-Type: text/event-stream). `stream` is
// called on an I/O thread once the headers are written; the body goes in
// chunks (HTTP/1.0: unframed), and the connection ends with the stream.
struct Response {
    int status = 200;
    Headers headers; // Content-Length is the server's; Content-Type the handler's
    std::string body;
    std::function<void(std::shared_ptr<EventStream>)> stream;
};

// The open body of a streamed response. Thread-safe; never blocks: what is
// sent is queued and written in order. A client that does not read is cut
// off once `maxQueuedBytes` of the server's settings are waiting.
class EventStream {
public:
    virtual ~EventStream() = default;
    // False once the stream is closed (by either side); nothing is queued then.
    virtual bool send(std::string chunk) = 0;
    virtual bool closed() const = 0;
    // Ends the response.
    virtual void close() = 0;
};

// Answers one request: call exactly once, from any thread, at once or later.
using Reply = std::function<void(Response)>;

struct Settings {
    std::string address = "127.0.0.1";
    uint16_t port = 8460;        // 0: any free port
    size_t maxConnections = 256; // beyond: accepted, answered 503 and closed
    std::chrono::milliseconds headerTimeout{
        10000}; // the request line and headers, from the first byte
    std::chrono::milliseconds bodyTimeout{30000};  // the whole body, after the headers
    std::chrono::milliseconds idleTimeout{60000};  // a kept-alive connection waiting for a request
    std::chrono::milliseconds writeTimeout{30000}; // a response the client does not take
    size_t maxHeaderBytes = 16 * 1024;             // the request line and the headers together
    size_t maxTargetBytes = 8 * 1024;              // the request target (longer: 414)
    size_t maxBodyBytes = 64 * 1024;               // the body, a chunked one decoded
    size_t maxQueuedBytes = 1 << 20;               // an event stream's unsent bytes
    int threads = 2;                               // I/O threads
    // TLS: both PEM files set, or both empty for plain HTTP.
    std::string certificateFile, keyFile;
    // Sentences for the service's log: a handler or a timer function that
    // threw, an answer that could not be sent, a failed accept. Called from
    // the I/O threads; none when empty.
    std::function<void(const std::string &)> log;
};

// The answers the server gives by itself (a request it cannot read, too
// large, too slow, too many connections), made by the service so that they
// are its problem documents: status, a stable type ("body-too-large",
// "bad-request", "header-too-large", "target-too-long", "request-timeout",
// "too-many-connections", "version-not-supported", "not-implemented" (a
// transfer coding other than chunked), "expectation-failed",
// "internal-error": a handler that threw, dropped its Reply or gave headers
// that cannot be sent) and a sentence. The server adds Connection and, for
// 503, Retry-After when the maker gives none.
using ProblemMaker =
    std::function<Response(int status, const std::string &type, const std::string &detail)>;

class Server {
public:
    // Throws std::runtime_error with a sentence when the address is taken or
    // cannot be bound (no port is ever shared with another program), or the
    // certificate or key cannot be read.
    Server(Settings settings, std::function<void(Request, Reply)> handler, ProblemMaker problems);
    ~Server(); // stop()
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // The bound port (the chosen one for port 0).
    uint16_t port() const;
    // Starts the I/O threads; returns at once.
    void start();
    // Stops accepting, ends every connection and stream, joins the threads.
    void stop();
    // Runs `f` on an I/O thread after `delay` (timers for waits that end in
    // 202, heartbeats of event streams); never after stop().
    void after(std::chrono::milliseconds delay, std::function<void()> f);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace service::http
