// The service against the driver in-process, on the emulator, in one run:
//  1. a 10-line receipt through kasix-service (HTTP, queue, journal) against
//     the same receipt through kasix::Kasix in this process, interleaved
//     (goal: at most 1.02 times on a line paced at 9600 baud, 1.25 times
//     unpaced with the journal on the same disk);
//  2. receipts per second with 1 printer and with 4 printers served at once
//     (goal: at least 3.9 times with 4 on the paced line);
//  3. for reference, receipts per second with 1 and 4 printers with the
//     driver in-process (how far the emulators and the machine scale).
//
//   service_bench [receipts per round, default 20] [rounds, default 5] [journal folder]
//                 [--pace BAUD]
//
// --pace makes each emulator's line as slow as a serial line of that speed
// (fiscal-emulator --pace), the timing a real printer gives; without it the
// emulator answers far faster than any printer, and the figures show the
// service's own cost per receipt.
#include "support/emulator_process.h"
#include "support/service_process.h"

#include <kasix/Kasix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

kasix::Text ascii(const std::string &s) {
    return kasix::Text(s.begin(), s.end());
}

json receiptBody() {
    json b = {{"lines", json::array()}, {"message1", "Hvala"}};
    for (int i = 0; i < 10; ++i) {
        b["lines"].push_back(
            {{"text", "Artikal broj " + std::to_string(i)}, {"price", 12.5}, {"tax_rate", 18}});
    }
    return b;
}

bool inProcessReceipt(kasix::Kasix &k) {
    kasix::Text r, st;
    bool ok = k.PocniSmetka(r, st);
    for (int i = 0; i < 10 && ok; ++i) {
        ok = k.PecatiRed(ascii("Artikal broj " + std::to_string(i)), 1, 12.5f, 18, r, st);
    }
    ok = ok && k.PlakanjeNaSmetka(ascii("Hvala"), ascii(""), r, st);
    return ok && k.ZatvaranjeNaSmetka(r, st) && r.size() > 1;
}

bool serviceReceipt(test_support::HttpClient &c, const std::string &printer, const std::string &id,
                    const std::string &body) {
    const auto res = c.post("/printers/" + printer + "/receipts", body,
                            {{"Idempotency-Key", id}, {"Content-Type", "application/json"}});
    return res.status == 200;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args, emulatorArgs;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pace" && i + 1 < argc) {
            emulatorArgs = {"--pace", argv[++i]};
        } else {
            args.push_back(argv[i]);
        }
    }
    const int perRound = args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 20;
    const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "500", 1);

    // Four printers for the service, four more for the in-process driver.
    std::vector<std::unique_ptr<test_support::EmulatorProcess>> emus;
    for (int i = 0; i < 8; ++i) {
        emus.push_back(std::make_unique<test_support::EmulatorProcess>(EMULATOR_PROGRAM));
        emus.back()->writeState = false;
        if (!emus.back()->start(emulatorArgs)) {
            std::fprintf(stderr, "the emulator did not start\n");
            return 1;
        }
    }
    service::test::ServiceProcess svc(SERVICE_PROGRAM);
    std::vector<std::string> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(emus[i]->link());
    }
    json extra = json::object();
    if (args.size() > 2) {
        // A fresh journal: the ids of an earlier run would be answered from it.
        const std::string journal = args[2] + "/kasix-service-bench-journal";
        std::filesystem::remove_all(journal);
        extra["journal_dir"] = journal;
    }
    svc.configure(links, extra);
    if (!svc.start()) {
        std::fprintf(stderr, "the service did not start:\n%s", svc.log().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<kasix::Kasix>> drivers;
    for (int i = 0; i < 4; ++i) {
        const std::string var = "KORVAN_PORT" + std::to_string(9 + i);
        setenv(var.c_str(), emus[4 + i]->link().c_str(), 1);
        drivers.push_back(std::make_unique<kasix::Kasix>());
        if (drivers.back()->InicirajPort(static_cast<uint8_t>(9 + i)) <= 0) {
            std::fprintf(stderr, "the port did not open\n");
            return 1;
        }
    }
    kasix::Kasix &k = *drivers[0];
    const std::string body = receiptBody().dump();
    test_support::HttpClient client("127.0.0.1", static_cast<uint16_t>(svc.port()));
    int serial = 0;
    auto id = [&serial] { return "bench-" + std::to_string(serial++); };

    // Warm up both roads.
    inProcessReceipt(k);
    serviceReceipt(client, "p1", id(), body);

    double inProcess = 0, viaService = 0;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            if (!inProcessReceipt(k)) {
                std::fprintf(stderr, "an in-process receipt failed\n");
                return 1;
            }
        }
        auto t1 = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            if (!serviceReceipt(client, "p1", id(), body)) {
                std::fprintf(stderr, "a receipt through the service failed\n");
                return 1;
            }
        }
        auto t2 = Clock::now();
        inProcess += seconds(t1 - t0);
        viaService += seconds(t2 - t1);
    }
    const int n = perRound * rounds;
    if (!emulatorArgs.empty()) {
        std::printf("emulators paced at %s baud\n", emulatorArgs[1].c_str());
    }
    std::printf("10-line receipt, in-process Kasix:   %.2f ms\n", 1000 * inProcess / n);
    std::printf("10-line receipt, through the service: %.2f ms\n", 1000 * viaService / n);
    std::printf("ratio service / in-process: %.3f (goal: at most %s)\n", viaService / inProcess,
                emulatorArgs.empty() ? "1.25 unpaced" : "1.02 paced");

    // Seconds for `perRound` receipts on each of `printers` printers at once.
    int tag = 0;
    auto runAtOnce = [&](int printers) {
        std::atomic<bool> failed{false};
        const int run = tag++;
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int p = 0; p < printers; ++p) {
            threads.emplace_back([&, p] {
                test_support::HttpClient c("127.0.0.1", static_cast<uint16_t>(svc.port()));
                for (int i = 0; i < perRound; ++i) {
                    std::string rid = "tp" + std::to_string(run) + "-" + std::to_string(p) + "-" +
                                      std::to_string(i);
                    if (!serviceReceipt(c, "p" + std::to_string(p + 1), rid, body)) {
                        failed = true;
                    }
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        return failed ? -1.0 : seconds(Clock::now() - t0);
    };
    // Interleaved rounds, so that a busy moment of the machine weighs on both.
    double oneSeconds = 0, fourSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        double a = runAtOnce(1);
        double b = runAtOnce(4);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a receipt failed in the throughput runs\n");
            return 1;
        }
        oneSeconds += a;
        fourSeconds += b;
    }
    double one = n / oneSeconds;
    double four = 4 * n / fourSeconds;
    std::printf("receipts per second, 1 printer:  %.1f\n", one);
    std::printf("receipts per second, 4 printers: %.1f\n", four);
    std::printf("ratio 4 / 1: %.2f (goal: at least 3.9 on the paced line)\n", four / one);

    // The same with the driver in-process, one thread per printer: how far
    // the emulators and this machine scale at all.
    auto inProcessAtOnce = [&](int printers) {
        std::atomic<bool> failed{false};
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int p = 0; p < printers; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < perRound; ++i) {
                    if (!inProcessReceipt(*drivers[p])) {
                        failed = true;
                    }
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        return failed ? -1.0 : seconds(Clock::now() - t0);
    };
    double inOne = 0, inFour = 0;
    for (int round = 0; round < rounds; ++round) {
        double a = inProcessAtOnce(1);
        double b = inProcessAtOnce(4);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "an in-process receipt failed\n");
            return 1;
        }
        inOne += a;
        inFour += b;
    }
    std::printf("for reference, in-process Kasix: %.1f receipts per second with 1 printer, %.1f "
                "with 4 (ratio %.2f)\n",
                n / inOne, 4 * n / inFour, (4 * n / inFour) / (n / inOne));
    return 0;
}
