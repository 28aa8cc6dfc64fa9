// The service without the serial library: it starts, says the port is not
// open, and answers every request for the printer with a problem that names
// the missing library; nothing is journaled as sent. Runs in this process,
// which has no way to the library (no search path leads to it).
#include "api.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <thread>

namespace service {
namespace {

using nlohmann::json;

TEST(WithoutTheSerialLibrary, EveryPrinterRequestNamesTheMissingLibrary) {
    void *lib = dlopen("libKorvan.so", RTLD_NOW);
    ASSERT_EQ(lib, nullptr) << "this test needs libKorvan.so out of the loader's reach";
    const test_support::TempDir folder("kasix-service-nolib");
    const std::string dir = folder.path().string();
    Config c;
    c.port = 0;
    c.journalDir = dir + "/journal";
    c.printers.push_back({"p1", dir + "/no-such-device", {}});
    {
        Api api(c);
        http::Settings settings;
        settings.port = 0;
        http::Server server(
            settings,
            [&api](http::Request req, http::Reply reply) {
                api.handle(std::move(req), std::move(reply));
            },
            &Api::problemResponse);
        server.start();
        api.start([&server](std::chrono::milliseconds d, std::function<void()> f) {
            server.after(d, std::move(f));
        });
        test_support::HttpClient http("127.0.0.1", server.port());
        // The worker tries the port once it runs: its state follows.
        json printer;
        for (int i = 0; i < 200; ++i) {
            auto printers = http.get("/printers");
            ASSERT_EQ(printers.status, 200) << printers.error;
            printer = json::parse(printers.body)["printers"][0];
            if (printer["state"]["reason"] == "no-library") {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(printer["port_open"], false);
        EXPECT_EQ(printer["state"]["reason"], "no-library") << printer.dump();
        struct Case {
            const char *method, *path, *body;
        };
        for (const Case &k : {Case{"GET", "/printers/p1/status", ""},
                              Case{"POST", "/printers/p1/receipts",
                                   R"({"lines":[{"text":"a","price":1,"tax_rate":18}]})"},
                              Case{"POST", "/printers/p1/reports/x", "{}"},
                              Case{"GET", "/printers/p1/day-totals", ""}}) {
            auto r = http.request(k.method, k.path,
                                  {{"Idempotency-Key", "k1"}, {"Content-Type", "application/json"}},
                                  k.body);
            EXPECT_EQ(r.status, 500) << k.path << " " << r.body;
            json b = json::parse(r.body, nullptr, false);
            EXPECT_EQ(b["type"], "urn:kasix-service:serial-library-missing") << k.path;
            EXPECT_EQ(b["serial_library"]["code"], -100) << k.path;
            EXPECT_NE(b["detail"].get<std::string>().find("nothing was sent"), std::string::npos);
            EXPECT_EQ(b["reason"], "no-library") << k.path;
        }
        // Nothing stays behind: the same ids may be sent once the library is there.
        auto requests = http.get("/printers/p1/requests");
        EXPECT_TRUE(json::parse(requests.body)["requests"].empty()) << requests.body;
        server.stop();
        api.stop();
    }
}

} // namespace
} // namespace service
