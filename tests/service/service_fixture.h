// What the service's tests against the real parts share: the fiscal-emulator
// on a pseudo-terminal and kasix-service started by pid on a free loopback
// port, the HTTP client that talks to it, and a sale.
#pragma once

#include "support/emulator_process.h"
#include "support/files.h"
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#ifndef EMULATOR_PROGRAM
#error "EMULATOR_PROGRAM must name the fiscal-emulator program"
#endif
#ifndef SERVICE_PROGRAM
#error "SERVICE_PROGRAM must name the kasix-service program"
#endif

namespace service::test {

using nlohmann::json;
using test_support::EmulatorProcess;

using Headers = test_support::HttpHeaders;

struct Result {
    int status = 0; // 0: no answer
    json body;
    std::multimap<std::string, std::string> headers;
    std::string contentType;
    std::string raw;
};

inline Result call(test_support::HttpClient &c, const std::string &method, const std::string &path,
                   const std::string &body = "", Headers headers = {}) {
    if (!body.empty()) {
        headers.push_back({"Content-Type", "application/json"});
    }
    const test_support::HttpResponse r = c.request(method, path, headers, body);
    Result out;
    if (r.status == 0) {
        return out;
    }
    out.status = r.status;
    for (const auto &[k, v] : r.headers) {
        out.headers.emplace(k, v);
    }
    if (const std::string *t = r.header("Content-Type")) {
        out.contentType = *t;
    }
    out.raw = r.body;
    out.body = json::parse(r.body, nullptr, false);
    return out;
}

inline size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

inline constexpr const char *kSale = R"({
  "lines": [
    {"text": "Sok od portokal 1 litar", "price": 45.5, "tax_rate": 18},
    {"text": "Леб бел", "quantity": 2, "price": 30, "tax_group": "Б"},
    {"text": "Kesa", "price": 2, "tax_rate": 18, "domestic": true}
  ],
  "payments": [{"way": "card", "amount": 50}, {"way": "cash", "amount": 100}],
  "message1": "Hvala"
})";

class ServiceTest : public ::testing::Test {
protected:
    EmulatorProcess emu{EMULATOR_PROGRAM};
    ServiceProcess svc{SERVICE_PROGRAM};
    std::unique_ptr<test_support::HttpClient> http;

    void SetUp() override { unsetenv("KASIX_OPERATOR_PASSWORD"); }

    void startEmulator(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"--report-ms", "50"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(emu.start(args)) << emu.log();
    }
    void startService(const json &extra = json::object()) {
        svc.configure({emu.link()}, extra);
        ASSERT_TRUE(svc.start()) << svc.log();
        http = svc.client();
    }
    void startAll(const json &extra = json::object()) {
        ASSERT_NO_FATAL_FAILURE(startEmulator());
        ASSERT_NO_FATAL_FAILURE(startService(extra));
    }
    long num(const std::string &key) { return std::stol(emu.state().at(key)); }
    Result get(const std::string &path, Headers h = {}) {
        return call(*http, "GET", path, "", std::move(h));
    }
    Result post(const std::string &path, const std::string &body, const std::string &key = "",
                Headers h = {}) {
        if (!key.empty()) {
            h.push_back({"Idempotency-Key", key});
        }
        return call(*http, "POST", path, body, std::move(h));
    }
    Result put(const std::string &path, const std::string &body, Headers h = {}) {
        return call(*http, "PUT", path, body, std::move(h));
    }
};

TEST_F(ServiceTest, EveryResourceReachesTheEmulator) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    Result printers = get("/printers");
    ASSERT_EQ(printers.status, 200) << printers.raw;
    EXPECT_EQ(printers.body["printers"][0]["id"], "p1");
    EXPECT_EQ(printers.body["printers"][0]["port"], emu.link());
    EXPECT_EQ(printers.body["printers"][0]["port_open"], true);
    EXPECT_EQ(printers.body["printers"][0]["driver_version"], "8208/140508");
    EXPECT_EQ(get("/printers/p1").body["id"], "p1");

    Result clock = put("/printers/p1/clock", R"({"date":"24-12-26","time":"10:30"})");
    ASSERT_EQ(clock.status, 200) << clock.raw;
    Result read = get("/printers/p1/clock");
    ASSERT_EQ(read.status, 200) << read.raw;
    EXPECT_EQ(read.body["clock"].get<std::string>().substr(0, 14), "24-12-26 10:30");

    ASSERT_EQ(put("/printers/p1/header/1", R"({"text":"PRODAVNICA MAK"})").status, 200);
    Result cash = post("/printers/p1/cash", R"({"amount":500})");
    ASSERT_EQ(cash.status, 200) << cash.raw;
    EXPECT_EQ(cash.body["drawer"], 500.0);
    EXPECT_EQ(num("cash_in"), 50000);

    Result sale = post("/printers/p1/receipts", kSale, "sale-1");
    ASSERT_EQ(sale.status, 200) << sale.raw;
    EXPECT_EQ(sale.body["receipt_number"], 1);
    EXPECT_DOUBLE_EQ(sale.body["total"].get<double>(), 107.5);
    EXPECT_DOUBLE_EQ(sale.body["change"].get<double>(), 42.5);
    EXPECT_EQ(sale.body["steps"].size(), 7u);
    EXPECT_EQ(emu.state()["sales"], "[4750,6000,0]");
    EXPECT_EQ(num("receipts"), 1);

    Result refund =
        post("/printers/p1/receipts",
             R"({"kind":"refund","lines":[{"text":"Kesa","price":2,"tax_rate":18}]})", "refund-1");
    ASSERT_EQ(refund.status, 200) << refund.raw;
    EXPECT_EQ(refund.body["kind"], "refund");
    EXPECT_EQ(emu.state()["storno"], "[200,0,0]");
    EXPECT_EQ(num("storno_receipts"), 1);
    ASSERT_EQ(post("/printers/p1/cash", R"({"amount":100,"direction":"out"})").status, 200);
    EXPECT_EQ(num("cash_out"), 10000);
    // 500 in, 100 cash of the sale less 42.50 change, 2 refunded, 100 out.
    EXPECT_EQ(num("drawer"), 50000 + 10000 - 4250 - 200 - 10000);

    std::string paper = emu.paper();
    for (const char *want :
         {"PRODAVNICA MAK", "FISKALNA SMETKA", "Sok od portokal 1 litar", "Леб бел",
          "2.000 x 30.00", "VKUPNO", "107.50", "VRATENO", "42.50", "Hvala", "STORNO SMETKA"}) {
        EXPECT_NE(paper.find(want), std::string::npos) << want << "\n" << paper;
    }

    Result totals = get("/printers/p1/day-totals");
    ASSERT_EQ(totals.status, 200) << totals.raw;
    EXPECT_DOUBLE_EQ(totals.body["total"].get<double>(), 107.5);
    EXPECT_DOUBLE_EQ(totals.body["groups"]["Б"].get<double>(), 60);
    EXPECT_DOUBLE_EQ(totals.body["refunds_total"].get<double>(), 2);
    EXPECT_EQ(totals.body["receipts"], 2);

    Result status = get("/printers/p1/status");
    ASSERT_EQ(status.status, 200) << status.raw;
    EXPECT_EQ(status.body["flags"]["fiscalised"], true);
    EXPECT_EQ(status.body["flags"]["receipt_open"], false);
    EXPECT_EQ(status.body["receipt"]["number"], 2);
    std::vector<std::string> lines = status.body["lines"];
    EXPECT_NE(std::find(lines.begin(), lines.end(), "5.3 Printerot e fiskaliziran"), lines.end());

    Result x = post("/printers/p1/reports/x", "");
    ASSERT_EQ(x.status, 200) << x.raw;
    EXPECT_DOUBLE_EQ(x.body["total"].get<double>(), 107.5);
    EXPECT_EQ(num("closures"), 0);

    // A Z report the client does not wait for: 202 and a job to poll.
    Result z = post("/printers/p1/reports/z?wait=0", "", "z-1");
    ASSERT_EQ(z.status, 202) << z.raw;
    std::string location = z.body["location"];
    // The request's own address, where its result is kept once done.
    EXPECT_EQ(z.headers.find("Location")->second, z.body["request"]);
    Result done = get(location + "?wait=20");
    ASSERT_EQ(done.status, 200) << done.raw;
    EXPECT_EQ(done.body["closure_number"], 1);
    EXPECT_EQ(num("closures"), 1);

    Result byNumbers = post("/printers/p1/fiscal-memory-reports",
                            R"({"by":"numbers","from":1,"to":1,"detailed":true})");
    ASSERT_EQ(byNumbers.status, 200) << byNumbers.raw;
    EXPECT_EQ(byNumbers.body["closures"], 1);
    Result byDates = post("/printers/p1/fiscal-memory-reports",
                          R"({"by":"dates","from":"010126","to":"311226"})");
    ASSERT_EQ(byDates.status, 200) << byDates.raw;
    EXPECT_EQ(byDates.body["closures"], 1);
    Result fmTotals = get("/printers/p1/fiscal-memory-totals?from=010126&to=311226");
    ASSERT_EQ(fmTotals.status, 200) << fmTotals.raw;
    EXPECT_DOUBLE_EQ(fmTotals.body["sales"]["А"].get<double>(), 47.5);
    EXPECT_DOUBLE_EQ(fmTotals.body["refunds"]["А"].get<double>(), 2);
    EXPECT_DOUBLE_EQ(fmTotals.body["receipts"].get<double>(), 2);

    Result raw = post("/printers/p1/raw", R"({"command":"G"})");
    ASSERT_EQ(raw.status, 200) << raw.raw;
    EXPECT_EQ(raw.body["data"].get<std::string>().substr(0, 7), "EMU 1.0");

    Result recent = get("/printers/p1/requests?limit=50");
    ASSERT_EQ(recent.status, 200);
    std::multiset<std::string> kinds;
    for (const auto &r : recent.body["requests"]) {
        kinds.insert(r["kind"].get<std::string>());
        EXPECT_EQ(r["state"], "done") << r.dump();
    }
    EXPECT_EQ(kinds.count("receipt"), 2u);
    EXPECT_EQ(kinds.count("cash"), 2u);
    EXPECT_EQ(kinds.count("z-report"), 1u);
}

} // namespace service::test
