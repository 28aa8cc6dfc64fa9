// TLS with OpenSSL through Boost.Asio's SSL stream: one context for the
// configured certificate and key, the handshake under the headers' deadline,
// close_notify at the end of a connection.
#include "http/transport.h"

#include <boost/asio/ssl.hpp>

#include <stdexcept>

namespace service::http::detail {

namespace ssl = net::ssl;
using TlsStream = ssl::stream<tcp::socket>;

// The TLS side of the traits: the TCP socket lies beneath the stream, and both the handshake and
// the shutdown take round trips, so done() comes later.
template <>
struct StreamTraits<TlsStream> {
    static constexpr bool secure = true;
    static tcp::socket &socket(TlsStream &s) { return s.next_layer(); }
    template <class H>
    static void handshake(TlsStream &s, H done) {
        s.async_handshake(ssl::stream_base::server, std::move(done));
    }
    template <class H>
    static void shutdown(TlsStream &s, H done) {
        // The error is dropped: many clients close without a close_notify of their own, and the
        // connection ends either way.
        s.async_shutdown([done = std::move(done)](error_code) mutable { done(); });
    }
};

namespace {

class OpenSslTls final : public Tls {
public:
    // The certificate is loaded before the key, because OpenSSL compares a key with the
    // certificate already in the context. That is why a failed key load can also mean a key that
    // does not match.
    OpenSslTls(const std::string &certificateFile, const std::string &keyFile) {
        // With these versions ruled out, TLS 1.2 is the oldest a client can use.
        context_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        error_code ec;
        context_.use_certificate_chain_file(certificateFile, ec);
        if (ec) {
            throw std::runtime_error("the certificate \"" + certificateFile +
                                     "\" cannot be read as PEM: " + ec.message());
        }
        context_.use_private_key_file(keyFile, ssl::context::pem, ec);
        if (ec) {
            throw std::runtime_error("the key \"" + keyFile +
                                     "\" cannot be read as PEM or does not belong to the "
                                     "certificate \"" +
                                     certificateFile + "\": " + ec.message());
        }
        // Asks once more, for the finished pair; 1 is the only answer that means a match.
        if (SSL_CTX_check_private_key(context_.native_handle()) != 1) {
            throw std::runtime_error("the key \"" + keyFile +
                                     "\" does not belong to the certificate \"" + certificateFile +
                                     "\"");
        }
    }

    // The connections use this object's context, which cannot be copied, so the object has to
    // outlive them.
    void serve(std::shared_ptr<Core> core, tcp::socket socket, std::string peer,
               bool refuse) override {
        Connection<TlsStream>::serve(std::move(core), std::move(socket), std::move(peer), refuse,
                                     context_);
    }

private:
    ssl::context context_{ssl::context::tls_server};
};

} // namespace

// Whatever the constructor throws passes through to whoever makes the server.
std::unique_ptr<Tls> makeTls(const std::string &certificateFile, const std::string &keyFile) {
    return std::make_unique<OpenSslTls>(certificateFile, keyFile);
}

} // namespace service::http::detail
