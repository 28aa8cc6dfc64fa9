// The manager's page in headless chromium, driven for real: the emulator and
// the service started by pid here, then page/page_test.mjs (puppeteer-core on
// Debian's chromium) clicks through the page and checks it against the
// emulator's paper roll, state file and control socket. The script asks this
// program, through two files, to stop and start the service and to have a
// till's receipt interrupted by paper out.
#include "support/emulator_process.h"
#include "support/files.h"
#include "support/print_server.h"
#include "support/process.h"
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

#ifndef NODE_PROGRAM
#error "NODE_PROGRAM must name the node program"
#endif

namespace service::test {
namespace {

using nlohmann::json;
using test_support::readFile;

class PageTest : public ::testing::Test {
protected:
    test_support::EmulatorProcess emu{EMULATOR_PROGRAM};
    ServiceProcess svc{SERVICE_PROGRAM};

    void SetUp() override {
        unsetenv("KASIX_OPERATOR_PASSWORD");
        ASSERT_TRUE(emu.start({"--report-ms", "50"})) << emu.log();
    }

    // The service with the printer p1 on the emulator (and more printers on
    // `others`), asked for its state often, so that the page sees the paper
    // change soon.
    void startService(const json &extra, const std::vector<std::string> &others = {}) {
        json config = {{"status_poll_ms", 150}};
        config.merge_patch(extra);
        std::vector<std::string> devices = {emu.link()};
        devices.insert(devices.end(), others.begin(), others.end());
        svc.configure(devices, config);
        ASSERT_TRUE(svc.start()) << svc.log();
    }

    // Runs the script's scenario to its end (serving its requests
    // meanwhile); its exit code. Its output goes to the test's output.
    int runPage(const std::string &scenario, const std::string &url,
                const json &extra = json::object()) {
        const std::string ask = svc.path("ask");
        std::filesystem::create_directories(ask);
        json settings = {{"scenario", scenario},
                         {"url", url},
                         {"modules", PAGE_MODULES},
                         {"chromium", CHROMIUM_PROGRAM},
                         {"profile", svc.path("chromium-profile")},
                         {"screenshots", PAGE_SCREENSHOTS},
                         {"control", emu.control()},
                         {"state", emu.path("state.json")},
                         {"paper", emu.path("paper.txt")},
                         {"ask", ask}};
        settings.merge_patch(extra);
        std::ofstream(svc.path("page.json")) << settings.dump(2);
        const pid_t node =
            test_support::launch({.args = {NODE_PROGRAM, PAGE_SCRIPT, svc.path("page.json")},
                                  .out = svc.path("node.log"),
                                  .err = svc.path("node.log")});
        if (node < 0) {
            ADD_FAILURE() << "node did not start";
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        int status = 0;
        while (::waitpid(node, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(node, SIGKILL);
                ::waitpid(node, &status, 0);
                ADD_FAILURE() << "the page test did not end\n" << readFile(svc.path("node.log"));
                return -1;
            }
            serve(ask);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("%s", readFile(svc.path("node.log")).c_str());
        if (!WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    // A till's receipt that the paper runs out in the middle of: the
    // printer refuses its third line, and the receipt stays open and
    // unfinished in the journal ("till-sale-1").
    std::string interruptReceipt() {
        json body = {{"lines", json::array()}};
        for (int i = 0; i < 30; ++i) {
            body["lines"].push_back(
                {{"text", "Artikal " + std::to_string(i)}, {"price", 1.5}, {"tax_rate", 5}});
        }
        const long before = std::stol(emu.state().at("executed"));
        std::atomic<bool> out{false};
        std::thread roll([&] {
            for (int i = 0; i < 4000 && !out; ++i) {
                if (std::stol(emu.state().at("executed")) >= before + 5) { // a few lines in
                    out = emu.control("paper out").rfind("ok", 0) == 0;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto http = svc.client();
        const auto r =
            http->post("/printers/p1/receipts", body.dump(),
                       {{"Content-Type", "application/json"}, {"Idempotency-Key", "till-sale-1"}});
        roll.join();
        if (!out || r.status != 409 ||
            r.body.find("urn:kasix-service:receipt-interrupted") == std::string::npos) {
            return "the receipt was not interrupted: " + std::to_string(r.status) + " " + r.body;
        }
        return "ok";
    }

    // One request of the script, if there is one: "stop-service" or
    // "start-service", "interrupt-receipt"; the answer "ok" or what went wrong.
    void serve(const std::string &folder) {
        const std::filesystem::path request = std::filesystem::path(folder) / "ask";
        if (!std::filesystem::exists(request)) {
            return;
        }
        const std::string what = readFile(request.string());
        std::filesystem::remove(request);
        std::string answer = "ok";
        if (what == "stop-service") {
            const int st = svc.stop();
            if (!(WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
                answer = "the service ended with " + std::to_string(st);
            }
        } else if (what == "start-service") {
            if (!svc.start()) {
                answer = "the service did not start again:\n" + svc.log();
            }
        } else if (what == "interrupt-receipt") {
            answer = interruptReceipt();
        } else {
            answer = "unknown request " + what;
        }
        const std::filesystem::path done = std::filesystem::path(folder) / "done";
        std::ofstream(done.string() + ".tmp") << answer;
        std::filesystem::rename(done.string() + ".tmp", done);
    }
};

// A whole day on the page: the state in words in both languages, a test
// receipt, paper out and back, X and Z reports, cash, the clock, a receipt
// left open settled, the day's receipts, the log, a restart of the service.
TEST_F(PageTest, ThePageServesTheShopsManagerThroughADay) {
    // A fixed port: the page reconnects to the same address after a restart.
    const int port = test_support::freeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_NO_FATAL_FAILURE(startService({{"listen", {{"port", port}}}}));
    EXPECT_EQ(runPage("day", "http://127.0.0.1:" + std::to_string(port) + "/"), 0) << svc.log();
}

// Over HTTPS (a certificate made at the first start) with a token, two
// printers: the page shows the certificate's fingerprint, takes the token
// from its address and gets its events with it, each printer's on its own
// section; a wrong token is said to be refused.
TEST_F(PageTest, OverHttpsWithATokenThePageShowsTheCertificateAndGetsItsEvents) {
    test_support::EmulatorProcess second{EMULATOR_PROGRAM};
    ASSERT_TRUE(second.start()) << second.log();
    const std::string token = "page-token-0123456789abcdef";
    ASSERT_NO_FATAL_FAILURE(
        startService({{"https", "self-signed"}, {"token", token}}, {second.link()}));
    const std::string log = svc.log();
    const std::string mark = "certificate SHA-256 ";
    const size_t at = log.find(mark);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string fingerprint =
        log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
    EXPECT_EQ(
        runPage(
            "https", "https://127.0.0.1:" + std::to_string(svc.port()) + "/",
            {{"token", token}, {"fingerprint", fingerprint}, {"second_control", second.control()}}),
        0)
        << svc.log();
}

} // namespace
} // namespace service::test
