// TLS in a build without OpenSSL (the Windows builds): a configured
// certificate is refused when the server is made, with a sentence.
#include "http/transport.h"

#include <stdexcept>

namespace service::http::detail {

std::unique_ptr<Tls> makeTls(const std::string &certificateFile, const std::string &) {
    throw std::runtime_error("this build of the service has no HTTPS: the certificate \"" +
                             certificateFile +
                             "\" cannot be used; remove the certificate and key from the "
                             "configuration to serve plain HTTP on loopback");
}

} // namespace service::http::detail
