// The HTTP server against real clients on a loopback port: the test's own
// HTTP client, and raw sockets that send what a broken or hostile client
// sends (slowly, too much, half-closed, pipelined, not reading).
#include "test_server.h"

#include "support/http_client.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace http_test;
using namespace std::chrono_literals;
using test_support::HttpClient;
using test_support::RawAnswer;
using test_support::RawConnection;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a macro and Clang through __has_feature. The second test has
// its own nested #if because a preprocessor without __has_feature could not parse the call, even
// behind a defined() check on the same line.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A wait that only a hang reaches.
constexpr auto kHang = 10s;

// Collects the requests a handler saw, for the test thread to wait on.
class Seen {
public:
    // Runs on whatever thread calls the handler. It stores a copy, so the handler can still move
    // its own Request into a reply or a worker afterwards.
    void add(const Request &r) {
        std::lock_guard lock(m_);
        requests_.push_back(r);
        cv_.notify_all();
    }
    // False means the time ran out with fewer than n requests. The count is tested before sleeping
    // and with >=, so requests that came earlier, or more of them than n, also satisfy the wait.
    bool waitFor(size_t n, std::chrono::milliseconds wait = kHang) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, wait, [&] { return requests_.size() >= n; });
    }
    // Returns a copy taken under the lock, so the test can index and keep it while handlers go on
    // adding.
    std::vector<Request> all() {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    // Guards requests_. add() changes the vector under it, and waitFor() gives it up while it
    // sleeps, without which add() could never get in.
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
};

// A new client is answered 200 within a few seconds.
bool servedSoon(uint16_t port) {
    // At most 50 tries with 100 ms after each failed one, so about 5 s of sleeping plus the time
    // the requests take. The retries are needed because a place freed by a client that left is not
    // free at the same instant.
    for (int i = 0; i < 50; ++i) {
        // A fresh client for each try, so that a refused or closed connection from the try before
        // has no part in the next.
        HttpClient c("127.0.0.1", port);
        if (c.get("/").status == 200) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

} // namespace

// ---- ordinary exchanges --------------------------------------------------

TEST(Exchange, TheHandlerGetsTheWholeRequestAndItsAnswerGoesBack) {
    // Declared before the server because the handler holds it by reference: locals are destroyed
    // in reverse order, so the server goes first. The other tests order their shared state in the
    // same way.
    Seen seen;
    TestServer srv(quickSettings(), [&](Request r, Reply reply) {
        seen.add(r);
        Response out;
        out.status = 201;
        // The Content-Length is wrong on purpose. The body is "made " (5 bytes) and {"a":1} (7
        // bytes), so the client must see 12, not 999.
        out.headers = {{"Content-Type", "text/plain"}, {"X-Order", "1"}, {"Content-Length", "999"}};
        out.body = "made " + r.body;
        reply(std::move(out));
    });
    HttpClient c("127.0.0.1", srv.port());
    // The target holds an escaped space and a query, and is expected in the handler exactly as
    // sent: neither decoded nor split.
    const auto a = c.request("POST", "/printers/p1/receipts?wait=5%20s",
                             {{"Idempotency-Key", "sale-1"}, {"x-lower", "b"}}, "{\"a\":1}");
    ASSERT_EQ(a.status, 201) << a.error;
    EXPECT_EQ(a.body, "made {\"a\":1}");
    ASSERT_NE(a.header("content-length"), nullptr);
    EXPECT_EQ(*a.header("content-length"), "12"); // the server's, not the handler's
    EXPECT_EQ(*a.header("X-Order"), "1");

    // The handler records the request before it replies, so after the answer this returns at once.
    // The assertion protects the index 0 on the next line.
    ASSERT_TRUE(seen.waitFor(1));
    const Request r = seen.all()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/printers/p1/receipts?wait=5%20s");
    EXPECT_EQ(r.version, 11);
    EXPECT_EQ(r.peer, "127.0.0.1");
    EXPECT_FALSE(r.secure);
    // Names are looked up without regard to case: the header was sent as Idempotency-Key and is
    // found in capitals and in small letters. An absent one gives a null pointer, so the pointer
    // is checked before it is read.
    ASSERT_NE(r.header("IDEMPOTENCY-KEY"), nullptr);
    EXPECT_EQ(*r.header("idempotency-key"), "sale-1");
    EXPECT_EQ(r.header("absent"), nullptr);
    // In the order sent, names as sent.
    std::vector<std::string> names;
    for (const auto &h : r.headers) {
        names.push_back(h.first);
    }
    // Only the two headers given by the test are compared, by looking for one directly after the
    // other, so headers the client adds before or after them do not matter.
    const auto key = std::find(names.begin(), names.end(), "Idempotency-Key");
    ASSERT_NE(key, names.end());
    ASSERT_NE(key + 1, names.end());
    EXPECT_EQ(*(key + 1), "x-lower");
}

// The handler returns at once and leaves its Reply with a thread that answers 300 ms later, so the
// server must keep the request open after the handler's return.
TEST(Exchange, AnswersMayComeLaterFromAnyThread) {
    std::vector<std::thread> workers;
    std::mutex m;
    TestServer srv(quickSettings(), [&](Request r, Reply reply) {
        // Handler calls may come from different threads of the server, and emplace_back may move
        // the vector's elements, so additions are serialised.
        std::lock_guard lock(m);
        workers.emplace_back([r = std::move(r), reply = std::move(reply)] {
            std::this_thread::sleep_for(300ms);
            Response out;
            out.body = "late " + r.target;
            reply(out);
            // A Reply counts once. If this second answer were written to the connection, it could
            // turn up as the answer to the client's next request, which is why the loop below
            // makes two requests with one client and checks both bodies.
            reply(Response{500, {}, "second answer", {}}); // ignored
        });
    });
    HttpClient c("127.0.0.1", srv.port());
    for (int i = 0; i < 2; ++i) {
        const auto a = c.get("/x" + std::to_string(i));
        ASSERT_EQ(a.status, 200) << a.error;
        EXPECT_EQ(a.body, "late /x" + std::to_string(i));
    }
    // The threads must be joined before the vector is destroyed, since destroying a joinable
    // std::thread ends the process.
    for (auto &t : workers) {
        t.join();
    }
}

// A handler that fails in any way gives the client a 500 problem, never a
// hang or a crash, and the server serves on.
TEST(Exchange, AHandlerThatFailsGivesA500Problem) {
    // The target selects the handler's failure, and why completes the message shown when an
    // expectation fails.
    struct Case {
        const char *target;
        const char *why;
    };
    const Case cases[] = {
        {"/throw", "throws"},
        {"/drop", "drops its Reply"},
        {"/bad-header", "gives a header value with a line break"},
        {"/bad-name", "gives a header name with a space"},
        {"/bad-status", "gives status 99"},
    };
    TestServer srv(quickSettings(), [](Request r, Reply reply) {
        if (r.target == "/throw") {
            throw std::runtime_error("boom");
        }
        // Returning destroys the Reply without a call. That has to count as a failure, or the
        // client would wait for an answer nobody can give any more.
        if (r.target == "/drop") {
            return;
        }
        Response out;
        if (r.target == "/bad-header") {
            // Written out unchanged, this value would end its own line and start a second header.
            // The check for Set-Cookie in the loop below shows that no such header reaches the
            // client.
            out.headers = {{"X-Split", "a\r\nSet-Cookie: stolen=1"}};
        } else if (r.target == "/bad-name") {
            out.headers = {{"X Bad", "v"}};
        } else if (r.target == "/bad-status") {
            // Status codes have three digits, so 99 lies just under the lowest.
            out.status = 99;
        }
        reply(std::move(out));
    });
    HttpClient c("127.0.0.1", srv.port());
    for (const Case &k : cases) {
        const auto a = c.get(k.target);
        EXPECT_EQ(a.status, 500) << k.why << ": " << a.error;
        EXPECT_EQ(problemType(a.body), "internal-error") << k.why;
        EXPECT_EQ(a.header("Set-Cookie"), nullptr) << k.why;
        // /fine matches none of the branches and gets a default Response. The same client asks for
        // it after each failure, so a failed request must not spoil the requests that follow.
        EXPECT_EQ(c.get("/fine").status, 200) << "after a handler that " << k.why;
    }
    const auto log = srv.log();
    // The client sees only a general problem. The exception's own text has to be found in the log.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.find("boom") != std::string::npos;
    }));
}

// Sends a HEAD and a GET in one write and reads the answers as plain bytes, because a client that
// knows about HEAD would hide a body sent by mistake.
TEST(Exchange, HeadAnswersCarryTheLengthAndNoBody) {
    TestServer srv;
    RawConnection raw(srv.port());
    ASSERT_TRUE(raw.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET /g HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A HEAD answer is only a head: the next bytes are the next answer.
    const std::string expected = "GET /g\n";
    std::string both = raw.readSome(2s, 100000);
    // The two answers may arrive in several pieces. Reading goes on until the GET's body is there,
    // or until a read brings nothing for a second, and the assertions then judge what came.
    while (both.find(expected) == std::string::npos) {
        const std::string more = raw.readSome(1s);
        if (more.empty()) {
            break;
        }
        both += more;
    }
    // The search starts at 1 to skip the status line at position 0, so it finds the start of the
    // second answer. All that stands before it belongs to the HEAD answer.
    const size_t second = both.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << both;
    const std::string head = both.substr(0, second);
    EXPECT_NE(head.find("Content-Length: 8"), std::string::npos) << head; // "HEAD /h\n"
    // The first answer ends with the blank line that closes its headers. A body would stand
    // between that line and the next status line.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
    EXPECT_EQ(both.substr(both.size() - expected.size()), expected);
}

// ---- what a client cannot do ---------------------------------------------

// Each request breaks the protocol or a limit: the server's own problem
// document with its status, and the connection ends after it.
TEST(Limits, RequestsThatBreakTheProtocolOrALimitGetTheirProblem) {
    // The bounds are small and differ, so each case can pass one while keeping within another. A
    // target of 601 bytes is over 500 but under the headers' 2000, and must give 414 rather than
    // 431.
    Settings s = quickSettings();
    s.maxBodyBytes = 1000;
    s.maxHeaderBytes = 2000;
    s.maxTargetBytes = 500;
    TestServer srv(s);
    const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The size c8 is 200 in hex, so five chunks make exactly 1000 bytes, the bound itself. The
    // one-byte chunk added after the loop brings the body to 1001, which shows that the chunks are
    // summed and not judged one by one.
    std::string overChunked = chunked;
    for (int i = 0; i < 5; ++i) {
        overChunked += "c8\r\n" + std::string(200, 'a') + "\r\n"; // 1000 bytes: still within
    }
    overChunked += "1\r\nb\r\n0\r\n\r\n";
    struct Case {
        const char *name;
        std::string bytes;
        int status;
        const char *type;
    };
    const Case cases[] = {
        {"not HTTP", "HELLO THERE\r\n\r\n", 400, "bad-request"},
        {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400,
         "bad-request"},
        {"a header line without a colon", "GET / HTTP/1.1\r\nHost: x\r\nNo colon\r\n\r\n", 400,
         "bad-request"},
        {"NUL in a header value", std::string("GET / HTTP/1.1\r\nHost: x\r\nA: b\0c\r\n\r\n", 33),
         400, "bad-request"},
        {"lines ended by LF alone", "GET / HTTP/1.1\nHost: x\n\n", 400, "bad-request"},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400, "bad-request"},
        {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "bad-request"},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505, "version-not-supported"},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 505, "version-not-supported"},
        {"Content-Length beyond the bound",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", 413, "body-too-large"},
        {"Content-Length of 2^64",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n", 400,
         "bad-request"},
        {"two different Content-Lengths",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
         "bad-request"},
        {"a chunked body beyond the bound", overChunked, 413, "body-too-large"},
        {"one chunk beyond the bound", chunked + "100000\r\n", 413, "body-too-large"},
        {"a chunk size that is not hex", chunked + "zz\r\n", 400, "bad-request"},
        {"a chunk line beyond the header bound", chunked + "1;" + std::string(3000, 'e'), 400,
         "bad-request"},
        {"Content-Length and chunked",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         400, "bad-request"},
        {"a transfer coding other than chunked",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501, "not-implemented"},
        {"gzip then chunked",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
         "not-implemented"},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400, "bad-request"},
        {"an expectation other than 100-continue",
         "POST / HTTP/1.1\r\nHost: x\r\nExpect: magic\r\nContent-Length: 1\r\n\r\n", 417,
         "expectation-failed"},
        {"headers beyond the bound",
         "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(2100, 'h') + "\r\n\r\n", 431,
         "header-too-large"},
        {"many small headers beyond the bound",
         [] {
             std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
             // No single line is long here. The ten one-digit names give 7 bytes each, the next
             // ninety 8 and the last two hundred 9, together 2590 bytes, so the bound of 2000 has
             // to apply to the sum.
             for (int i = 0; i < 300; ++i) {
                 r += "A" + std::to_string(i) + ": v\r\n";
             }
             return r + "\r\n";
         }(),
         431, "header-too-large"},
        {"a target beyond its bound",
         "GET /" + std::string(600, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, "target-too-long"},
        {"a request line beyond the header bound", "GET /" + std::string(3000, 't'), 414,
         "target-too-long"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A connection for each case, since the server ends it after the problem.
        RawConnection raw(srv.port());
        ASSERT_TRUE(raw.connected());
        // The result is not checked: the server may answer and close while the rest of a long
        // request is still being sent. The answer read next decides the case.
        raw.send(k.bytes);
        const RawAnswer a = raw.readAnswer(kHang);
        EXPECT_EQ(a.status, k.status) << a.head;
        EXPECT_EQ(problemType(a.body), k.type) << a.body;
        EXPECT_EQ(a.header("Connection"), "close");
        EXPECT_TRUE(raw.endsWithin(kHang));
    }
    // After all the refused requests an ordinary client must still be served.
    HttpClient c("127.0.0.1", srv.port());
    EXPECT_EQ(c.get("/still").status, 200);
}

TEST(Limits, ChunkedBodiesWithinTheBoundAreDecoded) {
    Seen seen;
    Settings s = quickSettings();
    // The two chunks carry 4 and 6 bytes, exactly 10, so a body equal to the bound is accepted.
    // Extension, chunk lines and trailer are not counted as body.
    s.maxBodyBytes = 10;
    TestServer srv(s, [&](Request r, Reply reply) {
        // The copy has to be taken before the next line moves the request away.
        seen.add(r);
        echo(std::move(r), std::move(reply));
    });
    RawConnection raw(srv.port());
    // Extensions and a trailer; exactly the bound.
    raw.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "4;name=value\r\nabcd\r\n6\r\nefghij\r\n0\r\nX-Trailer: t\r\n\r\n");
    const RawAnswer a = raw.readAnswer(kHang);
    ASSERT_EQ(a.status, 200) << a.head;
    EXPECT_EQ(a.body, "POST /c\nabcdefghij");
    // The connection stays usable.
    raw.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    // This also shows that the trailer was consumed to its end: bytes left over from it would be
    // read as the start of this request and spoil it.
    EXPECT_EQ(raw.readAnswer(kHang).body, "GET /next\n");
}

// The chunks are read at most the headers' bound at a time; a body that
// arrives in one piece longer than that, with a trailer that fits the bound
// but ends past the first window, is read to its end and answered (the
// reader once waited for bytes it already held).
TEST(Limits, ABodyLongerThanTheHeaderBoundInOnePieceIsReadToItsEnd) {
    Settings s = quickSettings();
    // The head is 57 bytes and the trailer 99, both within 128. The chunks before the trailer take
    // 70 bytes, so the encoded body is 169 bytes long and its end lies beyond the first 128.
    s.maxHeaderBytes = 128;
    TestServer srv(s);
    RawConnection raw(srv.port());
    const std::string trailer = "X-T: " + std::string(90, 't') + "\r\n\r\n";
    raw.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n8\r\ndefghijk\r\n28\r\n" +
             std::string(40, 'l') + "\r\n0\r\n" + trailer);
    const RawAnswer a = raw.readAnswer(kHang);
    ASSERT_EQ(a.status, 200) << a.head;
    EXPECT_EQ(a.body, "POST /c\nabcdefghijk" + std::string(40, 'l'));
}

// 64 clients each sending a chunked body of 100 MB: each gets 413 as soon as
// its body passes the bound, and the memory of this process (server and
// clients) stays small. Sanitizers keep freed memory aside, so the bound on
// memory is checked in plain builds only (bench/http measures it too).
TEST(Limits, ParallelChunkedFloodsAreCutOffAndStaySmall) {
    TestServer srv;
    // Measured once the server runs, so its own start-up memory is not counted as growth.
    const size_t before = test_support::residentBytes();
    size_t peak = 0;
    // Each client tries to send 104857600 bytes. Kept whole, the 64 bodies would need 6400 MiB, so
    // the 48 MiB allowed below, or 768 KiB for each client, can only be met if the bodies are not
    // collected.
    const auto statuses =
        test_support::floodChunkedBodies(srv.port(), 64, size_t(100) << 20, 60s, &peak);
    for (size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i], 413) << "client " << i;
    }
    if (!kSanitized) {
        EXPECT_LT(peak - before, size_t(48) << 20) << "from " << before << " to " << peak;
    }
    HttpClient c("127.0.0.1", srv.port());
    EXPECT_EQ(c.get("/after").status, 200);
}

// ---- deadlines -------------------------------------------------------------

// 200 clients that send one byte of their headers a second hold 200 sockets
// of a server with two I/O threads; a normal request is answered meanwhile,
// and the slow ones get 408 when the headers' deadline (counted from their
// first byte, not reset by each byte) passes.
TEST(Deadlines, SlowClientsCostASocketNotAThread) {
    Settings s = quickSettings();
    s.threads = 2;
    s.headerTimeout = 3000ms;
    // Room for the 200 slow clients and for the normal one, so that the normal request is not
    // refused for want of a place.
    s.maxConnections = 256;
    TestServer srv(s);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawConnection>(srv.port()));
        ASSERT_TRUE(slow.back()->connected());
    }
    // These are 31 bytes. At one byte a second the request would take about half a minute, far
    // longer than the 3 s allowed for headers, so no slow client can finish it in time.
    const std::string request = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread dripper([&] {
        for (size_t i = 0; i < request.size() && !stop; ++i) {
            for (auto &c : slow) {
                // The result is ignored because sending may fail once the server has answered 408
                // and closed.
                c->send(request.substr(i, 1));
            }
            std::this_thread::sleep_for(1s);
        }
    });
    // By now the slow clients have begun their requests and are about halfway to their deadline,
    // so the normal request meets a server that holds all of them.
    std::this_thread::sleep_for(1500ms);
    test_support::HttpOptions quick;
    quick.timeout = 2500ms;
    HttpClient c("127.0.0.1", srv.port(), quick);
    const auto a = c.get("/normal");
    EXPECT_EQ(a.status, 200) << a.error;
    // Every slow client is still sending its headers then: none has an answer.
    size_t answered = 0;
    for (auto &sc : slow) {
        // A wait of 0 ms only looks at what has already arrived. If nothing has, the normal answer
        // came while the slow requests were still open, not after the deadline had cleared them
        // away.
        answered += !sc->readSome(0ms).empty();
    }
    EXPECT_EQ(answered, 0u);
    size_t timedOut = 0;
    for (auto &sc : slow) {
        const RawAnswer r = sc->readAnswer(kHang);
        timedOut += r.status == 408 && problemType(r.body) == "request-timeout";
    }
    // Ends the dripper after its present sleep, a second at most, instead of after all 31 bytes.
    // The join comes before the connections it uses are destroyed.
    stop = true;
    dripper.join();
    EXPECT_EQ(timedOut, slow.size());
    // The clock was read before the first byte was sent, so less than 3 s here would mean that the
    // deadline fired early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, s.headerTimeout);
}

TEST(Deadlines, EachPhaseHasItsDeadline) {
    Settings s = quickSettings();
    // The three times are equal, so the duration cannot tell which deadline acted. The word looked
    // for in the problem's text does.
    s.headerTimeout = 500ms;
    s.bodyTimeout = 500ms;
    s.idleTimeout = 500ms;
    TestServer srv(s);
    struct Case {
        const char *name;
        const char *bytes;
        const char *named; // what the problem's sentence names
    };
    for (const Case &k :
         {Case{"headers begun, never ended", "GET / HTTP/1.1\r\nHost: x\r\n", "headers"},
          Case{"a body that stops", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
               "body"}}) {
        SCOPED_TRACE(k.name);
        RawConnection raw(srv.port());
        raw.send(k.bytes);
        const RawAnswer a = raw.readAnswer(kHang);
        EXPECT_EQ(a.status, 408);
        EXPECT_EQ(problemType(a.body), "request-timeout");
        EXPECT_NE(a.body.find(k.named), std::string::npos) << a.body;
        EXPECT_TRUE(raw.endsWithin(kHang));
    }
    {
        SCOPED_TRACE("a new connection that sends nothing, a kept one that sends no more");
        // Both are open together, so their idle times run side by side and the test does not wait
        // for one after the other.
        RawConnection silent(srv.port());
        RawConnection kept(srv.port());
        kept.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(kept.readAnswer(kHang).status, 200);
        // Starts at 1 so that the 0 checked below must have been written by the call. An idle
        // connection is closed without a byte, whereas an unfinished request gets a 408.
        size_t bytes = 1;
        EXPECT_TRUE(silent.endsWithin(kHang, &bytes));
        EXPECT_EQ(bytes, 0u);
        EXPECT_TRUE(kept.endsWithin(kHang, &bytes));
        EXPECT_EQ(bytes, 0u);
    }
}

// A client that does not take its answer is cut off at the write deadline:
// its place is free again (the server takes one connection here).
TEST(Deadlines, AnAnswerNotTakenIsCutOff) {
    Settings s = quickSettings();
    s.writeTimeout = 500ms;
    s.maxConnections = 1;
    TestServer srv(s, [](Request r, Reply reply) {
        Response out;
        // 64 MiB is more than the socket buffers on both sides are expected to take, so the write
        // stays unfinished while the client reads nothing. Other targets get a single byte.
        out.body.assign(r.target == "/big" ? size_t(64) << 20 : 1, 'z');
        reply(std::move(out));
    });
    RawConnection stalled(srv.port());
    stalled.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    // Long enough for the answer to be under way and shorter than the write deadline of 500 ms.
    // The next request therefore finds the only place still taken.
    std::this_thread::sleep_for(300ms);
    HttpClient c("127.0.0.1", srv.port());
    EXPECT_EQ(c.get("/small").status, 503); // the place is taken
    // About 1.3 s have passed since the big request after this sleep, well beyond its write
    // deadline, so the place must be free.
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(c.get("/small").status, 200);
    const auto log = srv.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.find("not taken within the write deadline") != std::string::npos;
    }));
}

// ---- connections -----------------------------------------------------------

TEST(Connections, BeyondTheBoundTheClientIsAnswered503AndClosed) {
    Settings s = quickSettings();
    s.maxConnections = 3;
    // The held connections send one byte and stop. A long header deadline keeps them from being
    // timed out, and their places freed, while the fourth client is tested.
    s.headerTimeout = 5000ms;
    TestServer srv(s);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(srv.port()));
        held.back()->send("G");
    }
    std::this_thread::sleep_for(200ms); // accepted
    RawConnection extra(srv.port());
    extra.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const RawAnswer a = extra.readAnswer(kHang);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(problemType(a.body), "too-many-connections");
    EXPECT_EQ(a.header("Retry-After"), "1");
    EXPECT_TRUE(extra.endsWithin(kHang));
    // A freed place serves the next client.
    held.pop_back();
    // Repeated tries are needed, since the server notices the closed connection in its own time
    // and may still answer 503 for a moment.
    EXPECT_TRUE(servedSoon(srv.port()));
}

// ---- HTTP/1.0, pipelining, keep-alive ---------------------------------------

// The client sends its body and half-closes: it still gets its answer (the
// handler answers later, from another thread), then the end.
TEST(Protocol, AnHttp10PostEndedByAHalfCloseGetsItsAnswer) {
    std::thread worker;
    TestServer srv(quickSettings(), [&](Request r, Reply reply) {
        worker = std::thread([r = std::move(r), reply = std::move(reply)] {
            std::this_thread::sleep_for(300ms);
            echo(r, reply);
        });
    });
    RawConnection raw(srv.port());
    raw.send("POST /r HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
    // The server sees the end of the client's data while the handler's thread still sleeps. It
    // must take that as the end of the requests and not as a client that has gone, or the answer
    // would be lost.
    raw.shutdownWrite();
    const RawAnswer a = raw.readAnswer(kHang);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "POST /r\nhello");
    EXPECT_NE(a.head.find("HTTP/1.0 200"), std::string::npos) << a.head;
    EXPECT_TRUE(raw.endsWithin(kHang));
    // Joined before the thread object is destroyed, and while the server is still there.
    worker.join();
}

// Two requests in one write: the second reaches the handler only once the
// first is answered, and the answers come in order.
TEST(Protocol, PipelinedRequestsAreAnsweredInOrder) {
    // Guards events, which the handler and the worker both write to.
    std::mutex m;
    std::vector<std::string> events;
    std::thread worker;
    TestServer srv(quickSettings(), [&](Request r, Reply reply) {
        std::lock_guard lock(m);
        events.push_back("called " + r.target);
        if (r.target == "/slow") {
            worker = std::thread([&, r = std::move(r), reply = std::move(reply)] {
                std::this_thread::sleep_for(300ms);
                {
                    // The entry is made before echo() because the reply allows /fast to be
                    // handled, and the order of the two entries would then be chance. The lock
                    // ends with this block, so a handler call that follows the reply at once does
                    // not find the mutex held.
                    std::lock_guard l(m);
                    events.push_back("answered /slow");
                }
                echo(r, reply);
            });
        } else {
            echo(std::move(r), std::move(reply));
        }
    });
    RawConnection raw(srv.port());
    raw.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(raw.readAnswer(kHang).body, "GET /slow\n");
    EXPECT_EQ(raw.readAnswer(kHang).body, "GET /fast\n");
    worker.join();
    // The middle entry carries the proof: were /fast handed over while /slow was pending, "called
    // /fast" would stand before "answered /slow". The answers' order alone would not show it.
    const std::vector<std::string> expected = {"called /slow", "answered /slow", "called /fast"};
    EXPECT_EQ(events, expected);
}

// HTTP/1.1 keeps the connection unless told to close it, and HTTP/1.0 closes it unless told to
// keep it. The cases cover the default and the opposite for both.
TEST(Protocol, ConnectionCloseAndKeepAliveAreHonoured) {
    TestServer srv;
    struct Case {
        const char *request;
        bool staysOpen;
        const char *connection; // the answer's Connection header
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
        {"GET / HTTP/1.0\r\n\r\n", false, "close"},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        RawConnection raw(srv.port());
        raw.send(k.request);
        const RawAnswer a = raw.readAnswer(kHang);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Connection"), k.connection);
        if (k.staysOpen) {
            // A second request on the same connection is the proof that it stayed open; the header
            // alone would only be a promise.
            raw.send(k.request);
            EXPECT_EQ(raw.readAnswer(kHang).status, 200);
        } else {
            EXPECT_TRUE(raw.endsWithin(kHang));
        }
    }
}

TEST(Protocol, ExpectContinueIsAnsweredBeforeTheBody) {
    Settings s = quickSettings();
    s.maxBodyBytes = 100;
    TestServer srv(s);
    RawConnection raw(srv.port());
    raw.send("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The 100 is an interim answer with no body, read by itself. The final answer comes after the
    // four bytes of the body.
    const RawAnswer go = raw.readAnswer(kHang);
    EXPECT_EQ(go.status, 100) << go.head;
    raw.send("body");
    EXPECT_EQ(raw.readAnswer(kHang).body, "POST /e\nbody");
    // Too large: refused at once, before the client sends the body.
    raw.send("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n");
    // The announced 101 bytes are one over the bound, so 413 must come in place of 100. No body is
    // sent here: a server that waited for it would not pass.
    EXPECT_EQ(raw.readAnswer(kHang).status, 413);
}

// ---- event streams -----------------------------------------------------------

namespace {

// Hands the stream of every streamed answer to the test.
class Streams {
public:
    void add(std::shared_ptr<EventStream> s) {
        std::lock_guard lock(m_);
        streams_.push_back(std::move(s));
        cv_.notify_all();
    }
    // Streams are numbered from 0 in the order they were added. The result is null if the stream
    // does not come in time, so callers check it before use. The shared pointer keeps the stream
    // object alive for the test.
    std::shared_ptr<EventStream> wait(size_t index) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, kHang, [&] { return streams_.size() > index; })) {
            return nullptr;
        }
        return streams_[index];
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<EventStream>> streams_;
};

// The handler and the callback it sets hold the collection by reference, so it must outlive the
// server. The tests declare it before their TestServer for that reason.
std::function<void(Request, Reply)> streaming(Streams &streams) {
    return [&streams](Request, Reply reply) {
        Response r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.stream = [&streams](std::shared_ptr<EventStream> s) { streams.add(std::move(s)); };
        reply(std::move(r));
    };
}

// The condition is tested before the clock, so it is tried at least once even with a wait of zero.
// It runs on the calling thread and must itself lock what other threads change.
bool waitUntil(const std::function<bool()> &f, std::chrono::milliseconds wait = kHang) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

// The head goes out, then what the stream is given in order, from any
// thread and from the server's timers; the server ends it cleanly.
TEST(Streams, ChunksArriveInOrderUntilTheServerEndsIt) {
    Streams streams;
    TestServer srv(quickSettings(), streaming(streams));
    HttpClient c("127.0.0.1", srv.port());
    std::string error;
    auto events = c.stream("/events", {}, &error);
    ASSERT_NE(events, nullptr) << error;
    EXPECT_EQ(events->head().status, 200);
    ASSERT_NE(events->head().header("Content-Type"), nullptr);
    EXPECT_EQ(*events->head().header("Content-Type"), "text/event-stream");
    auto s = streams.wait(0);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->send("id: 1\ndata: first\n\n"));
    std::thread other([&] {
        for (int i = 2; i <= 50; ++i) {
            s->send("id: " + std::to_string(i) + "\n\n");
        }
    });
    // Joined before the timer is set, so the closing comment line cannot overtake the numbered
    // events and the expected order is fixed.
    other.join();
    // The timer holds its own copy of the shared pointer, so it does not depend on the test's
    // variable when it runs.
    srv.server().after(100ms, [s] {
        s->send(": keep-alive\n\n");
        s->close();
    });
    std::vector<std::string> lines;
    while (auto line = events->readLine(kHang)) {
        // The blank lines that end each event are dropped. Two lines from the first event, 49 from
        // the thread and one from the timer make the 52 expected.
        if (!line->empty()) {
            lines.push_back(*line);
        }
    }
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[0], "id: 1");
    EXPECT_EQ(lines[1], "data: first");
    for (int i = 2; i <= 50; ++i) {
        // The first event fills places 0 and 1, so event i stands at place i.
        EXPECT_EQ(lines[i], "id: " + std::to_string(i));
    }
    EXPECT_EQ(lines[51], ": keep-alive");
    EXPECT_TRUE(events->endedCleanly());
    EXPECT_TRUE(s->closed());
    EXPECT_FALSE(s->send("after the end"));
}

TEST(Streams, AClientThatLeavesClosesTheStream) {
    Streams streams;
    TestServer srv(quickSettings(), streaming(streams));
    HttpClient c("127.0.0.1", srv.port());
    auto events = c.stream("/events");
    ASSERT_NE(events, nullptr);
    auto s = streams.wait(0);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->send("data: x\n\n"));
    // Reading an event first makes sure that the stream was really flowing before the client
    // leaves.
    EXPECT_EQ(events->readLine(kHang), "data: x");
    events->close();
    // The server learns of the close through its socket a little later, so the state is polled
    // rather than read once.
    EXPECT_TRUE(waitUntil([&] { return s->closed(); }));
    EXPECT_FALSE(s->send("data: y\n\n"));
}

// A client that reads nothing: what waits for it is bounded by
// maxQueuedBytes; past it the stream is cut off (send is false) and the
// connection's place is free again (the server takes one here).
TEST(Streams, AClientThatDoesNotReadIsCutOff) {
    Streams streams;
    Settings st = quickSettings();
    st.maxQueuedBytes = 64 * 1024;
    st.maxConnections = 1;
    st.writeTimeout = 60s; // the bound on the queue acts first
    TestServer srv(st, [&](Request r, Reply reply) {
        if (r.target == "/events") {
            streaming(streams)(std::move(r), std::move(reply));
        } else {
            echo(std::move(r), std::move(reply));
        }
    });
    RawConnection raw(srv.port());
    // A small receive buffer fills soon, so the server's writes stall early and the events start
    // to pile up in its queue.
    const int small = 4096;
    ::setsockopt(raw.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    raw.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    auto s = streams.wait(0);
    ASSERT_NE(s, nullptr);
    const std::string event = "data: " + std::string(4000, 'e') + "\n\n";
    size_t sent = 0;
    bool cut = false;
    // The count only ends the loop if the stream is never cut off. Each event is 4008 bytes, so
    // the loop could offer about 400 MB.
    for (int i = 0; i < 100000 && !cut; ++i) {
        if (s->send(event)) {
            sent += event.size();
        } else {
            cut = true;
        }
        // Sixteen events are 64128 bytes, just under the queue's 65536. A pause after each such
        // group lets the connection drain, so the cut shows a client that does not read and not
        // merely a fast sender.
        if (i % 16 == 0) {
            std::this_thread::sleep_for(1ms); // lets the connection write what it can
        }
    }
    EXPECT_TRUE(cut) << sent << " bytes taken";
    // What was accepted includes bytes already passed to the sockets' buffers, so it may exceed
    // the queue's bound. The limit here is wide and only rules out unbounded growth.
    EXPECT_LT(sent, size_t(64) << 20);
    EXPECT_TRUE(s->closed());
    EXPECT_TRUE(servedSoon(srv.port()));
    const auto log = srv.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.find("cut off") != std::string::npos;
    }));
}

// An HTTP/1.0 client gets the body unframed, ended by the end of the
// connection.
TEST(Streams, AnHttp10ClientGetsAnUnframedBody) {
    Streams streams;
    TestServer srv(quickSettings(), streaming(streams));
    RawConnection raw(srv.port());
    raw.send("GET /events HTTP/1.0\r\n\r\n");
    auto s = streams.wait(0);
    ASSERT_NE(s, nullptr);
    s->send("data: a\n\n");
    s->send("data: b\n\n");
    // The stream is closed before the client reads anything, so close() must let the events
    // already given to it go out first.
    s->close();
    const RawAnswer a = raw.readAnswer(kHang);
    EXPECT_EQ(a.status, 200);
    EXPECT_FALSE(a.chunked);
    EXPECT_EQ(a.body, "data: a\n\ndata: b\n\n");
}

// ---- timers, listening, stopping ---------------------------------------------

TEST(Lifecycle, TimersRunInTheirOrderAndNeverAfterStop) {
    TestServer srv;
    std::mutex m;
    std::vector<int> order;
    std::promise<void> done;
    // Set in the order 3, 1, 2 but due after 300, 100 and 200 ms, so they must run by due time and
    // not by the order they were set.
    for (int i : {3, 1, 2}) {
        srv.server().after(std::chrono::milliseconds(100 * i), [&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            if (order.size() == 3) {
                done.set_value();
            }
        });
    }
    // Due before the other three. Its exception must be logged and must not stop the timers after
    // it, or the wait below would fail.
    srv.server().after(50ms, [] { throw std::runtime_error("a timer that throws"); });
    ASSERT_EQ(done.get_future().wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    std::atomic<bool> ran{false};
    srv.server().after(200ms, [&] { ran = true; });
    srv.stop();
    // One timer is pending when the server stops and this one is set afterwards. The sleep of 400
    // ms outlasts both delays, so either would have had time to run.
    srv.server().after(1ms, [&] { ran = true; });
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(ran);
    const auto log = srv.log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.find("a timer that throws") != std::string::npos;
    }));
}

TEST(Lifecycle, AnAddressInUseIsRefusedWithASentence) {
    TestServer first;
    Settings s = quickSettings();
    s.port = first.port();
    try {
        // The constructor itself must throw, so a caller learns of the failure before it has a
        // server.
        Server second(s, echo, problemDocument);
        FAIL() << "a second server listens on the same port";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << e.what();
    }
    // Another program's socket that would share its port (SO_REUSEPORT).
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // The port stays 0, which lets the system pick a free one. It is read back with getsockname()
    // and converted from network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    s.port = ntohs(a.sin_port);
    // With SO_REUSEPORT on both sockets, the system would let them listen on one port and divide
    // the clients between them. The server has to refuse a port already held in this way.
    EXPECT_THROW(Server(s, echo, problemDocument), std::runtime_error);
    ::close(fd);
    // And sentences for settings that cannot work.
    Settings bad = quickSettings();
    bad.address = "localhost.example";
    EXPECT_THROW(Server(bad, echo, problemDocument), std::runtime_error);
    // Starts again from good settings, so that the address tried before cannot be the cause of the
    // next failure.
    bad = quickSettings();
    bad.certificateFile = "/nonexistent.crt";
    try {
        Server(bad, echo, problemDocument);
        FAIL();
    } catch (const std::runtime_error &e) {
        // The word cannot come from a repeated file name, since "/nonexistent.crt" does not
        // contain it. The sentence must speak of the key.
        EXPECT_NE(std::string(e.what()).find("key"), std::string::npos) << e.what();
    }
}

// stop() ends the requests waiting for their answers and the streams; their
// Reply and stream may be used afterwards, even once the server is gone.
TEST(Lifecycle, StopEndsEverythingAndLateCallsAreHarmless) {
    Streams streams;
    std::mutex m;
    std::vector<Reply> waiting;
    // Held by pointer so that the test can destroy the server midway and still use the replies and
    // the stream that came from it.
    auto server = std::make_unique<TestServer>(quickSettings(), [&](Request r, Reply reply) {
        if (r.target == "/events") {
            streaming(streams)(std::move(r), std::move(reply));
            return;
        }
        std::lock_guard lock(m);
        // The Reply is kept uncalled, which leaves the client's request open until the server
        // stops.
        waiting.push_back(std::move(reply));
    });
    RawConnection pending(server->port());
    pending.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    RawConnection events(server->port());
    events.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    auto s = streams.wait(0);
    ASSERT_NE(s, nullptr);
    // The server may be stopped only once both requests have reached the handler; otherwise the
    // test would not cover a waiting answer. The lock is needed since the handler adds to the
    // vector from another thread.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return waiting.size() == 1;
    }));
    server->stop();
    EXPECT_TRUE(pending.endsWithin(kHang));
    EXPECT_TRUE(events.endsWithin(kHang));
    EXPECT_TRUE(s->closed());
    server.reset();
    // The stream object lives on through the test's pointer. With the server gone, send() must
    // report false without reaching for it.
    EXPECT_FALSE(s->send("data: late\n\n"));
    s->close();
    waiting[0](Response{});
    waiting.clear(); // a dropped Reply after the end is harmless too
}
