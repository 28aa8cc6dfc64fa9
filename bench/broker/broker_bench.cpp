// What the broker path adds to a receipt: the same 10-line receipt sent to
// one till's kasix-service over local HTTP and through mosquitto (TLS,
// passwords, the service's link, the answer on the response topic), the two
// interleaved, on an emulator paced like a serial line (default 9600 baud).
// Prints the median and the 99th percentile of each and their ratios (goal:
// the broker path at most 1.05 times local HTTP).
//
//   broker_bench [receipts per path, default 40] [--pace BAUD, default 9600; 0: unpaced]
#include "support/bench_receipt.h"
#include "support/emulator_process.h"
#include "support/mosquitto_process.h"
#include "support/mqtt_client.h"
#include "support/service_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

} // namespace

// The processes start in the order their settings need: the service's configuration takes the
// emulator's link and the broker's address and CA file, so both must be up first. Two lambdas then
// time one receipt each and return seconds, or -1.0 on failure; any failure ends the run with exit
// code 1.
int main(int argc, char **argv) {
    int count = 40;
    std::string pace = "9600";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pace" && i + 1 < argc) {
            pace = argv[++i];
        } else {
            // Text that is not a number reads as 0 here and is raised to 2, the smallest count
            // accepted.
            count = std::max(2, std::atoi(argv[i]));
        }
    }
    // Done before any child process starts, so that none can inherit this variable from the
    // caller's shell.
    unsetenv("KASIX_OPERATOR_PASSWORD");
    test_support::MosquittoProcess broker(MOSQUITTO_PROGRAM, MOSQUITTO_PASSWD_PROGRAM,
                                          OPENSSL_PROGRAM);
    broker.users = {{"shop1", "bench-shop1-pw"}, {"pos-cloud", "bench-pos-pw"}};
    // %u stands for the connected user name: shop1 may read kasix/shop1/+/requests and write below
    // kasix/shop1/. The topics built in viaBroker must stay within these rules.
    broker.acl = "pattern read kasix/%u/+/requests\npattern write kasix/%u/#\n"
                 "user pos-cloud\ntopic write kasix/+/+/requests\ntopic read kasix/+/answers/#\n";
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start:\n%s", broker.log().c_str());
        return 1;
    }
    test_support::EmulatorProcess emu(EMULATOR_PROGRAM);
    emu.writeState = false;
    std::vector<std::string> emulatorArgs;
    // Compared as text: only exactly "0" leaves the option out.
    if (pace != "0") {
        emulatorArgs = {"--pace", pace};
    }
    if (!emu.start(emulatorArgs)) {
        std::fprintf(stderr, "the emulator did not start\n");
        return 1;
    }
    service::test::ServiceProcess svc(SERVICE_PROGRAM);
    svc.configure({emu.link()},
                  svc.brokerLink(broker.url(), "shop1", "bench-shop1-pw", broker.caFile()));
    if (!svc.start()) {
        std::fprintf(stderr, "the service did not start:\n%s", svc.log().c_str());
        return 1;
    }
    // Waits up to 10 s (500 times 20 ms) for the link to show in the service's log. Running out of
    // time is no error here; the run simply goes on.
    for (int i = 0; i < 500 && svc.log().find("broker: connected") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test_support::MqttClient::Settings ps;
    ps.port = broker.port();
    ps.caFile = broker.caFile();
    ps.username = "pos-cloud";
    ps.password = "bench-pos-pw";
    ps.clientId = "bench-pos";
    test_support::MqttClient pos(ps);
    // The subscription must stand before the first request, and its filter covers every response
    // topic used below.
    if (pos.connect() != 0 || pos.subscribe("kasix/shop1/answers/bench/#") != 1) {
        std::fprintf(stderr, "the point of sale did not connect\n");
        return 1;
    }
    test_support::HttpClient http("127.0.0.1", static_cast<uint16_t>(svc.port()));

    auto viaHttp = [&](const std::string &id) {
        const auto t0 = Clock::now();
        const auto r = http.post("/printers/p1/receipts", test_support::benchReceiptBody(id),
                                 {{"Idempotency-Key", id}, {"Content-Type", "application/json"}});
        return r.status == 200 ? std::chrono::duration<double>(Clock::now() - t0).count() : -1.0;
    };
    auto viaBroker = [&](const std::string &id) {
        test_support::MqttMessage m;
        m.topic = "kasix/shop1/p1/requests";
        m.payload = test_support::benchReceiptBody(id);
        // A topic of its own for each id, such as kasix/shop1/answers/bench/mqtt-3, keeps one
        // receipt's answer from being taken for another's.
        m.responseTopic = "kasix/shop1/answers/bench/" + id;
        m.correlation = id;
        m.user = {{"operation", "receipts"}, {"request-id", id}};
        const auto t0 = Clock::now();
        if (pos.publish(m, 10000) < 0) {
            return -1.0;
        }
        const bool ok = pos.waitFor(
            [&](const auto &) { return !pos.receivedOn(m.responseTopic).empty(); }, 60000);
        // ok is tested first, so element 0 is read only once an answer has arrived. The answer's
        // own status must be 200 too, as over HTTP.
        if (!ok || json::parse(pos.receivedOn(m.responseTopic)[0].payload)["status"] != 200) {
            return -1.0;
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };

    // Warm up both roads.
    if (viaHttp("warm-http") < 0 || viaBroker("warm-mqtt") < 0) {
        std::fprintf(stderr, "a receipt failed:\n%s", svc.log().c_str());
        return 1;
    }
    std::vector<double> h, b;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The HTTP receipt is finished before the broker one begins, so the two never compete for
        // the one printer.
        const double th = viaHttp("http-" + n), tb = viaBroker("mqtt-" + n);
        // Checked before storing, so -1.0 never enters the samples and both vectors stay equally
        // long.
        if (th < 0 || tb < 0) {
            std::fprintf(stderr, "a receipt failed:\n%s", svc.log().c_str());
            return 1;
        }
        h.push_back(th);
        b.push_back(tb);
    }
    const double hm = test_support::percentile(h, 0.5), bm = test_support::percentile(b, 0.5);
    // With 40 samples one percent is less than one receipt, so this figure hangs on the slowest
    // ones; a larger count steadies it.
    const double h99 = test_support::percentile(h, 0.99), b99 = test_support::percentile(b, 0.99);
    std::printf("a 10-line receipt on an emulator paced at %s baud, %d each way, interleaved\n",
                pace.c_str(), count);
    std::printf("  local HTTP     median %8.1f ms   p99 %8.1f ms\n", hm * 1000, h99 * 1000);
    std::printf("  broker (TLS)   median %8.1f ms   p99 %8.1f ms\n", bm * 1000, b99 * 1000);
    // Ratios of the two summaries, not of single pairs: medians of 0.800 s and 0.820 s print
    // 1.025. The goal is only printed; missing it does not change the exit code.
    std::printf("  broker / HTTP  median %8.3f      p99 %8.3f      (goal: at most 1.05)\n", bm / hm,
                b99 / h99);
    return 0;
}
