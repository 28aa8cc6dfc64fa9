// The service's own certificate for HTTPS on loopback, made once and kept:
// web POS pages served over HTTPS may call the service only over HTTPS, and a
// shop has no certificate of its own for "localhost".
#pragma once

#include <string>

namespace service::http {

struct Certificate {
    std::string certificateFile; // PEM
    std::string keyFile;         // PEM, readable by the owner only (mode 0600)
    std::string fingerprint; // SHA-256 of the certificate, "AB:CD:...", for the page and the log
    bool made = false;       // made by this call (false: the kept ones)
};

// A self-signed certificate and its key for localhost, 127.0.0.1 and ::1 in
// `folder` (made with mode 0700 when missing): made at the first call, the
// same files at every later one, made anew only when the kept certificate
// has expired or one of the two files is missing. Throws std::runtime_error
// with a sentence when the folder cannot be made or written, when the kept
// files cannot be read or do not belong together (delete both to have new
// ones made), or in a build without HTTPS.
Certificate loopbackCertificate(const std::string &folder);

// The SHA-256 fingerprint of the first certificate in a PEM file; throws
// std::runtime_error with a sentence naming the file.
std::string certificateFingerprint(const std::string &certificateFile);

} // namespace service::http
