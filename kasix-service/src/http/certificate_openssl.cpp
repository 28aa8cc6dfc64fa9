// The loopback certificate with OpenSSL on POSIX: an EC P-256 key and an
// X.509 v3 certificate signed by it, written to temporary files (the key's
// made with mode 0600 before a byte goes in) and renamed into place.
#include "http/certificate.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace service::http {

namespace {

namespace fs = std::filesystem;

constexpr const char *kCertificateName = "kasix-service.crt";
constexpr const char *kKeyName = "kasix-service.key";
constexpr long kValidDays = 825;

// The free function is part of the type, so these pointers store no deleter; unique_ptr does not
// call it for null.
template <class T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// The result of fclose is dropped here, so writeFile() flushes and syncs before it closes.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void failWith(const std::string &sentence) {
    throw std::runtime_error(sentence);
}

File openRead(const std::string &path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        failWith("the file \"" + path + "\" cannot be read: " + std::strerror(errno));
    }
    return f;
}

Cert readCertificate(const std::string &path) {
    File f = openRead(path);
    // Takes the first certificate in the file. An unopenable file has already failed in openRead()
    // with the system's reason, so null here means the content is wrong.
    Cert c(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
    if (!c) {
        failWith("the file \"" + path + "\" holds no PEM certificate");
    }
    return c;
}

Key readKey(const std::string &path) {
    File f = openRead(path);
    // No pass phrase is supplied: make() writes the key unencrypted.
    Key k(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
    if (!k) {
        failWith("the file \"" + path + "\" holds no PEM private key");
    }
    return k;
}

// The digest is taken over the certificate's DER encoding, so the layout of the PEM text does not
// change it. SHA-256 gives 32 bytes, hence 64 hex digits and 31 colons.
std::string fingerprintOf(X509 *c) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(c, EVP_sha256(), md, &n) != 1) {
        failWith("the certificate's SHA-256 fingerprint cannot be computed");
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        if (i > 0) {
            out += ':';
        }
        // High half first: the byte 0xAB becomes "AB".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

void addExtension(X509 *c, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject, as it signs itself. The context lets "hash" find
    // the public key, so the key must be set before that extension is added.
    X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
    Ext e(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy at the end of the list, so e still frees its own.
    if (!e || X509_add_ext(c, e.get(), -1) != 1) {
        failWith("the certificate's extensions cannot be made");
    }
}

Cert makeCertificate(EVP_PKEY *key) {
    Cert c(X509_new());
    // Versions count from 0, so 2 means X.509 v3, which extensions require.
    if (!c || X509_set_version(c.get(), 2) != 1) {
        failWith("a certificate cannot be made");
    }
    // A random positive serial number of 127 bits.
    Bignum serial(BN_new());
    // The number is written straight into the serial field the certificate owns, so only the
    // BIGNUM has to be freed.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c.get()))) {
        failWith("a certificate's serial number cannot be made");
    }
    // An hour back, for clocks a little behind.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    // Counted from now, not from the start of validity: 825 days are 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(c.get()), kValidDays * 24 * 3600);
    // Points into the certificate, which keeps ownership; the entries added below change it
    // directly.
    X509_NAME *name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("kasix-service"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    // Same name as the subject, as a self-signed certificate needs.
    X509_set_issuer_name(c.get(), name);
    X509_set_pubkey(c.get(), key);
    // Browsers match the host against these names, not against CN. The last entry is "IP:"
    // followed by the address ::1.
    addExtension(c.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(c.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(c.get(), NID_ext_key_usage, "serverAuth");
    addExtension(c.get(), NID_subject_key_identifier, "hash");
    // Must come last, because the signature covers every field and extension set above. The call
    // returns the signature's size, or 0 on failure.
    if (X509_sign(c.get(), key, EVP_sha256()) == 0) {
        failWith("the certificate cannot be signed");
    }
    return c;
}

// Writes through a new file of that mode and renames it into place.
template <class Write>
void writeFile(const fs::path &path, mode_t mode, Write write) {
    // In the same folder as the target, so the rename stays on one file system and readers see
    // either the old file or the whole new one.
    const std::string temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    // With O_EXCL the open succeeds only if it creates the file, so nothing is written into a file
    // or link already there. That is why a leftover from an interrupted run is unlinked first.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        failWith("the file \"" + temporary + "\" cannot be made: " + std::strerror(errno));
    }
    ::fchmod(fd, mode); // whatever the umask
    // From here the FILE owns fd and closes it; only when fdopen fails is fd closed by hand.
    File f(::fdopen(fd, "wb"));
    if (!f) {
        ::close(fd);
        failWith("the file \"" + temporary + "\" cannot be written");
    }
    // The order matters: the data goes from the C buffer to the kernel, then to the disk, before
    // the rename makes it visible. The first failure skips the rest.
    const bool ok = write(f.get()) == 1 && std::fflush(f.get()) == 0 && ::fsync(fd) == 0;
    f.reset();
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        failWith("the file \"" + path.string() + "\" cannot be written: " + std::strerror(errno));
    }
}

Certificate make(const fs::path &certificateFile, const fs::path &keyFile) {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        failWith("a key for the certificate cannot be made");
    }
    Cert cert = makeCertificate(key.get());
    // No cipher is given, so the key is stored in the clear and the file mode alone keeps other
    // users out.
    writeFile(keyFile, 0600, [&](FILE *f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    // Written after the key: if a first run stops between the two, the certificate is missing and
    // the next call makes both again.
    writeFile(certificateFile, 0644, [&](FILE *f) { return PEM_write_X509(f, cert.get()); });
    return {certificateFile.string(), keyFile.string(), fingerprintOf(cert.get()), true};
}

} // namespace

Certificate loopbackCertificate(const std::string &folder) {
    const fs::path dir(folder);
    std::error_code ec;
    // An existing folder keeps its permissions; only one made here is narrowed to its owner.
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            failWith("the folder \"" + folder +
                     "\" for the certificate cannot be made: " + ec.message());
        }
        fs::permissions(dir, fs::perms::owner_all, ec);
    }
    const fs::path certificateFile = dir / kCertificateName;
    const fs::path keyFile = dir / kKeyName;
    // One file without the other is of no use, so both are replaced.
    if (!fs::exists(certificateFile, ec) || !fs::exists(keyFile, ec)) {
        return make(certificateFile, keyFile);
    }
    Cert cert = readCertificate(certificateFile.string());
    Key key = readKey(keyFile.string());
    // Checked before the expiry, so a pair that does not match is reported even when the
    // certificate has run out.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        failWith("the key \"" + keyFile.string() + "\" does not belong to the certificate \"" +
                 certificateFile.string() + "\": delete both to have new ones made");
    }
    // The comparison is negative for a time that has passed and 0 when the date cannot be read;
    // both lead to a new pair.
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) {
        return make(certificateFile, keyFile);
    }
    return {certificateFile.string(), keyFile.string(), fingerprintOf(cert.get()), false};
}

// Needs no key file and checks no expiry.
std::string certificateFingerprint(const std::string &certificateFile) {
    Cert cert = readCertificate(certificateFile);
    return fingerprintOf(cert.get());
}

} // namespace service::http
