// The service without the serial library: it starts, says the port is not
// open, and answers every request for the printer with a problem that names
// the missing library; nothing is journaled as sent. Runs in this process,
// which has no way to the library (no search path leads to it).
#include "server.h"
#include "support/temp_dir.h"

#include <httplib.h>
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
    int port = -1;
    {
        Server server(c);
        port = server.bind();
        ASSERT_GT(port, 0);
        std::thread t([&] { server.run(); });
        httplib::Client http("127.0.0.1", port);
        for (int i = 0; i < 100 && !http.Get("/printers"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto printers = http.Get("/printers");
        ASSERT_TRUE(printers);
        EXPECT_EQ(json::parse(printers->body)["printers"][0]["port_open"], false);
        struct Case {
            const char *method, *path, *body;
        };
        for (const Case &k : {Case{"GET", "/printers/p1/status", ""},
                              Case{"POST", "/printers/p1/receipts",
                                   R"({"lines":[{"text":"a","price":1,"tax_rate":18}]})"},
                              Case{"POST", "/printers/p1/reports/x", "{}"},
                              Case{"GET", "/printers/p1/day-totals", ""}}) {
            auto r = std::string(k.method) == "GET"
                         ? http.Get(k.path)
                         : http.Post(k.path, httplib::Headers{{"Idempotency-Key", "k1"}}, k.body,
                                     "application/json");
            ASSERT_TRUE(r) << k.path;
            EXPECT_EQ(r->status, 500) << k.path << " " << r->body;
            json b = json::parse(r->body);
            EXPECT_EQ(b["type"], "urn:kasix-service:serial-library-missing") << k.path;
            EXPECT_EQ(b["serial_library"]["code"], -100) << k.path;
            EXPECT_NE(b["detail"].get<std::string>().find("nothing was sent"), std::string::npos);
        }
        // Nothing stays behind: the same ids may be sent once the library is there.
        auto requests = http.Get("/printers/p1/requests");
        ASSERT_TRUE(requests);
        EXPECT_TRUE(json::parse(requests->body)["requests"].empty()) << requests->body;
        server.stop();
        t.join();
    }
}

} // namespace
} // namespace service
