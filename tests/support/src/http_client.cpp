/*
 * Sends HTTP/1.1 requests over plain TCP or TLS and reads the answers either whole or line by line
 * as an event stream. A Link owns one connection and builds the messages. HttpClient keeps one
 * Link open between requests and replaces it when the server has closed it, while each stream()
 * gets a Link and an io_context of its own, so a long stream does not block requests. The
 * operations are asynchronous underneath, because the deadlines of tcp_stream work only for those,
 * and the caller's thread runs them.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>

namespace test_support {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Names match without regard to case and the first match wins. The pointer leads into this
// response, so it must not outlive it.
const std::string *HttpResponse::header(std::string_view name) const {
    for (const auto &[n, v] : headers) {
        if (beast::iequals(n, name)) {
            return &v;
        }
    }
    return nullptr;
}

namespace {

// Runs one asynchronous operation to its end: the deadlines are the
// tcp_stream's (an expired one closes the connection).
template <class Start>
error_code runOne(net::io_context &ioc, Start start) {
    error_code result = net::error::would_block;
    start([&result](error_code ec, auto &&...) { result = ec; });
    // An io_context that has run out of work stays stopped, and run() would return at once without
    // the restart. Since run() returns only when the work is done, the handler's reference to the
    // local result stays valid.
    ioc.restart();
    ioc.run();
    return result;
}

std::string fingerprintOf(SSL *ssl) {
    // This call hands over a reference of its own, which is why X509_free() follows once the
    // digest is taken.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) {
        return "";
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    X509_free(cert);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Two upper-case digits per byte with colons between: the byte 0xAB gives "AB", and the 32
    // bytes of SHA-256 make 95 characters.
    for (unsigned int i = 0; i < n; ++i) {
        out += i > 0 ? ":" : "";
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// A repeated field, such as Set-Cookie, stays as separate pairs.
HttpHeaders headersOf(const bhttp::fields &fields) {
    HttpHeaders out;
    for (const auto &f : fields) {
        out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    return out;
}

// One connection, plain or TLS.
struct Link {
    Link(net::io_context &ioc, ssl::context &ctx, HttpOptions options, std::string host,
         uint16_t port)
        : ioc(ioc), ctx(ctx), options(std::move(options)), host(std::move(host)), port(port) {}

    net::io_context &ioc;
    ssl::context &ctx;
    HttpOptions options;
    std::string host;
    uint16_t port;
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    // Holds bytes read past the end of one message, which belong to the next on the same
    // connection. close() therefore empties it.
    beast::flat_buffer buffer;
    // Not cleared by close(), so the certificate can still be asked for after the server has ended
    // the connection.
    std::string fingerprint;

    bool open() const { return plain || secure; }
    beast::tcp_stream &lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
    template <class F>
    auto with(F f) {
        // Both calls are compiled, whichever stream is in use, so the callable has to accept
        // either type and give matching results.
        return secure ? f(*secure) : f(*plain);
    }
    void close() {
        if (open()) {
            error_code ignored;
            lowest().socket().close(ignored);
        }
        plain.reset();
        secure.reset();
        buffer.clear();
    }

    error_code connect() {
        close();
        error_code ec;
        tcp::resolver resolver(ioc);
        // The name lookup is synchronous and comes before the deadline is set, so the timeout does
        // not cover it.
        const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
        if (ec) {
            return ec;
        }
        if (options.tls) {
            secure.emplace(ioc, ctx);
        } else {
            plain.emplace(ioc);
        }
        // Set once for both steps: the TCP connect and the TLS handshake share this time.
        lowest().expires_after(options.timeout);
        ec = runOne(ioc, [&](auto done) { lowest().async_connect(endpoints, std::move(done)); });
        if (ec || !secure) {
            return ec;
        }
        error_code addressError;
        net::ip::make_address(options.serverName, addressError);
        // An error here means that serverName is not an IP address. Only then is it sent as SNI,
        // which allows host names but no address literals.
        if (addressError) {
            SSL_set_tlsext_host_name(secure->native_handle(), options.serverName.c_str());
        }
        // With a CA file the handshake fails unless the chain verifies and the certificate matches
        // serverName.
        if (!options.caFile.empty()) {
            secure->set_verify_mode(ssl::verify_peer);
            secure->set_verify_callback(ssl::host_name_verification(options.serverName));
        }
        ec = runOne(ioc, [&](auto done) {
            secure->async_handshake(ssl::stream_base::client, std::move(done));
        });
        if (!ec) {
            fingerprint = fingerprintOf(secure->native_handle());
        }
        return ec;
    }

    bhttp::request<bhttp::string_body> message(const std::string &method, const std::string &target,
                                               const HttpHeaders &headers,
                                               const std::string &body) const {
        bhttp::request<bhttp::string_body> req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        for (const auto &[n, v] : headers) {
            // insert() keeps a name given twice as two fields, where set() would replace the
            // first.
            req.insert(n, v);
        }
        // Host and the length are filled in only if the caller gave none, so a test can send its
        // own, even odd, values.
        if (req.find(bhttp::field::host) == req.end()) {
            req.set(bhttp::field::host, host + ":" + std::to_string(port));
        }
        req.body() = body;
        // A POST or PUT states its length even when the body is empty. A GET without a body gets
        // no such field.
        if (req.find(bhttp::field::content_length) == req.end() &&
            req.find(bhttp::field::transfer_encoding) == req.end() &&
            (!body.empty() || method == "POST" || method == "PUT")) {
            req.content_length(body.size());
        }
        return req;
    }
};

ssl::context clientContext(const HttpOptions &options) {
    ssl::context ctx(ssl::context::tls_client);
    if (!options.caFile.empty()) {
        // Throws if the file cannot be loaded, so a bad CA path shows up when the client is built
        // and not in a response's error.
        ctx.load_verify_file(options.caFile);
    }
    return ctx;
}

} // namespace

struct HttpClient::Impl {
    // The order of the members matters: ctx is built from the options member, as the parameter has
    // been moved from by then, and link refers to ioc and ctx, which must exist before it and go
    // after it.
    Impl(std::string host, uint16_t port, HttpOptions o)
        : options(std::move(o)), ctx(clientContext(options)),
          link(ioc, ctx, options, std::move(host), port) {}
    HttpOptions options;
    net::io_context ioc;
    ssl::context ctx;
    Link link;

    // false: failed before any byte of an answer (worth a new connection).
    bool exchange(const bhttp::request<bhttp::string_body> &req, HttpResponse &out) {
        // One deadline for sending and reading together, so a slow answer has only what the
        // sending left over.
        link.lowest().expires_after(options.timeout);
        error_code ec = link.with([&](auto &s) {
            return runOne(ioc, [&](auto done) { bhttp::async_write(s, req, std::move(done)); });
        });
        if (ec) {
            out.error = "sending: " + ec.message();
            return false;
        }
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(boost::none);
        parser.header_limit(1 << 20);
        // The answer to a HEAD may name a length but carries no body. Without the skip the parser
        // would wait for bytes that never come.
        if (req.method() == bhttp::verb::head) {
            parser.skip(true);
        }
        ec = link.with([&](auto &s) {
            return runOne(ioc, [&](auto done) {
                bhttp::async_read(s, link.buffer, parser, std::move(done));
            });
        });
        if (ec) {
            out.error = "reading: " + ec.message();
            // The status is still 0 here, even if the head had arrived, so request() sees a broken
            // answer as a failure.
            return parser.got_some();
        }
        const auto &res = parser.get();
        out.status = static_cast<int>(res.result_int());
        out.headers = headersOf(res.base());
        out.body = res.body();
        if (!res.keep_alive()) {
            link.close();
        }
        return true;
    }
};

HttpClient::HttpClient(std::string host, uint16_t port, HttpOptions options)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(options))) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::request(const std::string &method, const std::string &target,
                                 const HttpHeaders &headers, const std::string &body) {
    Impl &i = *impl_;
    const auto req = i.link.message(method, target, headers, body);
    // A second pass comes only after a reused connection failed without an answer. It starts with
    // the link closed and so connects anew, and whatever comes of that is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpResponse out;
        const bool reused = i.link.open();
        if (!reused) {
            if (const error_code ec = i.link.connect()) {
                out.error = "connecting: " + ec.message();
                i.link.close();
                return out;
            }
        }
        const bool answered = i.exchange(req, out);
        if (out.status != 0) {
            return out;
        }
        i.link.close();
        // A kept connection the server had closed meanwhile: once more on a new one.
        if (answered || !reused) {
            return out;
        }
    }
    return {};
}

std::string HttpClient::peerFingerprint() const {
    return impl_->link.fingerprint;
}

namespace {

// Reads a response body piece by piece and hands out its lines. A read may outlast the readLine()
// that started it, so its target buffer and parser are members and not locals.
class LineStream final : public HttpClient::Stream {
public:
    LineStream(const HttpOptions &options, std::string host, uint16_t port)
        : ctx_(clientContext(options)), link_(ioc_, ctx_, options, std::move(host), port) {}

    bool open(const std::string &target, const HttpHeaders &headers, std::string &error) {
        if (const error_code ec = link_.connect()) {
            error = "connecting: " + ec.message();
            return false;
        }
        HttpHeaders h = headers;
        h.emplace_back("Accept", "text/event-stream");
        const auto req = link_.message("GET", target, h, "");
        link_.lowest().expires_after(link_.options.timeout);
        error_code ec = link_.with([&](auto &s) {
            return runOne(ioc_, [&](auto done) { bhttp::async_write(s, req, std::move(done)); });
        });
        if (!ec) {
            parser_.body_limit(boost::none);
            ec = link_.with([&](auto &s) {
                return runOne(ioc_, [&](auto done) {
                    bhttp::async_read_header(s, link_.buffer, parser_, std::move(done));
                });
            });
        }
        if (ec) {
            error = "reading the head: " + ec.message();
            return false;
        }
        // An event stream may be silent for long, so the connection's deadline ends with the head.
        // From here the wait given to readLine() is the limit.
        link_.lowest().expires_never();
        head_.status = static_cast<int>(parser_.get().result_int());
        head_.headers = headersOf(parser_.get().base());
        chunked_ = parser_.chunked();
        // A response without a body is complete with its head, which counts as a clean end. The
        // status is not judged: a 404 also opens a stream.
        ended_ = parser_.is_done();
        clean_ = ended_;
        return true;
    }

    const HttpResponse &head() const override { return head_; }

    std::optional<std::string> readLine(std::chrono::milliseconds wait) override {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Looked for before ended_ is checked, so full lines that came in ahead of the end are
            // still handed out.
            const size_t end = text_.find('\n');
            if (end != std::string::npos) {
                std::string line = text_.substr(0, end);
                text_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            // No line means either the end or a timeout, and ended() tells which.
            if (ended_) {
                return std::nullopt;
            }
            // A read left over from a call that timed out is carried on. A second one beside it
            // would share the same buffer.
            if (!pending_) {
                startRead();
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                return std::nullopt;
            }
            if (ioc_.stopped()) {
                ioc_.restart();
            }
            ioc_.run_for(until - now);
        }
    }

    bool ended() const override { return ended_; }
    bool endedCleanly() const override { return clean_; }
    void close() override {
        link_.close();
        ended_ = true;
    }

private:
    void startRead() {
        pending_ = true;
        // The parser writes into piece_ and counts size down to the room left. After 100 bytes it
        // stands at 3996, and 4096 less 3996 gives the 100 to append.
        parser_.get().body().data = piece_.data();
        parser_.get().body().size = piece_.size();
        link_.with([&](auto &s) {
            bhttp::async_read_some(s, link_.buffer, parser_, [this](error_code ec, size_t) {
                pending_ = false;
                text_.append(piece_.data(), piece_.size() - parser_.get().body().size);
                // Says only that piece_ is full; the next read offers it again.
                if (ec == bhttp::error::need_buffer) {
                    ec = {};
                }
                if (parser_.is_done()) {
                    ended_ = true;
                    // A chunked body has an explicit last chunk, so reaching it proves that
                    // nothing was cut off. Other ends during reading are not reported as clean.
                    clean_ = chunked_;
                } else if (ec) {
                    ended_ = true;
                }
            });
            return 0;
        });
    }

    net::io_context ioc_;
    ssl::context ctx_;
    Link link_;
    bhttp::response_parser<bhttp::buffer_body> parser_;
    std::array<char, 4096> piece_{};
    HttpResponse head_;
    std::string text_;
    bool pending_ = false, ended_ = false, clean_ = false, chunked_ = false;
};

} // namespace

std::unique_ptr<HttpClient::Stream>
HttpClient::stream(const std::string &target, const HttpHeaders &headers, std::string *error) {
    // Takes the client's options, host and port but not its connection, so requests can go on
    // while the stream is open.
    auto s = std::make_unique<LineStream>(impl_->options, impl_->link.host, impl_->link.port);
    std::string why;
    if (!s->open(target, headers, why)) {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    }
    return s;
}

} // namespace test_support
