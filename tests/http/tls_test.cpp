// HTTPS: the loopback certificate made once and kept, and the server over
// TLS against the test's client (OpenSSL, the certificate checked against
// the names) and against curl.
#include "test_server.h"

#include "http/certificate.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace http_test;
using namespace std::chrono_literals;
using test_support::HttpClient;
using test_support::TempDir;

namespace fs = std::filesystem;

namespace {

// Checks the kept loopback certificate and the HTTPS server against outside witnesses: the openssl
// tool, curl and the test's own client. The certificate tests call loopbackCertificate on folders
// inside a TempDir and compare its answer with what lies on disk. The Https fixture makes a
// certificate, starts a TestServer with it and gives the same file to the clients as their CA, so
// a request passes the handshake and the name check before the handler echoes it. The certificate
// has to be made before the settings can name its files.
mode_t modeOf(const fs::path &p) {
    // Zeroed, so a path that stat cannot find gives mode 0, which equals neither 0600 nor 0700 and
    // fails the expectation although the return value is ignored.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type bits: a regular file's 0100600 compares as 0600.
    return st.st_mode & 0777;
}

// What `openssl x509 -fingerprint -sha256` says of the file.
std::string opensslFingerprint(const TempDir &dir, const std::string &file) {
    const std::string out = (dir / "fingerprint.txt").string();
    test_support::runToExit(
        {.args = {"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", file},
         .out = out});
    const std::string text = test_support::readFile(out);
    // The tool prints a label, '=', the hex pairs and a newline; only the part between '=' and the
    // newline is kept. Output without '=' gives "", which cannot equal a real fingerprint.
    const size_t eq = text.find('=');
    return eq == std::string::npos ? "" : text.substr(eq + 1, text.find('\n') - eq - 1);
}

} // namespace

TEST(Certificate, MadeAtTheFirstStartAndKeptAfter) {
    TempDir dir("http-cert");
    const std::string folder = (dir / "tls").string();
    const Certificate first = loopbackCertificate(folder);
    EXPECT_TRUE(first.made);
    EXPECT_EQ(modeOf(first.keyFile), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // 32 bytes of SHA-256 as two hex digits and a colon each, less the last colon: 95 characters.
    EXPECT_EQ(first.fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(first.fingerprint, opensslFingerprint(dir, first.certificateFile));
    EXPECT_EQ(certificateFingerprint(first.certificateFile), first.fingerprint);

    // The same folder again has to yield the pair already there; a new one would break every
    // client that was told to trust the first.
    const Certificate again = loopbackCertificate(folder);
    EXPECT_FALSE(again.made);
    EXPECT_EQ(again.fingerprint, first.fingerprint);
    EXPECT_EQ(again.keyFile, first.keyFile);

    // The names it is for.
    const std::string text = (dir / "text.txt").string();
    test_support::runToExit({.args = {"/usr/bin/openssl", "x509", "-noout", "-ext",
                                      "subjectAltName", "-in", first.certificateFile},
                             .out = text});
    const std::string names = test_support::readFile(text);
    EXPECT_NE(names.find("DNS:localhost"), std::string::npos) << names;
    EXPECT_NE(names.find("IP Address:127.0.0.1"), std::string::npos) << names;
    // openssl writes the IPv6 loopback ::1 with all eight groups.
    EXPECT_NE(names.find("IP Address:0:0:0:0:0:0:0:1"), std::string::npos) << names;

    // One of the two gone: a new pair.
    fs::remove(first.certificateFile);
    // The key is still in the folder here, so this shows that a lone half is not completed but
    // replaced.
    const Certificate remade = loopbackCertificate(folder);
    EXPECT_TRUE(remade.made);
    EXPECT_NE(remade.fingerprint, first.fingerprint);
}

TEST(Certificate, KeptFilesThatDoNotFitAreRefusedWithASentence) {
    TempDir dir("http-cert");
    const Certificate a = loopbackCertificate((dir / "a").string());
    const Certificate b = loopbackCertificate((dir / "b").string());
    // Both files of "a" are still present and each is well formed; they just do not belong
    // together, so this is not the remake case.
    fs::copy_file(b.keyFile, a.keyFile, fs::copy_options::overwrite_existing);
    try {
        loopbackCertificate((dir / "a").string());
        // FAIL() records the failure and returns from the test, so it never reaches the catch
        // below.
        FAIL() << "a key of another certificate was taken";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(a.keyFile), std::string::npos) << e.what();
    }
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // next call reads the finished text.
    std::ofstream(b.certificateFile) << "not a certificate\n";
    EXPECT_THROW(loopbackCertificate((dir / "b").string()), std::runtime_error);
    EXPECT_THROW(certificateFingerprint((dir / "missing.crt").string()), std::runtime_error);
    // The server refuses a certificate with a key that is not its own.
    Settings s = quickSettings();
    // The files of "a" still hold its own certificate beside the key copied from "b".
    s.certificateFile = a.certificateFile;
    s.keyFile = a.keyFile;
    try {
        // The constructor itself has to throw; start() is not called.
        Server server(s, echo, problemDocument);
        FAIL() << "a server started with a key that does not fit";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(a.keyFile), std::string::npos) << e.what();
    }
}

class Https : public ::testing::Test {
protected:
    void SetUp() override {
        cert = loopbackCertificate((dir / "tls").string());
        Settings s = quickSettings();
        s.certificateFile = cert.certificateFile;
        s.keyFile = cert.keyFile;
        server = std::make_unique<TestServer>(s, [this](Request r, Reply reply) {
            secure = r.secure;
            echo(std::move(r), std::move(reply));
        });
    }
    // The name is what the client checks the certificate against, apart from the address it
    // connects to.
    test_support::HttpOptions tls(const std::string &name) {
        test_support::HttpOptions o;
        o.tls = true;
        o.caFile = cert.certificateFile;
        o.serverName = name;
        return o;
    }

    TempDir dir{"https"};
    Certificate cert;
    std::atomic<bool> secure{false};
    // Declared last and so destroyed first: its handler writes to secure through this, and the
    // certificate files live in dir.
    std::unique_ptr<TestServer> server;
};

TEST_F(Https, ATlsClientTrustingTheCertificateIsServedByNameAndAddress) {
    for (const char *name : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(name);
        HttpClient c("127.0.0.1", server->port(), tls(name));
        for (int i = 0; i < 2; ++i) { // kept alive
            const auto a = c.post("/s", "over tls");
            ASSERT_EQ(a.status, 200) << a.error;
            EXPECT_EQ(a.body, "POST /s\nover tls");
        }
        EXPECT_TRUE(secure);
        EXPECT_EQ(c.peerFingerprint(), cert.fingerprint);
    }
    // A name the certificate is not for fails the client's check.
    HttpClient wrong("127.0.0.1", server->port(), tls("kasix.example"));
    // Status 0 means that no HTTP answer came back at all.
    EXPECT_EQ(wrong.get("/").status, 0);
}

TEST_F(Https, CurlTrustsTheMadeCertificate) {
    const std::string out = (dir / "curl.txt").string();
    // -d makes the request a POST. Errors go to the same file as the body, so a failure shows up
    // in the message, and the exact comparison below also proves that curl complained of nothing.
    const int code = test_support::runToExit(
        {.args = {"/usr/bin/curl", "-sS", "--max-time", "20", "--cacert", cert.certificateFile,
                  "-d", "from curl",
                  "https://localhost:" + std::to_string(server->port()) + "/curl"},
         .out = out,
         .err = out});
    EXPECT_EQ(code, 0) << test_support::readFile(out);
    EXPECT_EQ(test_support::readFile(out), "POST /curl\nfrom curl");
}

TEST_F(Https, PlainHttpOrGarbageOnTheTlsPortIsClosedAndServingGoesOn) {
    for (const std::string &bytes :
         {std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), std::string(3000, '\x16')}) {
        test_support::RawConnection raw(server->port());
        raw.send(bytes);
        EXPECT_TRUE(raw.endsWithin(10s));
    }
    // A fresh client after both bad connections shows that neither took the listener down.
    HttpClient c("127.0.0.1", server->port(), tls("localhost"));
    EXPECT_EQ(c.get("/after").status, 200);
}

TEST_F(Https, EventStreamsGoOverTls) {
    // The fixture's server only echoes; this test needs a handler that streams, so it starts its
    // own with the same certificate.
    server.reset();
    Settings s = quickSettings();
    s.certificateFile = cert.certificateFile;
    s.keyFile = cert.keyFile;
    TestServer srv(s, [&](Request, Reply reply) {
        Response r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.stream = [&](std::shared_ptr<EventStream> es) {
            es->send("data: one\n\n");
            es->send("data: two\n\n");
            es->close();
        };
        reply(std::move(r));
    });
    HttpClient c("127.0.0.1", srv.port(), tls("localhost"));
    auto events = c.stream("/events");
    ASSERT_NE(events, nullptr);
    std::vector<std::string> lines;
    // The loop tests the optional and not the text, so the blank line that ends each event is
    // collected instead of stopping the loop.
    while (auto line = events->readLine(10s)) {
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"data: one", "", "data: two", ""}));
    // Tells a proper end of the stream from a timeout or a cut connection, which would also end
    // the loop.
    EXPECT_TRUE(events->endedCleanly());
}
