// The certificate maker of a build without OpenSSL (the Windows builds).
#include "http/certificate.h"

#include <stdexcept>

namespace service::http {

namespace {

[[noreturn]] void noHttps() {
    throw std::runtime_error("this build of the service has no HTTPS: no certificate can be made "
                             "or read");
}

} // namespace

Certificate loopbackCertificate(const std::string &) {
    noHttps();
}

std::string certificateFingerprint(const std::string &) {
    noHttps();
}

} // namespace service::http
