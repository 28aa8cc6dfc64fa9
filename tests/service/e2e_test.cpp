// The real service on the real emulator: kasix-service started by pid on a
// free loopback port, the fiscal-emulator on a pseudo-terminal, checked on the
// emulator's paper roll, totals and command counter, not only on the JSON.
#include "kl_version.h"
#include "service_fixture.h"
#include "support/print_server.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <regex>
#include <set>

#ifndef CHROMIUM_PROGRAM
#error "CHROMIUM_PROGRAM must name the chromium program"
#endif

namespace service::test {
namespace {

using test_support::freeLoopbackPort;
using test_support::readFile;

// The JSON number's own digits, as the service wrote them.
std::string digits(const json &v) {
    return v.dump();
}

TEST_F(ServiceTest, AmountsReachThePaperAndTheDayTotalsExactly) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    // Each price a 32-bit float cannot hold to the cent; half a cent rounds
    // away from zero, as the printer rounds, in the service and on the paper.
    Result sale = post("/printers/p1/receipts", R"({"lines":[
        {"text":"A","price":150000.01,"tax_rate":18},
        {"text":"B","price":1234567.89,"tax_rate":18},
        {"text":"C","price":99999999.99,"tax_rate":5},
        {"text":"D","price":45.505,"tax_rate":5},
        {"text":"E","price":3.33,"quantity":1.5,"tax_rate":0}],
      "payments":[{"way":"card","amount":101384618.40}]})",
                       "exact-1");
    ASSERT_EQ(sale.status, 200) << sale.raw;
    EXPECT_EQ(digits(sale.body["total"]), "101384618.4");
    EXPECT_EQ(digits(sale.body["change"]), "0");
    const std::string paper = emu.paper();
    for (const char *want : {"150000.01", "1234567.89", "99999999.99", "45.51", "1.500 x 3.33",
                             "5.00", "101384618.40"}) {
        EXPECT_NE(paper.find(want), std::string::npos) << want << "\n" << paper;
    }
    EXPECT_EQ(emu.state()["sales"], "[138456790,10000004550,500]");

    Result totals = get("/printers/p1/day-totals");
    ASSERT_EQ(totals.status, 200) << totals.raw;
    EXPECT_EQ(digits(totals.body["total"]), "101384618.4");
    EXPECT_EQ(digits(totals.body["groups"]["А"]), "1384567.9");
    EXPECT_EQ(digits(totals.body["groups"]["Б"]), "100000045.5");
    EXPECT_EQ(digits(totals.body["groups"]["В"]), "5");

    Result cash = post("/printers/p1/cash", R"({"amount":150000.01})");
    ASSERT_EQ(cash.status, 200) << cash.raw;
    EXPECT_EQ(digits(cash.body["cash_in_today"]), "150000.01");

    // The largest amount one receipt holds (paid in cash, it fills the
    // drawer to the printer's bound), and one cent more.
    Result most = post("/printers/p1/receipts",
                       R"({"lines":[{"text":"Z","price":999999999.99,"tax_rate":18}]})", "most");
    ASSERT_EQ(most.status, 200) << most.raw;
    EXPECT_EQ(digits(most.body["total"]), "999999999.99");
    EXPECT_NE(emu.paper().find("999999999.99"), std::string::npos);
    const long executed = num("executed");
    Result over = post("/printers/p1/receipts",
                       R"({"lines":[{"text":"Z","price":999999999.99,"tax_rate":18},
                                    {"text":"Y","price":0.01,"tax_rate":18}]})",
                       "over");
    EXPECT_EQ(over.status, 422) << over.raw;
    EXPECT_EQ(over.body["field"], "lines[1].price");
    EXPECT_EQ(num("executed"), executed);
}

TEST_F(ServiceTest, TheSameIdReturnsTheStoredResultAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    Result first = post("/printers/p1/receipts", kSale, "twice");
    ASSERT_EQ(first.status, 200) << first.raw;
    const long executed = num("executed");
    Result again = post("/printers/p1/receipts", kSale, "twice");
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.headers.find("Idempotent-Replayed")->second, "true");
    // The same id with another body.
    Result other = post("/printers/p1/receipts",
                        R"({"lines":[{"text":"Other","price":1,"tax_rate":18}]})", "twice");
    EXPECT_EQ(other.status, 422) << other.raw;
    EXPECT_EQ(other.body["type"], "urn:kasix-service:idempotency-key-reused");
    // Cash entries and reports are journaled the same way.
    ASSERT_EQ(post("/printers/p1/cash", R"({"amount":10})", "cash-once").status, 200);
    ASSERT_EQ(post("/printers/p1/cash", R"({"amount":10})", "cash-once").status, 200);
    EXPECT_EQ(post("/printers/p1/cash", R"({"amount":11})", "cash-once").status, 422);
    EXPECT_EQ(num("executed"), executed + 1);
    EXPECT_EQ(num("cash_in"), 1000);
    EXPECT_EQ(num("receipts"), 1);
    EXPECT_EQ(count(emu.paper(), "FISKALEN ISECOK"), 1u);
    // A client that stopped waiting (202) and sends the id again joins the
    // same work.
    Result early = post("/printers/p1/receipts?wait=0", kSale, "joined");
    ASSERT_EQ(early.status, 202) << early.raw;
    Result joined = post("/printers/p1/receipts?wait=20", kSale, "joined");
    ASSERT_EQ(joined.status, 200) << joined.raw;
    EXPECT_EQ(get(std::string(early.body["location"])).body, joined.body);
    EXPECT_EQ(num("receipts"), 2);
    EXPECT_EQ(count(emu.paper(), "FISKALEN ISECOK"), 2u);
    // A restart keeps the journal.
    svc.stop();
    ASSERT_TRUE(svc.start()) << svc.log();
    http = svc.client();
    EXPECT_EQ(post("/printers/p1/receipts", kSale, "twice").body, first.body);
    EXPECT_EQ(num("receipts"), 2);
}

// The printer goes silent in the middle of a receipt: the receipt stays
// unfinished (also across a restart of the service, which reports it), no
// other receipt may start, and the same id finishes it once the printer
// answers again: one whole receipt on the roll.
TEST_F(ServiceTest, ASilentPrinterMidReceiptIsResumedByTheSameId) {
    ASSERT_NO_FATAL_FAILURE(startAll(
        {{"printers",
          {{{"id", "p1"},
            {"port", emu.link()},
            {"serial", {{"answer_timeout_ms", 100}, {"retries", 1}, {"nak_retries", 1}}}}}}}));
    json body = json::parse(kSale);
    for (int i = 0; i < 20; ++i) {
        body["lines"].push_back(
            {{"text", "Artikal " + std::to_string(i)}, {"price", 1.25}, {"tax_rate", 18}});
    }
    body["payments"][1]["amount"] = 200;
    const long before = num("executed");
    std::atomic<bool> silenced{false};
    std::thread silencer([&] {
        // Silence the line once the receipt is a few lines in.
        for (int i = 0; i < 2000 && !silenced; ++i) {
            if (num("executed") >= before + 8) {
                emu.signal(SIGUSR1);
                silenced = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Result cut = post("/printers/p1/receipts", body.dump(), "silent-1");
    silencer.join();
    ASSERT_TRUE(silenced);
    ASSERT_EQ(cut.status, 504) << cut.raw;
    EXPECT_EQ(cut.body["type"], "urn:kasix-service:printer-silent");
    EXPECT_EQ(cut.body["request_id"], "silent-1");

    svc.kill9();
    ASSERT_TRUE(svc.start()) << svc.log();
    http = svc.client();
    Result p = get("/printers/p1");
    ASSERT_EQ(p.body["unfinished"].size(), 1u) << p.raw;
    EXPECT_EQ(p.body["unfinished"][0]["request_id"], "silent-1");
    EXPECT_EQ(p.body["unfinished"][0]["kind"], "receipt");

    emu.signal(SIGUSR1); // the line answers again
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Result other = post("/printers/p1/receipts", kSale, "another");
    EXPECT_EQ(other.status, 409) << other.raw;
    EXPECT_EQ(other.body["type"], "urn:kasix-service:unfinished-receipt");
    EXPECT_EQ(other.body["unfinished_request_id"], "silent-1");

    Result resumed = post("/printers/p1/receipts", body.dump(), "silent-1");
    ASSERT_EQ(resumed.status, 200) << resumed.raw;
    EXPECT_EQ(resumed.body["resumed"], true);
    EXPECT_DOUBLE_EQ(resumed.body["total"].get<double>(), 107.5 + 25);
    EXPECT_EQ(num("receipts"), 1);
    EXPECT_EQ(emu.state()["sales"], "[7250,6000,0]");
    std::string paper = emu.paper();
    EXPECT_EQ(count(paper, "FISKALNA SMETKA"), 1u) << paper;
    EXPECT_EQ(count(paper, "FISKALEN ISECOK"), 1u) << paper;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(count(paper, "Artikal " + std::to_string(i) + " "), 1u) << i << "\n" << paper;
    }
    EXPECT_TRUE(get("/printers/p1").body["unfinished"].empty());
    EXPECT_EQ(post("/printers/p1/receipts", kSale, "another").status, 200);
}

// The printer refuses the opening (no paper): nothing was printed, so the
// journal forgets the request and the same id later prints it.
TEST_F(ServiceTest, ARefusedOpeningLeavesNothingUnfinished) {
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--paper-state", "out"}));
    ASSERT_NO_FATAL_FAILURE(startService());
    Result r = post("/printers/p1/receipts", kSale, "no-paper");
    ASSERT_EQ(r.status, 409) << r.raw;
    EXPECT_EQ(r.body["type"], "urn:kasix-service:printer-refused");
    EXPECT_EQ(r.body["step"], "open");
    std::vector<std::string> lines = r.body["status_lines"];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2.0 Nema hartija"), lines.end()) << r.raw;
    Result x = post("/printers/p1/reports/x", "", "x-no-paper");
    EXPECT_EQ(x.status, 409) << x.raw;
    EXPECT_EQ(x.body["type"], "urn:kasix-service:printer-refused");
    EXPECT_TRUE(get("/printers/p1").body["unfinished"].empty());
    EXPECT_TRUE(get("/printers/p1/requests").body["requests"].empty());
    EXPECT_EQ(num("receipts"), 0);
    EXPECT_EQ(get("/printers/p1/status").body["flags"]["paper_out"], true);
}

// The printer and the service both restart in the middle of a receipt (the
// printer keeps its open receipt): the same id goes on with it.
TEST_F(ServiceTest, ARestartOfPrinterAndServiceMidReceiptIsResumedByTheSameId) {
    // The line dies after four commands: the serial library's status request
    // when the port opens, the service's own, the opening and the first line.
    ASSERT_NO_FATAL_FAILURE(startEmulator({"--dead-after", "4"}));
    ASSERT_NO_FATAL_FAILURE(startService(
        {{"printers",
          {{{"id", "p1"},
            {"port", emu.link()},
            {"serial", {{"answer_timeout_ms", 100}, {"retries", 1}, {"nak_retries", 1}}}}}}}));
    Result cut = post("/printers/p1/receipts", kSale, "restart-1");
    ASSERT_EQ(cut.status, 504) << cut.raw;
    EXPECT_EQ(emu.state()["open_lines"], "1");
    svc.kill9();
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    EXPECT_EQ(emu.state()["mode"], "sale");
    ASSERT_NO_FATAL_FAILURE(startService());
    Result again = post("/printers/p1/receipts", kSale, "restart-1");
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.body["resumed"], true);
    EXPECT_EQ(again.body["receipt_number"], 1);
    EXPECT_EQ(num("receipts"), 1);
    EXPECT_EQ(emu.state()["sales"], "[4750,6000,0]");
    std::string paper = emu.paper();
    EXPECT_EQ(count(paper, "FISKALNA SMETKA"), 1u) << paper;
    EXPECT_EQ(count(paper, "FISKALEN ISECOK"), 1u) << paper;
    EXPECT_EQ(count(paper, "Sok od portokal 1 litar"), 1u) << paper;
}

// The paper runs out in the middle of a receipt: the printer refuses the next
// step, the receipt stays unfinished; paper back in, the same id finishes it:
// one whole receipt on the roll.
TEST_F(ServiceTest, PaperOutMidReceiptThenPaperBackAndTheSameIdFinishesIt) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    json body = json::parse(kSale);
    for (int i = 0; i < 30; ++i) {
        body["lines"].push_back(
            {{"text", "Artikal " + std::to_string(i)}, {"price", 1.5}, {"tax_rate", 5}});
    }
    body["payments"][1]["amount"] = 200;
    const long before = num("executed");
    std::atomic<bool> out{false};
    std::thread roll([&] {
        for (int i = 0; i < 4000 && !out; ++i) {
            if (num("executed") >= before + 4) { // the status request, the opening, two lines
                out = emu.control("paper out").rfind("ok", 0) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Result cut = post("/printers/p1/receipts", body.dump(), "paper-1");
    roll.join();
    ASSERT_TRUE(out);
    ASSERT_EQ(cut.status, 409) << cut.raw;
    EXPECT_EQ(cut.body["type"], "urn:kasix-service:receipt-interrupted");
    std::vector<std::string> lines = cut.body["status_lines"];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2.0 Nema hartija"), lines.end()) << cut.raw;
    EXPECT_EQ(get("/printers/p1").body["unfinished"][0]["request_id"], "paper-1");
    // Still out: the same id is refused again, and nothing changes.
    Result still = post("/printers/p1/receipts", body.dump(), "paper-1");
    EXPECT_EQ(still.status, 409) << still.raw;
    ASSERT_EQ(emu.control("paper ok").rfind("ok", 0), 0u);
    Result done = post("/printers/p1/receipts", body.dump(), "paper-1");
    ASSERT_EQ(done.status, 200) << done.raw;
    EXPECT_EQ(done.body["resumed"], true);
    EXPECT_DOUBLE_EQ(done.body["total"].get<double>(), 107.5 + 45);
    EXPECT_EQ(num("receipts"), 1);
    EXPECT_EQ(emu.state()["sales"], "[4750,10500,0]");
    std::string paper = emu.paper();
    EXPECT_EQ(count(paper, "FISKALNA SMETKA"), 1u) << paper;
    EXPECT_EQ(count(paper, "FISKALEN ISECOK"), 1u) << paper;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(count(paper, "Artikal " + std::to_string(i) + " "), 1u) << i << "\n" << paper;
    }
    EXPECT_TRUE(get("/printers/p1").body["unfinished"].empty());
}

// An interrupted receipt the operator settles by hand: abandoned, it holds up
// nothing and its id is never sent again.
TEST_F(ServiceTest, AnAbandonedReceiptIsNeverSentAgain) {
    ASSERT_NO_FATAL_FAILURE(startAll(
        {{"printers",
          {{{"id", "p1"},
            {"port", emu.link()},
            {"serial", {{"answer_timeout_ms", 100}, {"retries", 1}, {"nak_retries", 1}}}}}}}));
    const long before = num("executed");
    std::thread silencer([&] {
        for (int i = 0; i < 2000; ++i) {
            if (num("executed") >= before + 3) {
                emu.signal(SIGUSR1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    json body = json::parse(kSale);
    for (int i = 0; i < 40; ++i) {
        body["lines"].push_back(
            {{"text", "Artikal " + std::to_string(i)}, {"price", 1}, {"tax_rate", 18}});
    }
    body["payments"][1]["amount"] = 200;
    Result cut = post("/printers/p1/receipts", body.dump(), "settled-1");
    silencer.join();
    ASSERT_EQ(cut.status, 504) << cut.raw;
    emu.signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(post("/printers/p1/requests/nosuch/abandon", "").status, 404);
    Result a = post("/printers/p1/requests/settled-1/abandon", "");
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["was"], "unfinished");
    EXPECT_TRUE(get("/printers/p1").body["unfinished"].empty());
    EXPECT_EQ(post("/printers/p1/requests/settled-1/abandon", "").status, 409);
    // Its receipt is still open on the printer, unknown to the journal now.
    const long executed = num("executed");
    EXPECT_EQ(post("/printers/p1/receipts", body.dump(), "settled-1").body["type"],
              "urn:kasix-service:abandoned");
    EXPECT_EQ(num("executed"), executed);
    EXPECT_EQ(post("/printers/p1/receipts", kSale, "next").body["type"],
              "urn:kasix-service:receipt-open-unknown");
    // The operator pays and closes it; then the till sells again.
    ASSERT_EQ(post("/printers/p1/raw", R"({"command":"5\t"})").status, 200);
    ASSERT_EQ(post("/printers/p1/raw", R"({"command":"8"})").status, 200);
    EXPECT_EQ(emu.state()["mode"], "closed");
    EXPECT_EQ(post("/printers/p1/receipts", kSale, "next").status, 200);
    EXPECT_EQ(num("receipts"), 2);
}

TEST_F(ServiceTest, KilledAtRandomPointsNothingIsLostAndNothingPrintedTwice) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(startService({{"listen", {{"port", port}}}}));
    constexpr int kReceipts = 60;
    std::mt19937 rng(20261224);
    std::vector<std::string> bodies;
    int64_t expectedA = 0, expectedB = 0;
    for (int i = 0; i < kReceipts; ++i) {
        json b = {{"lines", json::array()}};
        int n = 1 + static_cast<int>(rng() % 6);
        for (int l = 0; l < n; ++l) {
            bool groupA = rng() % 2 == 0;
            int cents = 100 + static_cast<int>(rng() % 900);
            b["lines"].push_back({{"text", "R" + std::to_string(i) + " L" + std::to_string(l)},
                                  {"price", cents / 100.0},
                                  {"tax_rate", groupA ? 18 : 5}});
            (groupA ? expectedA : expectedB) += cents;
        }
        bodies.push_back(b.dump());
    }
    std::atomic<bool> finished{false};
    std::atomic<int> kills{0};
    std::thread killer([&] {
        std::mt19937 r(7);
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + r() % 60));
            if (finished) {
                break;
            }
            svc.kill9();
            ++kills;
            if (!svc.start()) {
                ADD_FAILURE() << svc.log();
                return;
            }
        }
    });
    test_support::HttpOptions options;
    options.timeout = std::chrono::milliseconds(30000);
    test_support::HttpClient c("127.0.0.1", static_cast<uint16_t>(port), options);
    int resumed = 0;
    for (int i = 0; i < kReceipts; ++i) {
        const std::string id = "kill-" + std::to_string(i);
        Result r;
        for (int attempt = 0; attempt < 500; ++attempt) {
            r = call(c, "POST", "/printers/p1/receipts", bodies[i], {{"Idempotency-Key", id}});
            if (r.status == 200) {
                break;
            }
            // No answer (killed) or the printer busy with an interrupted
            // exchange: the client sends the same id again.
            ASSERT_TRUE(r.status == 0 || r.status == 504 || r.status == 503)
                << id << ": " << r.status << " " << r.raw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(r.status, 200) << id;
        resumed += r.body["resumed"] == true;
    }
    finished = true;
    killer.join();
    EXPECT_GT(kills.load(), 5);
    EXPECT_GT(resumed, 0); // some kills fell in the middle of a receipt
    EXPECT_EQ(num("receipts"), kReceipts);
    EXPECT_EQ(emu.state()["sales"],
              "[" + std::to_string(expectedA) + "," + std::to_string(expectedB) + ",0]");
    std::string paper = emu.paper();
    EXPECT_EQ(count(paper, "FISKALEN ISECOK"), static_cast<size_t>(kReceipts));
    for (int i = 0; i < kReceipts; ++i) {
        EXPECT_EQ(count(paper, "R" + std::to_string(i) + " L0 "), 1u) << i;
    }
}

TEST_F(ServiceTest, BadInputIsAClear4xxAndNothingReachesThePrinter) {
    ASSERT_NO_FATAL_FAILURE(startAll({{"allowed_origins", {"http://pos.example:3000"}}}));
    const long executed = num("executed");
    const std::string paper = emu.paper();
    struct Case {
        const char *method;
        std::string path;
        std::string body;
        Headers headers;
        int status;
        const char *type;
        const char *field;
    };
    const std::vector<Case> cases = {
        {"POST", "/printers/p1/receipts", "{\"lines\": [", {}, 400, "malformed-json", ""},
        {"POST",
         "/printers/p1/receipts",
         R"({"lines":[{"text":"a","price":"x","tax_rate":5}]})",
         {},
         422,
         "invalid-field",
         "lines[0].price"},
        {"POST", "/printers/p1/receipts", R"({"payments":[]})", {}, 422, "invalid-field", "lines"},
        {"POST",
         "/printers/p1/receipts",
         std::string(70 * 1024, ' '),
         {},
         413,
         "body-too-large",
         ""},
        {"POST", "/printers/nosuch/receipts", kSale, {}, 404, "unknown-printer", ""},
        {"GET", "/printers/nosuch/status", "", {}, 404, "unknown-printer", ""},
        {"GET", "/nothing/here", "", {}, 404, "not-found", ""},
        {"POST",
         "/printers/p1/receipts",
         kSale,
         {{"Origin", "http://evil.example"}},
         403,
         "origin-forbidden",
         ""},
        {"GET",
         "/printers/p1/status",
         "",
         {{"Host", "evil.example:8460"}},
         403,
         "host-forbidden",
         ""},
        {"POST", "/printers/p1/cash", R"({"amount":0})", {}, 422, "invalid-field", "amount"},
        {"POST",
         "/printers/p1/cash",
         R"({"amount":5,"direction":"sideways"})",
         {},
         422,
         "invalid-field",
         "direction"},
        {"PUT",
         "/printers/p1/clock",
         R"({"date":"2026-12-24","time":"10:30"})",
         {},
         422,
         "invalid-field",
         "date"},
        {"PUT", "/printers/p1/header/7", R"({"text":"x"})", {}, 422, "invalid-field", "line"},
        {"POST",
         "/printers/p1/fiscal-memory-reports",
         R"({"by":"numbers","from":1,"to":10000})",
         {},
         422,
         "invalid-field",
         "to"},
        {"GET",
         "/printers/p1/fiscal-memory-totals?from=1&to=311226",
         "",
         {},
         422,
         "invalid-field",
         "from"},
        {"POST", "/printers/p1/raw", R"({"command":""})", {}, 422, "invalid-field", "command"},
    };
    for (const Case &c : cases) {
        Result r = call(*http, c.method, c.path, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.raw;
        EXPECT_EQ(r.contentType, "application/problem+json") << c.path;
        EXPECT_EQ(r.body.value("type", ""), std::string("urn:kasix-service:") + c.type)
            << c.path << ": " << r.raw;
        if (*c.field) {
            EXPECT_EQ(r.body.value("field", ""), c.field) << c.path << ": " << r.raw;
        }
    }
    EXPECT_EQ(num("executed"), executed);
    EXPECT_EQ(emu.paper(), paper);
    EXPECT_TRUE(get("/printers/p1/requests").body["requests"].empty());
}

TEST_F(ServiceTest, VersionAndAWrongCommandLine) {
    svc.configure({"/dev/null"});
    int st = svc.runToEnd({"--version"});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(svc.log(), std::string("kasix-service ") + KL_VERSION + "\n");
    st = svc.runToEnd({"--no-such-option"});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st;
    EXPECT_NE(svc.log().find("--no-such-option"), std::string::npos) << svc.log();
}

TEST_F(ServiceTest, ATokenGuardsEveryRequestAndAnotherAddressNeedsOne) {
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    // Another address without a token: the service does not start.
    svc.configure({emu.link()}, {{"listen", {{"address", "0.0.0.0"}}}});
    int st = svc.runToEnd();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << st;
    EXPECT_NE(svc.log().find("\"listen.address\" = \"0.0.0.0\""), std::string::npos) << svc.log();

    const std::string token = "s3cret-token-0123456789";
    ASSERT_NO_FATAL_FAILURE(startService({{"token", token}}));
    const long executed = num("executed");
    for (const Headers &h : {Headers{}, Headers{{"Authorization", "Bearer wrong-token-0123456789"}},
                             Headers{{"Authorization", token}}}) {
        Result r = call(*http, "POST", "/printers/p1/receipts", kSale, h);
        EXPECT_EQ(r.status, 401) << r.raw;
        EXPECT_EQ(r.body["type"], "urn:kasix-service:token-required");
        EXPECT_EQ(get("/printers", h).status, 401);
    }
    EXPECT_EQ(num("executed"), executed);
    EXPECT_EQ(get("/").status, 200); // the page holds no data; it asks with the token
    Result ok = get("/printers/p1/status", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(ok.status, 200) << ok.raw;
}

TEST_F(ServiceTest, CorsAnswersConfiguredOriginsAndThePrivateNetworkPreflight) {
    ASSERT_NO_FATAL_FAILURE(startAll({{"allowed_origins", {"http://pos.example:3000"}}}));
    Result pre = call(*http, "OPTIONS", "/printers/p1/receipts", "",
                      {{"Origin", "http://pos.example:3000"},
                       {"Access-Control-Request-Method", "POST"},
                       {"Access-Control-Request-Headers", "content-type,idempotency-key"},
                       {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(pre.status, 204);
    auto header = [](const Result &r, const char *name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header(pre, "Access-Control-Allow-Origin"), "http://pos.example:3000");
    EXPECT_EQ(header(pre, "Access-Control-Allow-Private-Network"), "true");
    EXPECT_NE(header(pre, "Access-Control-Allow-Headers").find("Idempotency-Key"),
              std::string::npos);
    Result r = get("/printers", {{"Origin", "http://pos.example:3000"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://pos.example:3000");
    Result bad =
        call(*http, "OPTIONS", "/printers/p1/receipts", "",
             {{"Origin", "http://other.example"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(bad.status, 403);
    EXPECT_EQ(header(bad, "Access-Control-Allow-Origin"), "");
}

TEST_F(ServiceTest, AReceiptOpenThatTheJournalDoesNotKnowIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    // Someone opens a receipt behind the service's back, with the password.
    Result raw = post("/printers/p1/raw", R"({"command":"01,5823,1"})");
    ASSERT_EQ(raw.status, 200) << raw.raw;
    EXPECT_EQ(emu.state()["mode"], "sale");
    const long executed = num("executed");
    Result r = post("/printers/p1/receipts", kSale, "mine");
    EXPECT_EQ(r.status, 409) << r.raw;
    EXPECT_EQ(r.body["type"], "urn:kasix-service:receipt-open-unknown");
    EXPECT_FALSE(r.body["status_lines"].empty());
    EXPECT_EQ(num("executed"), executed + 1); // only the status request went out
    EXPECT_EQ(emu.state()["open_lines"], "0");
    // The password is nowhere: not in the journal, the log or an answer.
    Result recent = get("/printers/p1/requests");
    EXPECT_EQ(recent.body["requests"][0]["summary"]["command"], "01,****,1");
    EXPECT_EQ(recent.raw.find("5823"), std::string::npos);
    svc.stop();
    for (const char *f : {"journal/p1.sqlite", "journal/p1.sqlite-wal", "service.log"}) {
        EXPECT_EQ(readFile(svc.path(f)).find("5823"), std::string::npos) << f;
    }
}

TEST_F(ServiceTest, PrintersRunInParallelAndAFullQueueAnswers503) {
    EmulatorProcess second{EMULATOR_PROGRAM};
    ASSERT_TRUE(emu.start({"--report-ms", "1500"})) << emu.log();
    ASSERT_TRUE(second.start({"--report-ms", "50"})) << second.log();
    svc.configure({emu.link(), second.link()}, {{"queue_limit", 1}});
    ASSERT_TRUE(svc.start()) << svc.log();
    http = svc.client();
    // p1 is busy with a long X report, its queue takes one more.
    Result first = post("/printers/p1/reports/x?wait=0", "");
    ASSERT_EQ(first.status, 202) << first.raw;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Result queued = post("/printers/p1/reports/x?wait=0", "");
    ASSERT_EQ(queued.status, 202) << queued.raw;
    Result full = post("/printers/p1/reports/x?wait=0", "");
    EXPECT_EQ(full.status, 503) << full.raw;
    EXPECT_EQ(full.body["type"], "urn:kasix-service:queue-full");
    EXPECT_TRUE(full.headers.count("Retry-After"));
    // p2 is not held up by p1.
    Result other = post("/printers/p2/receipts", kSale, "p2-1");
    EXPECT_EQ(other.status, 200) << other.raw;
    EXPECT_EQ(std::stol(second.state().at("receipts")), 1);
    EXPECT_EQ(get(std::string(first.body["location"]) + "?wait=20").status, 200);
    EXPECT_EQ(get(std::string(queued.body["location"]) + "?wait=20").status, 200);
}

TEST_F(ServiceTest, TheOpenApiDocumentListsEveryRouteTheServiceAnswers) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    json doc = json::parse(readFile(OPENAPI_FILE));
    EXPECT_EQ(doc["openapi"].get<std::string>().substr(0, 2), "3.");
    Result served = get("/openapi.json");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, doc);
    // What the service answers, by method and path.
    const std::set<std::pair<std::string, std::string>> routes = {
        {"get", "/"},
        {"get", "/openapi.json"},
        {"get", "/printers"},
        {"get", "/printers/{id}"},
        {"get", "/printers/{id}/status"},
        {"get", "/printers/{id}/requests"},
        {"get", "/printers/{id}/jobs/{job}"},
        {"post", "/printers/{id}/requests/{request_id}/abandon"},
        {"post", "/printers/{id}/receipts"},
        {"post", "/printers/{id}/cash"},
        {"post", "/printers/{id}/reports/x"},
        {"post", "/printers/{id}/reports/z"},
        {"get", "/printers/{id}/day-totals"},
        {"get", "/printers/{id}/clock"},
        {"put", "/printers/{id}/clock"},
        {"post", "/printers/{id}/fiscal-memory-reports"},
        {"get", "/printers/{id}/fiscal-memory-totals"},
        {"put", "/printers/{id}/header/{line}"},
        {"post", "/printers/{id}/raw"},
    };
    std::set<std::pair<std::string, std::string>> documented;
    for (auto &[path, ops] : doc["paths"].items()) {
        for (auto &[method, op] : ops.items()) {
            documented.insert({method, path});
            EXPECT_TRUE(op.contains("responses")) << method << " " << path;
        }
    }
    EXPECT_EQ(documented, routes);
    // Every documented route is answered: nothing comes back as an unknown
    // route (bodies are left empty, so mutating ones refuse their fields).
    for (const auto &[method, path] : documented) {
        std::string p = std::regex_replace(path, std::regex("\\{id\\}"), "p1");
        p = std::regex_replace(p, std::regex("\\{job\\}"), "j0-0000");
        p = std::regex_replace(p, std::regex("\\{line\\}"), "9");
        p = std::regex_replace(p, std::regex("\\{request_id\\}"), "nosuch");
        std::string m = method == "get" ? "GET" : method == "post" ? "POST" : "PUT";
        std::string body =
            method == "get" || path.find("/reports/") != std::string::npos ? "" : "{\"nothing\":1}";
        Result r = call(*http, m, p, body);
        if (r.body.is_object()) {
            EXPECT_NE(r.body.value("type", ""), "urn:kasix-service:not-found") << m << " " << p;
        }
        EXPECT_NE(r.status, 0) << m << " " << p;
    }
    Result unknown = call(*http, "POST", "/printers/p1/nothing", "{}");
    EXPECT_EQ(unknown.body.value("type", ""), "urn:kasix-service:not-found");
    // The problem types the tests meet are the documented ones.
    std::set<std::string> types;
    for (const auto &t : doc["components"]["schemas"]["Problem"]["properties"]["type"]["enum"]) {
        types.insert(t.get<std::string>());
    }
    for (const char *t : {"not-found", "invalid-field", "unknown-printer", "unknown-job",
                          "unknown-request", "malformed-json"}) {
        EXPECT_TRUE(types.count(std::string("urn:kasix-service:") + t)) << t;
    }
}

TEST_F(ServiceTest, ThePageShowsThePrintersStatusLinesInHeadlessChromium) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    ASSERT_EQ(post("/printers/p1/receipts", kSale, "page-sale").status, 200);
    std::string profile = svc.path("chromium-profile");
    std::filesystem::create_directories(profile);
    std::string cmd = std::string(CHROMIUM_PROGRAM) +
                      " --headless --disable-gpu --no-first-run "
                      "--disable-background-networking --disable-component-update --disable-sync "
                      "--virtual-time-budget=15000 --user-data-dir=" +
                      profile + (geteuid() == 0 ? " --no-sandbox" : "") +
                      " --dump-dom http://127.0.0.1:" + std::to_string(svc.port()) + "/ 2>" +
                      svc.path("chromium.log");
    FILE *pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dom;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        dom.append(buf, n);
    }
    int st = pclose(pipe);
    ASSERT_EQ(st, 0) << "chromium failed: " << cmd;
    EXPECT_NE(dom.find("data-ready=\"yes\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("id=\"printer-p1\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("<li>5.3 Printerot e fiskaliziran</li>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("page-sale"), std::string::npos) << dom; // the last receipts
    EXPECT_NE(dom.find("receipt 1, total 107.5"), std::string::npos) << dom;
}

} // namespace
} // namespace service::test
