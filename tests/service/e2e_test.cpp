// The real service on the real emulator: kasix-service started by pid on a
// free loopback port, the fiscal-emulator on a pseudo-terminal, checked on the
// emulator's paper roll, totals and command counter, not only on the JSON.
// The page is driven in headless chromium by page_test.cpp.
#include "kl_version.h"
#include "printer_state.h"
#include "service_fixture.h"
#include "support/print_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <set>

namespace service::test {
namespace {

using test_support::freeLoopbackPort;
using test_support::readFile;

// The OpenAPI document's schemas as a check of answers. Debian 12 packages
// no C++ JSON Schema validator; the document keeps to the keywords below,
// and any other keyword fails the check, so that it never says more than is
// checked.
class Schemas {
public:
    explicit Schemas(json doc) : doc_(std::move(doc)) {}
    const json &doc() const { return doc_; }

    // Empty when `v` matches `schema`; else where and why.
    std::string check(const json &schema, const json &v, const std::string &at = "$") const {
        static const std::set<std::string> annotations = {"description", "default", "format",
                                                          "title"};
        for (auto &[k, rule] : schema.items()) {
            std::string why;
            if (k == "$ref") {
                why = check(resolve(json{{"$ref", rule}}), v, at);
            } else if (k == "allOf") {
                for (const auto &s : rule) {
                    why += check(s, v, at);
                }
            } else if (k == "oneOf") {
                const auto n = std::count_if(rule.begin(), rule.end(), [&](const json &s) {
                    return check(s, v, at).empty();
                });
                why = n == 1 ? "" : at + ": matches " + std::to_string(n) + " of oneOf\n";
            } else if (k == "type") {
                const json types = rule.is_array() ? rule : json::array({rule});
                const bool any = std::any_of(types.begin(), types.end(),
                                             [&](const json &t) { return isType(v, t); });
                why = any ? "" : at + ": " + v.dump() + " is not " + rule.dump() + "\n";
            } else if (k == "enum") {
                why = std::find(rule.begin(), rule.end(), v) != rule.end()
                          ? ""
                          : at + ": " + v.dump() + " is not one of " + rule.dump() + "\n";
            } else if (k == "properties") {
                for (auto &[name, sub] : rule.items()) {
                    if (v.is_object() && v.contains(name)) {
                        why += check(sub, v[name], at + "." + name);
                    }
                }
            } else if (k == "required") {
                for (const auto &name : rule) {
                    if (v.is_object() && !v.contains(name.get<std::string>())) {
                        why += at + ": lacks " + name.get<std::string>() + "\n";
                    }
                }
            } else if (k == "additionalProperties") {
                const json known = schema.value("properties", json::object());
                for (auto &[name, sub] : v.is_object() ? v.items() : known.items()) {
                    if (known.contains(name)) {
                        continue;
                    }
                    why += rule.is_boolean()
                               ? (rule ? "" : at + ": has " + name + ", not documented\n")
                               : check(rule, sub, at + "." + name);
                }
            } else if (k == "items") {
                for (size_t i = 0; v.is_array() && i < v.size(); ++i) {
                    why += check(rule, v[i], at + "[" + std::to_string(i) + "]");
                }
            } else if (k == "minimum" || k == "maximum") {
                const bool low = k == "minimum";
                if (v.is_number() && (low ? v.get<double>() < rule.get<double>()
                                          : v.get<double>() > rule.get<double>())) {
                    why = at + ": " + v.dump() + " is beyond the " + k + " " + rule.dump() + "\n";
                }
            } else if (k == "multipleOf") {
                // Only 1, 0.1, 0.01...: the decimals the number is written with.
                const std::string text = rule.dump();
                const size_t allowed = text == "1" ? 0 : text.size() - 2;
                if (!(text == "1" || text.rfind("0.", 0) == 0) || text.back() != '1') {
                    why = at + ": multipleOf " + text + " is not checked\n";
                } else if (v.is_number() && decimals(v) > allowed) {
                    why = at + ": " + v.dump() + " has more than " + std::to_string(allowed) +
                          " decimals\n";
                }
            } else if (k == "pattern") {
                if (v.is_string() &&
                    !std::regex_search(v.get<std::string>(), std::regex(rule.get<std::string>()))) {
                    why = at + ": " + v.dump() + " does not match " + rule.dump() + "\n";
                }
            } else if (k == "minLength" || k == "maxLength" || k == "minItems" || k == "maxItems") {
                const bool items = k.find("Items") != std::string::npos;
                if (items ? v.is_array() : v.is_string()) {
                    const size_t n = items ? v.size() : characters(v.get<std::string>());
                    if (k.rfind("min", 0) == 0 ? n < rule.get<size_t>() : n > rule.get<size_t>()) {
                        why = at + ": " + std::to_string(n) + " is beyond the " + k + "\n";
                    }
                }
            } else if (!annotations.count(k)) {
                why = at + ": the keyword " + k + " is not checked\n";
            }
            if (!why.empty()) {
                return why;
            }
        }
        return "";
    }

    // The schema of an operation's answer with `status` (or its default) in
    // the media type of `contentType`; null when the document has none.
    json answer(const std::string &method, const std::string &path, int status,
                const std::string &contentType) const {
        const json &responses = doc_["paths"][path][method]["responses"];
        const std::string code = std::to_string(status);
        json r = resolve(responses.contains(code) ? responses[code] : responses["default"]);
        const std::string type = contentType.substr(0, contentType.find(';'));
        if (!r.contains("content") || !r["content"].contains(type)) {
            return nullptr;
        }
        return r["content"][type]["schema"];
    }
    // `v` against one of the document's schemas, by name.
    std::string matches(const std::string &schema, const json &v) const {
        return check({{"$ref", "#/components/schemas/" + schema}}, v);
    }
    json requestBody(const std::string &method, const std::string &path) const {
        const json &op = doc_["paths"][path][method];
        return op.contains("requestBody")
                   ? op["requestBody"]["content"]["application/json"]["schema"]
                   : json(nullptr);
    }
    json resolve(const json &s) const {
        if (s.is_object() && s.contains("$ref")) {
            return resolve(doc_[json::json_pointer(s["$ref"].get<std::string>().substr(1))]);
        }
        return s;
    }

private:
    static bool isType(const json &v, const json &t) {
        return (t == "object" && v.is_object()) || (t == "array" && v.is_array()) ||
               (t == "string" && v.is_string()) || (t == "integer" && v.is_number_integer()) ||
               (t == "number" && v.is_number()) || (t == "boolean" && v.is_boolean()) ||
               (t == "null" && v.is_null());
    }
    static size_t decimals(const json &v) {
        std::string text = v.dump();
        const size_t point = text.find('.');
        if (point == std::string::npos || text.find_first_of("eE") != std::string::npos) {
            return text.find_first_of("eE") == std::string::npos ? 0 : 99;
        }
        while (text.back() == '0') {
            text.pop_back();
        }
        return text.size() - point - 1;
    }
    static size_t characters(const std::string &s) {
        return static_cast<size_t>(
            std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    }
    json doc_;
};

// The repository's document.
const Schemas &openApi() {
    static const Schemas doc(json::parse(readFile(OPENAPI_FILE)));
    return doc;
}

// The JSON number's own digits, as the service wrote them.
std::string digits(const json &v) {
    return v.dump();
}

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
    EXPECT_EQ(openApi().matches("Problem", cut.body), "") << cut.raw;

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
    EXPECT_EQ(openApi().matches("Problem", cut.body), "") << cut.raw;
    EXPECT_EQ(cut.body["reason"], "paper-out");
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
    EXPECT_EQ(openApi().matches("Abandoned", a.body), "") << a.raw;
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
                ADD_FAILURE() << "the service did not start again after kill " << kills.load()
                              << " (exit status " << svc.exitStatus() << "):\n"
                              << svc.log();
                return;
            }
        }
    });
    // A failed assertion below leaves the test with the killer stopped and
    // joined (a joinable thread at the end of its scope ends the program, and
    // with it the report of what failed).
    struct StopKiller {
        std::atomic<bool> &finished;
        std::thread &killer;
        ~StopKiller() {
            finished = true;
            if (killer.joinable()) {
                killer.join();
            }
        }
    } stopKiller{finished, killer};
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
        EXPECT_EQ(openApi().matches("Problem", r.body), "") << c.path << ": " << r.raw;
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

TEST(OpenApiSchemas, TheCheckFindsWhatIsNotDocumented) {
    Schemas s(json::parse(R"({"components":{"schemas":{
        "Money":{"type":"number","multipleOf":0.01,"minimum":0},
        "Thing":{"type":"object","properties":{"a":{"$ref":"#/components/schemas/Money"},
                 "b":{"type":["string","null"],"pattern":"^x+$","maxLength":3},
                 "c":{"type":"array","items":{"enum":[1,2]}}},
                 "required":["a"],"additionalProperties":false}}}})"));
    const json thing = {{"$ref", "#/components/schemas/Thing"}};
    struct Case {
        const char *value;
        const char *why; // empty: it matches
    };
    for (const Case &c : std::vector<Case>{
             {R"({"a":45.5,"b":"xx","c":[1,2]})", ""},
             {R"({"a":0.0,"b":null})", ""},
             {R"({"b":"x"})", "lacks a"},
             {R"({"a":45.505})", "more than 2 decimals"},
             {R"({"a":-1})", "beyond the minimum"},
             {R"({"a":"1"})", "is not \"number\""},
             {R"({"a":1,"d":true})", "has d, not documented"},
             {R"({"a":1,"b":"xy"})", "does not match"},
             {R"({"a":1,"b":"xxxx"})", "beyond the maxLength"},
             {R"({"a":1,"c":[3]})", "is not one of"},
         }) {
        const std::string why = s.check(thing, json::parse(c.value));
        if (*c.why == 0) {
            EXPECT_EQ(why, "") << c.value;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.value << ": " << why;
        }
    }
    EXPECT_NE(s.check(json::parse(R"({"exclusiveMinimum":0})"), 1).find("not checked"),
              std::string::npos);
}

TEST_F(ServiceTest, TheOpenApiDocumentListsEveryRouteTheServiceAnswers) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const Schemas &doc = openApi();
    EXPECT_EQ(doc.doc()["openapi"].get<std::string>().substr(0, 2), "3.");
    Result served = get("/openapi.json");
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, doc.doc());
    // What the service answers, by method and path.
    const std::set<std::pair<std::string, std::string>> routes = {
        {"get", "/"},
        {"get", "/openapi.json"},
        {"get", "/healthz"},
        {"get", "/readyz"},
        {"get", "/events"},
        {"get", "/log"},
        {"get", "/printers"},
        {"get", "/printers/{id}"},
        {"get", "/printers/{id}/status"},
        {"get", "/printers/{id}/requests"},
        {"get", "/printers/{id}/requests/{request_id}"},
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
        {"post", "/printers/{id}/open-receipt"},
    };
    std::set<std::pair<std::string, std::string>> documented;
    for (auto &[path, ops] : doc.doc()["paths"].items()) {
        for (auto &[method, op] : ops.items()) {
            documented.insert({method, path});
            EXPECT_TRUE(op.contains("responses")) << method << " " << path;
        }
    }
    EXPECT_EQ(documented, routes);

    // Every route called for real, in an order that gives each something to
    // answer; the body sent and the answer got are checked against the
    // document (an undocumented field is a failure, as an amount with more
    // than 2 decimals is).
    struct Call {
        const char *method, *route;
        std::string target, body;
        int status;
        Headers headers = {};
    };
    std::set<std::pair<std::string, std::string>> called;
    auto run = [&](const Call &c) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const json requestSchema = doc.requestBody(c.method, c.route);
        if (!c.body.empty() && !requestSchema.is_null()) {
            EXPECT_EQ(doc.check(requestSchema, json::parse(c.body)), "") << c.body;
        }
        std::string m = c.method;
        std::transform(m.begin(), m.end(), m.begin(), ::toupper);
        Result r = call(*http, m, c.target, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << r.raw;
        const json schema = doc.answer(c.method, c.route, r.status, r.contentType);
        EXPECT_FALSE(schema.is_null()) << r.status << " is not documented";
        if (!schema.is_null() && r.contentType.find("json") != std::string::npos) {
            EXPECT_EQ(doc.check(schema, r.body), "") << r.raw;
        }
        called.insert({c.method, c.route});
        return r;
    };
    auto live = http->stream("/events");
    run({"get", "/", "/", "", 200});
    run({"get", "/openapi.json", "/openapi.json", "", 200});
    run({"get", "/healthz", "/healthz", "", 200});
    run({"get", "/readyz", "/readyz", "", 200});
    run({"get", "/printers", "/printers", "", 200});
    run({"get", "/printers/{id}", "/printers/p1", "", 200});
    run({"get", "/printers/{id}/status", "/printers/p1/status", "", 200});
    run({"put",
         "/printers/{id}/clock",
         "/printers/p1/clock",
         R"({"date":"24-12-26","time":"10:30"})",
         200,
         {{"Idempotency-Key", "clock-1"}}});
    run({"get", "/printers/{id}/clock", "/printers/p1/clock", "", 200});
    run({"put", "/printers/{id}/header/{line}", "/printers/p1/header/1",
         R"({"text":"PRODAVNICA MAK"})", 200});
    run({"post", "/printers/{id}/cash", "/printers/p1/cash", R"({"amount":500.25})", 200});
    run({"post",
         "/printers/{id}/receipts",
         "/printers/p1/receipts",
         kSale,
         200,
         {{"Idempotency-Key", "doc-sale"}}});
    run({"get", "/printers/{id}/day-totals", "/printers/p1/day-totals", "", 200});
    run({"post", "/printers/{id}/raw", "/printers/p1/raw", R"({"command":"G"})", 200});
    run({"post", "/printers/{id}/reports/x", "/printers/p1/reports/x", "{}", 200});
    Result z = run({"post",
                    "/printers/{id}/reports/z",
                    "/printers/p1/reports/z?wait=0",
                    "",
                    202,
                    {{"Idempotency-Key", "doc-z"}}});
    Result done = run({"get", "/printers/{id}/jobs/{job}",
                       z.body.value("location", "/nothing") + "?wait=20", "", 200});
    EXPECT_EQ(doc.check({{"$ref", "#/components/schemas/DailyReport"}}, done.body), "") << done.raw;
    run({"post", "/printers/{id}/fiscal-memory-reports", "/printers/p1/fiscal-memory-reports",
         R"({"by":"numbers","from":1,"to":1})", 200});
    run({"get", "/printers/{id}/fiscal-memory-totals",
         "/printers/p1/fiscal-memory-totals?from=010126&to=311299", "", 200});
    ASSERT_EQ(post("/printers/p1/raw", R"({"command":"01,5823,1"})").status, 200);
    ASSERT_EQ(post("/printers/p1/raw", "{\"command\":\"1Kafe\\t\u0410+45.50\"}").status, 200);
    run({"post", "/printers/{id}/open-receipt", "/printers/p1/open-receipt",
         R"({"action":"finish","way":"card","confirm":true})", 200});
    run({"get", "/printers/{id}/requests", "/printers/p1/requests?limit=50", "", 200});
    run({"get", "/printers/{id}/requests/{request_id}", "/printers/p1/requests/doc-sale", "", 200});
    run({"post", "/printers/{id}/requests/{request_id}/abandon",
         "/printers/p1/requests/doc-sale/abandon", "{}", 409});
    run({"get", "/log", "/log?lines=5", "", 200});

    // The events, each by its documented schema: as they came while the
    // calls ran, and again from the start out of the journal (without the
    // job events, which are not kept).
    const json &kinds = doc.doc()["paths"]["/events"]["get"]["x-events"];
    auto told = [&](test_support::HttpClient::Stream &events) {
        std::set<std::string> seen;
        std::string type;
        while (auto line = events.readLine(std::chrono::milliseconds(1500))) {
            if (line->rfind("event: ", 0) == 0) {
                type = line->substr(7);
            } else if (line->rfind("data: ", 0) == 0) {
                EXPECT_TRUE(kinds.contains(type)) << "the event " << type << " is not documented";
                EXPECT_EQ(
                    doc.check(kinds.value(type, json::object()), json::parse(line->substr(6))), "")
                    << *line;
                seen.insert(type);
            }
        }
        return seen;
    };
    ASSERT_TRUE(live);
    EXPECT_EQ(told(*live), (std::set<std::string>{"printer-state", "job", "receipt-closed",
                                                  "report-done", "receipt-settled"}));
    std::string error;
    auto replayed = http->stream("/events?last_event_id=p1:0", {}, &error);
    ASSERT_TRUE(replayed) << error;
    EXPECT_EQ(replayed->head().status, 200);
    called.insert({"get", "/events"});
    EXPECT_EQ(told(*replayed), (std::set<std::string>{"printer-state", "receipt-closed",
                                                      "report-done", "receipt-settled"}));
    EXPECT_EQ(called, routes);

    // Every documented route is answered: nothing comes back as an unknown
    // route (bodies are left empty, so mutating ones refuse their fields).
    for (const auto &[method, path] : documented) {
        std::string p = std::regex_replace(path, std::regex("\\{id\\}"), "p1");
        p = std::regex_replace(p, std::regex("\\{job\\}"), "j0-0000");
        p = std::regex_replace(p, std::regex("\\{line\\}"), "9");
        p = std::regex_replace(p, std::regex("\\{request_id\\}"), "nosuch");
        if (path == "/events") {
            continue;
        }
        std::string m = method == "get" ? "GET" : method == "post" ? "POST" : "PUT";
        std::string body =
            method == "get" || path.find("/reports/") != std::string::npos ? "" : "{\"nothing\":1}";
        Result r = call(*http, m, p, body);
        if (r.body.is_object()) {
            EXPECT_NE(r.body.value("type", ""), "urn:kasix-service:not-found") << m << " " << p;
        }
        EXPECT_NE(r.status, 0) << m << " " << p;
        if (r.status >= 400) {
            EXPECT_EQ(doc.check(doc.answer(method, path, r.status, r.contentType), r.body), "")
                << r.raw;
        }
    }
    Result unknown = call(*http, "POST", "/printers/p1/nothing", "{}");
    EXPECT_EQ(unknown.body.value("type", ""), "urn:kasix-service:not-found");

    // The reason codes are the printer states' own.
    std::set<std::string> reasons;
    for (int r = 0; r <= static_cast<int>(Reason::NoLibrary); ++r) {
        reasons.insert(reasonCode(static_cast<Reason>(r)));
    }
    const json &documentedReasons = doc.doc()["components"]["schemas"]["Reason"]["enum"];
    EXPECT_EQ(reasons, std::set<std::string>(documentedReasons.begin(), documentedReasons.end()));
    // The problem types are those the service's sources make, no more.
    std::set<std::string> made;
    const std::regex maker(R"re((?:problem|fail)\s*\(\s*[0-9]{3},\s*"([a-z0-9-]+)")re");
    for (const auto &f : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(OPENAPI_FILE).parent_path() / "src")) {
        const std::string text = readFile(f.path().string());
        for (std::sregex_iterator m(text.begin(), text.end(), maker), end; m != end; ++m) {
            made.insert("urn:kasix-service:" + (*m)[1].str());
        }
    }
    const json &types = doc.doc()["components"]["schemas"]["Problem"]["properties"]["type"]["enum"];
    EXPECT_GT(made.size(), 30u);
    EXPECT_EQ(made, std::set<std::string>(types.begin(), types.end()));
}

} // namespace
} // namespace service::test
