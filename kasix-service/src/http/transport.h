// Inside the server: what differs by system and build. One file per backend,
// chosen by the build:
//   the listening socket's options  listen_posix.cpp, listen_win32.cpp
//   TLS                             tls_openssl.cpp, tls_none.cpp (no OpenSSL)
#pragma once

#include "http/connection.h"

#include <memory>
#include <string>

namespace service::http::detail {

// Sets the options of a listening socket, opened and not yet bound, so that
// no other socket can share its address: no SO_REUSEPORT on POSIX (where
// SO_REUSEADDR only lets a restarted service bind beside its old connections
// in TIME_WAIT), SO_EXCLUSIVEADDRUSE on Windows.
void makeExclusive(tcp::acceptor &acceptor, error_code &ec);

// Serves connections over TLS with one certificate and key.
class Tls {
public:
    virtual ~Tls() = default;
    // Takes an accepted socket: the handshake, then the connection
    // (Connection<...>::serve with the same arguments).
    virtual void serve(std::shared_ptr<Core> core, tcp::socket socket, std::string peer,
                       bool refuse) = 0;
};

// Reads the PEM certificate (chain) and key; throws std::runtime_error with a
// sentence naming the file when either cannot be read or they do not match,
// or when this build has no TLS.
std::unique_ptr<Tls> makeTls(const std::string &certificateFile, const std::string &keyFile);

} // namespace service::http::detail
