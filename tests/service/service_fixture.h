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

// Sends HTTP requests to a service started for the test and hands each answer over already parsed.
// ServiceTest owns the emulator, the service process and the client. The order of starting
// matters: the service's configuration takes its printer port from emu.link(), and the client is
// built for the port that the service reports once it listens. get, post and put all go through
// call(), so startService must have set http before them. A Result with status 0 keeps its other
// fields at their defaults.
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
        // Only a request with a body gets a Content-Type, so a POST with an empty body goes out
        // without one.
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
    // Parsed without exceptions: an answer that is not JSON gives a discarded value here, and its
    // text is still in raw.
    out.body = json::parse(r.body, nullptr, false);
    return out;
}

inline size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count: "aa" is
    // found twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

// The total is 45.50 + 2 x 30.00 + 2.00 = 107.50 and the payments make 150.00, so 42.50 of the
// cash is over.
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
        // Made after the start because the port is known only then; a test that restarts the
        // service on port 0 needs a new client.
        http = svc.client();
    }
    void startAll(const json &extra = json::object()) {
        // A failed ASSERT leaves only the helper it stands in; this wrapper also stops startAll,
        // so no service starts without its emulator.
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

} // namespace service::test
