// http_bench [seconds per run] [I/O threads]: the service's HTTP server in
// this process on a free loopback port, a handler that answers "ok" at once,
// and the test's HTTP client (one kept-alive connection per client thread,
// also in this process). Prints, for 1, 32 and 256 clients, the requests per
// second and the median and 99th percentile latency; then the resident
// memory before and at the peak while 64 clients each try to send a chunked
// body of 100 MB (the server answers 413 past its 64 KiB bound).
#include "http/server.h"
#include "support/http_client.h"
#include "support/raw_http.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace service::http;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    size_t requests = 0, failures = 0;
    double seconds = 0, medianUs = 0, p99Us = 0;
};

Run measure(uint16_t port, size_t clients, std::chrono::milliseconds length) {
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<size_t> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + length;
    for (size_t i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            test_support::HttpClient c("127.0.0.1", port);
            while (!go) {
                std::this_thread::yield();
            }
            while (Clock::now() < until) {
                const auto t0 = Clock::now();
                const auto a = c.get("/ping");
                const auto t1 = Clock::now();
                if (a.status != 200) {
                    ++failures;
                    continue;
                }
                latencies[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            }
        });
    }
    go = true;
    for (auto &t : threads) {
        t.join();
    }
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto &l : latencies) {
        all.insert(all.end(), l.begin(), l.end());
    }
    r.requests = all.size();
    r.failures = failures;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        r.medianUs = all[all.size() / 2];
        r.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return r;
}

} // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    Settings s;
    s.address = "127.0.0.1";
    s.port = 0;
    s.maxConnections = 512;
    s.threads = argc > 2 ? std::atoi(argv[2]) : 2;
    Server server(
        s,
        [](Request, Reply reply) {
            Response r;
            r.headers = {{"Content-Type", "text/plain"}};
            r.body = "ok";
            reply(std::move(r));
        },
        [](int status, const std::string &type, const std::string &detail) {
            Response r;
            r.status = status;
            r.headers = {{"Content-Type", "application/problem+json"}};
            r.body = "{\"type\":\"" + type + "\",\"detail\":\"" + detail + "\"}";
            return r;
        });
    server.start();
    std::printf("HTTP server, %d I/O threads, trivial handler, clients in the same process, "
                "%.1f s per run\n",
                s.threads, seconds);
    std::printf("%8s %12s %12s %12s %9s\n", "clients", "requests/s", "median us", "p99 us",
                "failed");
    for (size_t clients : {1, 32, 256}) {
        const Run r = measure(server.port(), clients,
                              std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        std::printf("%8zu %12.0f %12.1f %12.1f %9zu\n", clients, r.requests / r.seconds, r.medianUs,
                    r.p99Us, r.failures);
    }

    const size_t before = test_support::residentBytes();
    size_t peak = 0;
    const auto t0 = Clock::now();
    const auto statuses = test_support::floodChunkedBodies(server.port(), 64, size_t(100) << 20,
                                                           std::chrono::seconds(120), &peak);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto refused = std::count(statuses.begin(), statuses.end(), 413);
    std::printf("64 chunked bodies of 100 MB at once: %ld of 64 answered 413 in %.2f s; resident "
                "memory %.1f MB before, %.1f MB at the peak (+%.1f MB)\n",
                static_cast<long>(refused), took, before / 1e6, peak / 1e6,
                (static_cast<double>(peak) - static_cast<double>(before)) / 1e6);
    return refused == 64 ? 0 : 1;
}
