// A small synchronous HTTP/1.1 client for tests and benchmarks (on
// Boost.Beast): plain or TLS, one kept-alive connection per client, a
// deadline on every exchange, and event streams read line by line.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0; // 0: no answer (see error)
    HttpHeaders headers;
    std::string body;
    std::string error; // why there is no answer
    // The first header of that name (without case), or null.
    const std::string *header(std::string_view name) const;
};

struct HttpOptions {
    bool tls = false;
    // TLS: the certificate to trust (a self-signed server's own); the
    // server's name or address is checked against it. Empty: no check.
    std::string caFile;
    std::string serverName = "localhost";     // TLS: sent (SNI) and checked
    std::chrono::milliseconds timeout{60000}; // one exchange, connecting included
};

class HttpClient {
public:
    HttpClient(std::string host, uint16_t port, HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // One request on the kept connection (a new one when the server closed
    // it). Host and, with a body, Content-Length are added when missing.
    HttpResponse request(const std::string &method, const std::string &target,
                         const HttpHeaders &headers = {}, const std::string &body = "");
    HttpResponse get(const std::string &target, const HttpHeaders &headers = {}) {
        return request("GET", target, headers);
    }
    HttpResponse post(const std::string &target, const std::string &body,
                      const HttpHeaders &headers = {}) {
        return request("POST", target, headers, body);
    }
    // The SHA-256 fingerprint ("AB:CD:...") of the certificate the server
    // showed on the last TLS connection.
    std::string peerFingerprint() const;

    // A streamed answer (Server-Sent Events) on a connection of its own.
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual const HttpResponse &head() const = 0; // status and headers
        // The next line of the body (without its end), waiting at most
        // `wait`; null when the wait passed (the stream stays usable) or the
        // stream ended (see ended()).
        virtual std::optional<std::string> readLine(std::chrono::milliseconds wait) = 0;
        // The server ended the body (last chunk) or the connection.
        virtual bool ended() const = 0;
        // The server ended it with the last chunk (not by cutting it off).
        virtual bool endedCleanly() const = 0;
        virtual void close() = 0;
    };
    // Sends a GET (Accept: text/event-stream) and reads the head; null with
    // the error in `error` when no head came within the timeout.
    std::unique_ptr<Stream> stream(const std::string &target, const HttpHeaders &headers = {},
                                   std::string *error = nullptr);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace test_support
