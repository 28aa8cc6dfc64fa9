// The service against hostile and unlucky input, and a shop's bad days: bytes
// that are not UTF-8, bodies that are valid JSON but wrong, lookalike hosts,
// ids that are too long or hold a slash, a second copy on the same port, a
// device that goes away and comes back, a receipt left open, the events a
// page follows, health, HTTPS. Checked on the emulator's paper and counters:
// nothing reaches the printer that should not.
#include "service_fixture.h"
#include "support/raw_http.h"

#include <filesystem>
#include <sstream>
#include <thread>

namespace service::test {
namespace {

using test_support::RawConnection;

// A request as raw bytes, so that any byte can stand in it.
std::string rawRequest(const std::string &method, const std::string &target,
                       const std::vector<std::string> &headers, const std::string &body) {
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &h : headers) {
        out += h + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

class Hardening : public ServiceTest {
protected:
    test_support::RawAnswer raw(const std::string &bytes) {
        RawConnection c(static_cast<uint16_t>(svc.port()));
        EXPECT_TRUE(c.connected());
        EXPECT_TRUE(c.send(bytes));
        return c.readAnswer(std::chrono::milliseconds(10000));
    }
    std::string state(const std::string &printer = "p1") {
        return get("/printers/" + printer).body["state"]["reason"];
    }
    // Waits for the printer's state to become `reason`.
    bool becomes(const std::string &reason, int ms = 15000) {
        for (int i = 0; i < ms / 50; ++i) {
            if (state() == reason) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(Hardening, BytesThatAreNotUtf8AnywhereAreA400AndLeaveNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const long executed = num("executed");
    const std::string sale = R"({"lines":[{"text":"Sok","price":1,"tax_rate":18}]})";
    const struct {
        std::string bytes;
        const char *what;
    } cases[] = {
        {rawRequest("POST", "/printers/p1/receipts", {"Idempotency-Key: k\xFF\xFE"}, sale), "key"},
        {rawRequest("POST", "/printers/p1/receipts",
                    {"Idempotency-Key: k1", "Origin: http://\xC3\x28.example"}, sale),
         "origin"},
        {rawRequest("GET", "/printers/p1%FF/status", {}, ""), "path escape"},
        {rawRequest("GET", "/printers/p\xE9/status", {}, ""), "path byte"},
        {rawRequest("POST", "/printers/p1/receipts", {"Idempotency-Key: k2"},
                    R"({"lines":[{"text":"S)"
                    "\xC0\xAF"
                    R"(k","price":1,"tax_rate":18}]})"),
         "body"},
        {rawRequest("GET", "/printers/p1/requests?limit=%C3", {}, ""), "query"},
    };
    for (const auto &c : cases) {
        const auto a = raw(c.bytes);
        EXPECT_EQ(a.status, 400) << c.what << ": " << a.head << a.body;
        EXPECT_NE(a.header("Content-Type").find("application/problem+json"), std::string::npos)
            << c.what;
        EXPECT_NE(a.body.find("urn:kasix-service:"), std::string::npos) << c.what << a.body;
    }
    EXPECT_EQ(num("executed"), executed);
    // Nothing was journaled and the printer serves on.
    EXPECT_TRUE(get("/printers/p1/requests").body["requests"].empty());
    EXPECT_EQ(get("/printers/p1").status, 200);
    EXPECT_EQ(post("/printers/p1/receipts", sale, "after").status, 200);
}

TEST_F(Hardening, ABodyThatIsValidJsonButWrongNeverReachesThePrinter) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const long executed = num("executed");
    const struct {
        const char *body, *field;
    } cases[] = {
        {R"({"lines":[{"text":"a","price":10,"tax_rate":18}],"payments":[{"way":"card","amount":11}]})",
         "payments[0].amount"},
        {R"({"lines":[{"text":"a","price":10,"tax_rate":18}],
             "payments":[{"way":"cash","amount":5},{"way":"card","amount":6}]})",
         "payments[1].amount"},
        {R"({"lines":[{"text":"a","price":10,"tax_rate":18}],
             "payments":[{"way":"cash","amount":20},{"way":"cash","amount":1}]})",
         "payments[1]"},
        {R"({"lines":[{"text":"a\u0000b","price":10,"tax_rate":18}]})", "lines[0].text"},
        {R"({"lines":[{"text":"a\u001bb","price":10,"tax_rate":18}]})", "lines[0].text"},
        {R"({"lines":[{"text":"a","price":10,"tax_rate":18}],"message1":"x\u0007"})", "message1"},
        {R"({"lines":[{"text":"a","price":-0.01,"tax_rate":18}]})", "lines[0].price"},
        {R"({"lines":[{"text":"a","price":999999999.99,"tax_rate":18},
                      {"text":"b","price":0.01,"tax_rate":18}]})",
         "lines[1].price"},
        {R"({"lines":[{"text":"a","price":1,"quantity":0.0004,"tax_rate":18}]})",
         "lines[0].quantity"},
        {R"({"kind":"refund","lines":[{"text":"a","price":10,"tax_rate":18}],
             "payments":[{"way":"cash","amount":11}]})",
         "payments[0].amount"},
    };
    for (const auto &c : cases) {
        Result r = post("/printers/p1/receipts", c.body, "wrong");
        EXPECT_EQ(r.status, 422) << c.body << ": " << r.raw;
        EXPECT_EQ(r.body.value("field", ""), c.field) << c.body << ": " << r.raw;
    }
    // A number beyond what JSON readers hold: 400, naming it.
    Result huge = post("/printers/p1/receipts",
                       R"({"lines":[{"text":"a","price":1e400,"tax_rate":18}]})", "huge");
    EXPECT_EQ(huge.status, 400) << huge.raw;
    EXPECT_NE(huge.raw.find("1e400"), std::string::npos) << huge.raw;
    // Half a cent: rounded as the printer rounds, the same on the paper.
    Result half = post("/printers/p1/receipts",
                       R"({"lines":[{"text":"a","price":0.125,"tax_rate":18}],
                           "payments":[{"way":"card","amount":0.13}]})",
                       "half");
    EXPECT_EQ(half.status, 200) << half.raw;
    EXPECT_EQ(half.body["total"].dump(), "0.13");
    // Open, line, payment, close: the port was held since the service's first
    // status request, so the receipt needs none of its own.
    EXPECT_EQ(num("executed"), executed + 4);
    EXPECT_EQ(emu.state()["mode"], "closed");
}

TEST_F(Hardening, OnlyLoopbackNamesCountAsLoopback) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const struct {
        const char *host;
        int status;
    } cases[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:8460", 200},
        {"localhost:1", 200},
        {"LOCALHOST", 200},
        {"[::1]:8460", 200},
        {"127.0.0.1.rebind.example", 403},
        {"127.0.0.1.rebind.example:8460", 403},
        {"localhost.example", 403},
        {"127.1", 403},
        {"127.0.0.256", 403},
        {"127.0.0.1:80a", 403},
        {"[::1", 403},
        {"", 403},
    };
    for (const auto &c : cases) {
        std::string req = std::string("GET /printers HTTP/1.1\r\nHost: ") + c.host + "\r\n\r\n";
        const auto a = raw(req);
        EXPECT_EQ(a.status, c.status) << "Host: " << c.host << "\n" << a.body;
    }
}

TEST_F(Hardening, IdsAreBoundedAndEveryAcceptedOneIsAddressable) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::string sale = R"({"lines":[{"text":"Sok","price":1,"tax_rate":18}]})";
    EXPECT_EQ(post("/printers/p1/receipts", sale, std::string(101, 'k')).status, 400);
    EXPECT_EQ(post("/printers/p1/receipts", sale, "with blank").status, 400);
    EXPECT_EQ(post("/printers/p1/receipts", sale, std::string(100, 'k')).status, 200);
    // An id with a slash and a percent sign, addressed with its escapes.
    const std::string id = "shop/till-1/0007%";
    ASSERT_EQ(post("/printers/p1/receipts", sale, id).status, 200);
    Result one = get("/printers/p1/requests/shop%2Ftill-1%2F0007%25");
    ASSERT_EQ(one.status, 200) << one.raw;
    EXPECT_EQ(one.body["request_id"], id);
    EXPECT_EQ(one.body["state"], "done");
    Result abandon = post("/printers/p1/requests/shop%2Ftill-1%2F0007%25/abandon", "{}");
    EXPECT_EQ(abandon.status, 409) << abandon.raw; // done: nothing to settle
    EXPECT_EQ(abandon.body["type"], "urn:kasix-service:not-abandonable");
    // Without a key a receipt is refused: a retry of it would print twice.
    Result keyless = post("/printers/p1/receipts", sale);
    EXPECT_EQ(keyless.status, 428) << keyless.raw;
}

TEST_F(Hardening, AReceiptWithoutAKeyWhereTheConfigurationAllowsIt) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    ASSERT_NO_FATAL_FAILURE(startService({{"allow_receipts_without_key", true}}));
    Result r =
        post("/printers/p1/receipts", R"({"lines":[{"text":"Sok","price":1,"tax_rate":18}]})");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["request_id"].get<std::string>().rfind("auto-", 0), 0u);
}

TEST_F(Hardening, AnUnfinishedReceiptStaysReadableAndCanBeSettled) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    // Paper out after the opening: the receipt stops midway, open on the printer.
    const std::string body =
        R"({"lines":[{"text":"Sok","price":40,"tax_rate":18},{"text":"Leb","price":2,"tax_rate":5}]})";
    ASSERT_EQ(post("/printers/p1/raw", R"({"command":"J"})").status, 200);
    std::thread paper([this] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    paper.join();
    ASSERT_EQ(emu.control("paper out").rfind("ok", 0), 0u);
    Result first = post("/printers/p1/receipts", body, "stuck");
    EXPECT_EQ(first.status, 409) << first.raw; // refused at the opening: nothing on paper
    EXPECT_EQ(first.body["reason"], "paper-out") << first.raw;
    ASSERT_EQ(emu.control("paper ok").rfind("ok", 0), 0u);
    // Open a receipt by hand (another till), then try a receipt: refused.
    ASSERT_EQ(post("/printers/p1/raw", R"({"command":"01,5823,1"})").status, 200);
    ASSERT_EQ(post("/printers/p1/raw", "{\"command\":\"1Kafe\\t\xD0\x90+55.00\"}").status, 200);
    Result blocked = post("/printers/p1/receipts", body, "blocked");
    EXPECT_EQ(blocked.status, 409) << blocked.raw;
    // The requests list is valid JSON while something is unfinished.
    Result list = get("/printers/p1/requests");
    ASSERT_EQ(list.status, 200);
    ASSERT_TRUE(list.body.is_object()) << list.raw;
    // Settling needs a confirmation, then pays the rest and closes.
    Result unconfirmed = post("/printers/p1/open-receipt", R"({"action":"finish"})");
    EXPECT_EQ(unconfirmed.status, 428) << unconfirmed.raw;
    Result settled =
        post("/printers/p1/open-receipt", R"({"action":"finish","way":"card","confirm":true})");
    ASSERT_EQ(settled.status, 200) << settled.raw;
    EXPECT_EQ(settled.body["paid_now"].dump(), "55");
    EXPECT_EQ(emu.state()["mode"], "closed");
    EXPECT_NE(emu.paper().find("55.00"), std::string::npos);
    // Nothing left open: a new receipt prints.
    EXPECT_EQ(post("/printers/p1/receipts", body, "next").status, 200);
    Result none =
        post("/printers/p1/open-receipt", R"({"action":"leave","confirm":true})", "settle-2");
    EXPECT_EQ(none.status, 409) << none.raw;
    EXPECT_EQ(none.body["type"], "urn:kasix-service:no-open-receipt");
}

TEST_F(Hardening, ASecondCopyCannotShareTheListeningPort) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    ServiceProcess second(SERVICE_PROGRAM);
    second.configure({emu.path("other-link")}, {{"listen", {{"port", svc.port()}}}});
    EXPECT_EQ(second.runToEnd(), 1 << 8) << second.log(); // exit 1
    EXPECT_NE(second.log().find(std::to_string(svc.port())), std::string::npos) << second.log();
    EXPECT_EQ(get("/healthz").status, 200);
}

TEST_F(Hardening, AWrongPortSaysWhichKeyToFix) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    svc.configure({emu.path("no-such-device")});
    ASSERT_TRUE(svc.start()) << svc.log();
    http = svc.client();
    Result p = get("/printers/p1");
    EXPECT_EQ(p.body["state"]["reason"], "no-device") << p.raw;
    EXPECT_NE(p.body["state"]["action"].get<std::string>().find("printers[0].port"),
              std::string::npos)
        << p.raw;
    Result status = get("/printers/p1/status");
    EXPECT_EQ(status.body["reason"], "no-device") << status.raw;
    EXPECT_NE(status.body["action"].get<std::string>().find("printers[0].port"), std::string::npos);
    EXPECT_EQ(get("/readyz").status, 503);
    EXPECT_EQ(get("/healthz").status, 200);
}

TEST_F(Hardening, APrinterThatGoesAwayComesBackByItself) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    ASSERT_NO_FATAL_FAILURE(startService({{"status_poll_ms", 200}}));
    const std::string sale = R"({"lines":[{"text":"Sok","price":1,"tax_rate":18}]})";
    ASSERT_EQ(post("/printers/p1/receipts", sale, "before").status, 200);
    ASSERT_TRUE(becomes("ready"));
    EXPECT_EQ(get("/readyz").status, 200);
    // The device goes away (the emulator stops, its pseudo-terminal is gone).
    emu.stop();
    EXPECT_TRUE(becomes("disconnected") || becomes("no-device")) << state();
    Result meanwhile = post("/printers/p1/receipts", sale, "meanwhile");
    EXPECT_NE(meanwhile.status, 200) << meanwhile.raw;
    EXPECT_EQ(get("/readyz").status, 503);
    // It comes back on the same name: the worker opens it again.
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    ASSERT_TRUE(becomes("ready", 40000)) << state();
    Result again = post("/printers/p1/receipts", sale, "meanwhile");
    EXPECT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(post("/printers/p1/receipts", sale, "after").status, 200);
    EXPECT_EQ(num("receipts"), 3);
}

// The device goes away in the middle of a receipt (the line at a real
// printer's speed, so the receipt is still going out) and comes back: the
// answer says where it stopped, the same request finishes it once the worker
// has the port again, and the paper has it once.
TEST_F(Hardening, ADeviceGoneMidReceiptAndBackFinishesTheSameReceiptOnce) {
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--pace", "9600"}));
    ASSERT_NO_FATAL_FAILURE(startService({{"status_poll_ms", 200}}));
    json lines = json::array();
    for (int i = 0; i < 12; ++i) {
        lines.push_back(
            {{"text", std::string("Artikal ") + char('A' + i)}, {"price", 2}, {"tax_rate", 18}});
    }
    const std::string sale = json{{"lines", lines}}.dump();
    ASSERT_TRUE(becomes("ready"));
    Result first;
    std::thread till([&] { first = post("/printers/p1/receipts", sale, "mid-1"); });
    // Once a few lines are on the paper, the device goes.
    for (int i = 0; i < 400 && emu.paper().find("Artikal D") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    emu.stop();
    till.join();
    EXPECT_TRUE(first.status == 409 || first.status == 504) << first.raw;
    EXPECT_EQ(first.body.value("request_id", ""), "mid-1") << first.raw;
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--pace", "9600"}));
    ASSERT_TRUE(becomes("receipt-open", 40000)) << state();
    Result again = post("/printers/p1/receipts", sale, "mid-1");
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.body["resumed"], true);
    EXPECT_EQ(again.body["total"].dump(), "24");
    EXPECT_EQ(num("receipts"), 1);
    const std::string paper = emu.paper();
    for (int i = 0; i < 12; ++i) {
        const std::string line = std::string("Artikal ") + char('A' + i);
        const size_t at = paper.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << paper;
        EXPECT_EQ(paper.find(line, at + 1), std::string::npos) << line << " twice\n" << paper;
    }
    EXPECT_EQ(post("/printers/p1/receipts", sale, "mid-2").status, 200);
    EXPECT_EQ(num("receipts"), 2);
}

TEST_F(Hardening, EventsTellStatesAndReceiptsAndAReconnectGetsWhatItMissed) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    test_support::HttpClient events("127.0.0.1", static_cast<uint16_t>(svc.port()));
    auto stream = events.stream("/events");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->head().status, 200);
    ASSERT_EQ(post("/printers/p1/receipts", R"({"lines":[{"text":"Sok","price":3,"tax_rate":18}]})",
                   "ev-1")
                  .status,
              200);
    // Up to the request's last event: its job done.
    std::string lastId, seen;
    bool jobDone = false;
    for (int i = 0; i < 200 && !jobDone; ++i) {
        auto line = stream->readLine(std::chrono::milliseconds(100));
        if (line && line->rfind("id: ", 0) == 0) {
            lastId = line->substr(4);
        }
        if (line) {
            seen += *line + "\n";
            jobDone = line->find("\"request_id\":\"ev-1\"") != std::string::npos &&
                      line->find("\"state\":\"done\"") != std::string::npos;
        }
    }
    ASSERT_NE(seen.find("event: receipt-closed"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"request_id\":\"ev-1\""), std::string::npos) << seen;
    // The request's job told its progress before the receipt's event.
    std::vector<std::string> states;
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("data: ", 0) != 0) {
            continue;
        }
        const json data = json::parse(line.substr(6));
        if (data.value("request_id", "") == "ev-1" && data.contains("receipt_number")) {
            EXPECT_EQ(data["total"].dump(), "3");
            EXPECT_EQ(data["payments"].dump(), R"([{"amount":3,"way":"cash"}])");
        }
        if (data.value("request_id", "") == "ev-1" && data.contains("state") &&
            data["state"].is_string()) {
            states.push_back(data["state"]);
            if (states.back() == "done") {
                EXPECT_EQ(data["status"], 200);
            }
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"queued", "running", "done"})) << seen;
    stream->close();
    // Missed while away: a receipt; a reconnect with the last id gets it, and
    // not the one before.
    ASSERT_EQ(post("/printers/p1/receipts", R"({"lines":[{"text":"Leb","price":4,"tax_rate":18}]})",
                   "ev-2")
                  .status,
              200);
    auto again = events.stream("/events", {{"Last-Event-ID", lastId}});
    ASSERT_NE(again, nullptr);
    std::string replay;
    for (int i = 0; i < 50; ++i) {
        auto line = again->readLine(std::chrono::milliseconds(100));
        if (line) {
            replay += *line + "\n";
        }
        if (replay.find("ev-2") != std::string::npos) {
            break;
        }
    }
    EXPECT_NE(replay.find("ev-2"), std::string::npos) << replay;
    EXPECT_EQ(replay.find("ev-1"), std::string::npos) << replay;
}

TEST_F(Hardening, HealthAndReadinessFollowThePaper) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    ASSERT_NO_FATAL_FAILURE(startService({{"status_poll_ms", 100}}));
    ASSERT_TRUE(becomes("ready"));
    EXPECT_EQ(get("/readyz").status, 200);
    ASSERT_EQ(emu.control("paper out").rfind("ok", 0), 0u);
    ASSERT_TRUE(becomes("paper-out"));
    Result ready = get("/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body["printers"][0]["reason"], "paper-out");
    EXPECT_EQ(get("/healthz").status, 200);
    ASSERT_EQ(emu.control("paper near-end").rfind("ok", 0), 0u);
    ASSERT_TRUE(becomes("paper-near-end"));
    EXPECT_EQ(get("/readyz").status, 200); // it prints
}

TEST_F(Hardening, HttpsWithACertificateMadeAtTheFirstStartAndKept) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    svc.configure({emu.link()}, {{"https", "self-signed"}});
    ASSERT_TRUE(svc.start()) << svc.log();
    const std::string cert = svc.path("journal/tls");
    std::string pem;
    for (const auto &f : std::filesystem::directory_iterator(cert)) {
        if (f.path().extension() == ".crt") {
            pem = f.path().string();
        }
    }
    ASSERT_FALSE(pem.empty()) << "no certificate in " << cert;
    test_support::HttpOptions tls;
    tls.tls = true;
    tls.caFile = pem;
    test_support::HttpClient https("127.0.0.1", static_cast<uint16_t>(svc.port()), tls);
    auto r = https.get("/printers");
    ASSERT_EQ(r.status, 200) << r.error;
    const std::string fingerprint = json::parse(r.body)["certificate_sha256"];
    EXPECT_EQ(fingerprint, https.peerFingerprint());
    EXPECT_NE(svc.log().find(fingerprint), std::string::npos);
    // Kept: the same certificate after a restart.
    ASSERT_TRUE(svc.start()) << svc.log();
    test_support::HttpClient again("127.0.0.1", static_cast<uint16_t>(svc.port()), tls);
    ASSERT_EQ(again.get("/healthz").status, 200);
    EXPECT_EQ(again.peerFingerprint(), fingerprint);
}

} // namespace
} // namespace service::test
