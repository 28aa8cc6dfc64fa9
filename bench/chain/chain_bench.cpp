// A chain of shops on this machine, in one run: N shops (default 50), each a
// kasix-service on its own emulator paced like a serial line (default 9600
// baud), one mosquitto (TLS, passwords, the example access list, sessions
// kept across a restart), one kasix-central, one PostgreSQL (all started by
// pid). It measures:
//  1. receipts per second end to end: a cloud point of sale sends R receipts
//     to every shop at once, through the broker; the clock stops when every
//     receipt is in PostgreSQL (and, separately, when every answer is back);
//  2. the latency the broker path adds over local HTTP: one shop, the same
//     10-line receipt both ways, interleaved, the other shops connected and
//     idle: median and 99th percentile;
//  3. a broker restart: while the broker is down every shop prints K
//     receipts over local HTTP (their events wait in the journals' outboxes);
//     then the time until every shop is linked again and until every outbox
//     is drained into PostgreSQL;
//  4. the memory (resident set) of the broker, a service and the central
//     program, per shop.
//
//   chain_bench [shops, default 50] [receipts per shop, default 10]
//               [--pace BAUD, default 9600; 0: unpaced] [--latency N, default 40]
//               [--outage K receipts per shop, default 3] [--plain]
//
// --plain runs kasix-central with plain subscriptions ("shared": false),
// which mosquitto keeps across its restart; with the default shared ones,
// the broker takes the events the shops publish after its restart and before
// the central program has subscribed again for nobody; the shops keep them
// and send them again after a pause that doubles up to 30 s, which the third
// measure shows.
#include "pg_store.h"
#include "support/bench_receipt.h"
#include "support/central_process.h"
#include "support/emulator_process.h"
#include "support/mosquitto_process.h"
#include "support/mqtt_client.h"
#include "support/postgres_process.h"
#include "support/service_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string password(const std::string &user) {
    return "bench-" + user + "-pw";
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The resident set of a process, in KiB (VmRSS), 0 when unknown.
long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return 0;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

struct Shop {
    std::string site;
    std::unique_ptr<test_support::EmulatorProcess> emu;
    std::unique_ptr<service::test::ServiceProcess> svc;
};

} // namespace

int main(int argc, char **argv) {
    int shopsWanted = 50, perShop = 10, latencyCount = 40, outage = 3;
    bool plain = false;
    std::string pace = "9600";
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pace" && i + 1 < argc) {
            pace = argv[++i];
        } else if (a == "--latency" && i + 1 < argc) {
            latencyCount = std::max(2, std::atoi(argv[++i]));
        } else if (a == "--plain") {
            plain = true;
        } else if (a == "--outage" && i + 1 < argc) {
            outage = std::max(1, std::atoi(argv[++i]));
        } else {
            rest.push_back(a);
        }
    }
    if (!rest.empty()) {
        shopsWanted = std::max(1, std::atoi(rest[0].c_str()));
    }
    if (rest.size() > 1) {
        perShop = std::max(1, std::atoi(rest[1].c_str()));
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("KASIX_OPERATOR_PASSWORD");
    setenv("KORVAN_ANSWER_TIMEOUT_MS", "1000", 1);

    test_support::PostgresProcess pg;
    if (!pg.start()) {
        std::fprintf(stderr, "PostgreSQL did not start:\n%s", pg.log().c_str());
        return 1;
    }
    {
        central::PgConnection admin(pg.conninfo("postgres"));
        if (!admin.script("CREATE DATABASE chain").ok) {
            std::fprintf(stderr, "cannot make the database: %s\n", admin.error().c_str());
            return 1;
        }
    }
    central::PgConnection db(pg.conninfo("chain"));
    auto count = [&db](const std::string &sql) {
        const central::PgResult r = db.exec(sql);
        return r.ok && !r.rows.empty() ? std::stol(r.rows[0][0]) : -1L;
    };

    test_support::MosquittoProcess broker(MOSQUITTO_PROGRAM, MOSQUITTO_PASSWD_PROGRAM,
                                          OPENSSL_PROGRAM);
    std::vector<std::string> sites;
    for (int i = 1; i <= shopsWanted; ++i) {
        sites.push_back("shop" + std::to_string(i));
        broker.users[sites.back()] = password(sites.back());
    }
    broker.users["pos-cloud"] = password("pos-cloud");
    broker.users["kasix-central"] = password("kasix-central");
    {
        std::ifstream in(ACL_EXAMPLE);
        broker.acl.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    broker.persistence = true;
    broker.autosaveS = 60;
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start:\n%s", broker.log().c_str());
        return 1;
    }

    test_support::CentralProcess central(CENTRAL_PROGRAM);
    { std::ofstream(central.path("broker-password")) << password("kasix-central") << "\n"; }
    central.configure(broker.url(), "hq-1", pg.conninfo("chain"),
                      {{"broker",
                        {{"username", "kasix-central"},
                         {"password_file", central.path("broker-password")},
                         {"ca_file", broker.caFile()},
                         {"shared", !plain}}}});
    if (!central.start()) {
        std::fprintf(stderr, "kasix-central did not start:\n%s", central.log().c_str());
        return 1;
    }

    std::vector<Shop> shops(sites.size());
    const auto t0 = Clock::now();
    for (size_t i = 0; i < sites.size(); ++i) {
        Shop &s = shops[i];
        s.site = sites[i];
        s.emu = std::make_unique<test_support::EmulatorProcess>(EMULATOR_PROGRAM);
        s.emu->writeState = false;
        std::vector<std::string> emuArgs;
        if (pace != "0") {
            emuArgs = {"--pace", pace};
        }
        if (!s.emu->start(emuArgs)) {
            std::fprintf(stderr, "emulator %zu did not start\n", i + 1);
            return 1;
        }
        s.svc = std::make_unique<service::test::ServiceProcess>(SERVICE_PROGRAM);
        s.svc->configure(
            {s.emu->link()},
            s.svc->brokerLink(
                broker.url(), s.site, password(s.site), broker.caFile(),
                {{"keepalive_s", 10}, {"reconnect_min_ms", 200}, {"reconnect_max_ms", 2000}}));
        if (!s.svc->start()) {
            std::fprintf(stderr, "service %zu did not start:\n%s", i + 1, s.svc->log().c_str());
            return 1;
        }
    }
    auto allLinked = [&](const std::vector<size_t> &before, int waitMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
        while (Clock::now() < until) {
            bool all = true;
            for (size_t i = 0; i < shops.size() && all; ++i) {
                all = occurrences(shops[i].svc->log(), "broker: connected") > before[i];
            }
            if (all) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    if (!allLinked(std::vector<size_t>(shops.size(), 0), 60000)) {
        std::fprintf(stderr, "not every shop linked to the broker\n");
        return 1;
    }
    std::printf("%zu shops up and linked in %.1f s (emulators %s)\n", shops.size(), since(t0),
                pace == "0" ? "unpaced" : ("paced at " + pace + " baud").c_str());

    test_support::MqttClient::Settings ps;
    ps.port = broker.port();
    ps.caFile = broker.caFile();
    ps.username = "pos-cloud";
    ps.password = password("pos-cloud");
    ps.clientId = "bench-pos";
    test_support::MqttClient pos(ps);
    if (pos.connect() != 0 || pos.subscribe("kasix/+/answers/bench/#") != 1) {
        std::fprintf(stderr, "the point of sale did not connect\n");
        return 1;
    }
    auto request = [](const std::string &site, const std::string &id) {
        test_support::MqttMessage m;
        m.topic = "kasix/" + site + "/p1/requests";
        m.payload = test_support::benchReceiptBody(id);
        m.responseTopic = "kasix/" + site + "/answers/bench/" + id;
        m.correlation = id;
        m.user = {{"operation", "receipts"}, {"request-id", id}};
        return m;
    };
    auto answered = [&pos](const std::string &filter, size_t n, int waitMs) {
        return pos.waitFor([&](const auto &) { return pos.receivedOn(filter).size() >= n; },
                           waitMs);
    };

    // 1. Receipts per second, end to end.
    {
        const long before = count("SELECT count(*) FROM receipts");
        const long eventsBefore = count("SELECT count(*) FROM events");
        const size_t total = shops.size() * static_cast<size_t>(perShop);
        const auto start = Clock::now();
        for (int r = 0; r < perShop; ++r) {
            for (const Shop &s : shops) {
                if (pos.publish(request(s.site, "load-" + s.site + "-" + std::to_string(r))) != 0) {
                    std::fprintf(stderr, "the broker did not take a request for %s\n",
                                 s.site.c_str());
                    return 1;
                }
            }
        }
        const double sent = since(start);
        if (!answered("kasix/+/answers/bench/#", total, 600000)) {
            std::fprintf(stderr, "not every receipt was answered\n");
            return 1;
        }
        const double answeredAt = since(start);
        while (count("SELECT count(*) FROM receipts") < before + static_cast<long>(total) &&
               since(start) < 600) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double stored = since(start);
        const long got = count("SELECT count(*) FROM receipts") - before;
        long bad = 0;
        for (const auto &m : pos.receivedOn("kasix/+/answers/bench/#")) {
            bad += json::parse(m.payload)["status"] != 200;
        }
        const long events = count("SELECT count(*) FROM events") - eventsBefore;
        std::printf("\n1. %zu receipts (%d per shop) sent in %.2f s through the broker\n", total,
                    perShop, sent);
        std::printf(
            "   all answered after %.2f s (%ld not 200), all %ld in PostgreSQL after %.2f s\n",
            answeredAt, bad, got, stored);
        std::printf("   %.1f receipts per second end to end (%.2f per shop); %.2f events per "
                    "receipt\n",
                    static_cast<double>(got) / stored,
                    static_cast<double>(got) / stored / static_cast<double>(shops.size()),
                    static_cast<double>(events) / static_cast<double>(std::max(1L, got)));
    }

    // 4. Memory, after the load.
    {
        long services = 0, most = 0;
        for (const Shop &s : shops) {
            const long kb = rssKiB(s.svc->pid());
            services += kb;
            most = std::max(most, kb);
        }
        const double n = static_cast<double>(shops.size());
        const long b = rssKiB(broker.pid()), c = rssKiB(central.pid());
        std::printf("\n4. resident memory: broker %ld KiB (%.1f KiB per shop), central %ld KiB "
                    "(%.1f KiB per shop),\n   a service %.0f KiB on average (at most %ld KiB)\n",
                    b, static_cast<double>(b) / n, c, static_cast<double>(c) / n,
                    static_cast<double>(services) / n, most);
    }

    // 2. What the broker path adds over local HTTP, on shop 1.
    {
        Shop &s = shops[0];
        test_support::HttpClient http("127.0.0.1", static_cast<uint16_t>(s.svc->port()));
        auto viaHttp = [&](const std::string &id) {
            const auto t = Clock::now();
            const auto r =
                http.post("/printers/p1/receipts", test_support::benchReceiptBody(id),
                          {{"Idempotency-Key", id}, {"Content-Type", "application/json"}});
            return r.status == 200 ? since(t) : -1.0;
        };
        auto viaBroker = [&](const std::string &id) {
            const auto m = request(s.site, id);
            const auto t = Clock::now();
            if (pos.publish(m, 10000) != 0 || !answered(m.responseTopic, 1, 60000) ||
                json::parse(pos.receivedOn(m.responseTopic)[0].payload)["status"] != 200) {
                return -1.0;
            }
            return since(t);
        };
        std::vector<double> h, b;
        for (int i = -1; i < latencyCount; ++i) {
            const std::string n = i < 0 ? "warm" : std::to_string(i);
            const double th = viaHttp("lat-http-" + n), tb = viaBroker("lat-mqtt-" + n);
            if (th < 0 || tb < 0) {
                std::fprintf(stderr, "a receipt failed:\n%s", s.svc->log().c_str());
                return 1;
            }
            if (i >= 0) {
                h.push_back(th);
                b.push_back(tb);
            }
        }
        const double hm = test_support::percentile(h, 0.5), bm = test_support::percentile(b, 0.5);
        const double h99 = test_support::percentile(h, 0.99),
                     b99 = test_support::percentile(b, 0.99);
        std::printf("\n2. a 10-line receipt on shop1, %d each way, interleaved, %zu shops linked\n",
                    latencyCount, shops.size());
        std::printf("   local HTTP     median %8.1f ms   p99 %8.1f ms\n", hm * 1000, h99 * 1000);
        std::printf("   broker (TLS)   median %8.1f ms   p99 %8.1f ms\n", bm * 1000, b99 * 1000);
        std::printf("   broker / HTTP  median %8.3f      p99 %8.3f      (goal: at most 1.05)\n",
                    bm / hm, b99 / h99);
    }

    // 3. The broker restarted; the shops print over HTTP meanwhile.
    {
        // Everything so far in PostgreSQL first.
        const long sofar = static_cast<long>(shops.size()) * perShop + 2L * (latencyCount + 1);
        const auto settle = Clock::now();
        while (count("SELECT count(*) FROM receipts") < sofar && since(settle) < 60) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<size_t> links;
        for (const Shop &s : shops) {
            links.push_back(occurrences(s.svc->log(), "broker: connected"));
        }
        const long before = count("SELECT count(*) FROM receipts");
        broker.stop();
        std::vector<std::thread> tills;
        std::atomic<long> printed{0};
        for (Shop &s : shops) {
            tills.emplace_back([&s, &printed, outage] {
                test_support::HttpClient http("127.0.0.1", static_cast<uint16_t>(s.svc->port()));
                for (int i = 0; i < outage; ++i) {
                    const std::string id = "outage-" + s.site + "-" + std::to_string(i);
                    const auto r =
                        http.post("/printers/p1/receipts", test_support::benchReceiptBody(id),
                                  {{"Idempotency-Key", id}, {"Content-Type", "application/json"}});
                    printed += r.status == 200;
                }
            });
        }
        for (auto &t : tills) {
            t.join();
        }
        const long expected = before + static_cast<long>(shops.size()) * outage;
        const auto restart = Clock::now();
        if (!broker.start()) {
            std::fprintf(stderr, "mosquitto did not start again:\n%s", broker.log().c_str());
            return 1;
        }
        const bool back = allLinked(links, 120000);
        const double backAt = since(restart);
        // Drained: every receipt there, or nothing more for 40 s (longer than
        // a shop's longest pause before it sends again).
        long last = -1;
        auto lastChange = Clock::now();
        while (since(restart) < 300) {
            const long n = count("SELECT count(*) FROM receipts");
            if (n != last) {
                last = n;
                lastChange = Clock::now();
            }
            if (n >= expected || since(lastChange) > 40) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double drained = std::chrono::duration<double>(lastChange - restart).count();
        std::printf("\n3. the broker stopped; %ld receipts printed over local HTTP meanwhile (%d "
                    "per shop)\n",
                    printed.load(), outage);
        std::printf(
            "   after its restart (central on %s subscriptions): every shop linked again "
            "after %.2f s%s;\n   the outboxes drained after %.2f s: %ld of the %ld receipts "
            "in PostgreSQL\n",
            plain ? "plain" : "shared", backAt, back ? "" : " (NOT all)", drained,
            count("SELECT count(*) FROM receipts") - before, expected - before);
    }

    // What a shop keeps retained at the broker (its printer's state and its
    // link) and what an event weighs, as JSON text.
    std::printf("\nmessages: an event %ld bytes, a printer's state %ld bytes (as stored)\n",
                count("SELECT coalesce(avg(octet_length(message::text)), 0)::bigint FROM events"),
                count("SELECT coalesce(avg(octet_length(state::text)), 0)::bigint"
                      " FROM printer_states"));
    std::printf("\nPostgreSQL: %ld events, %ld receipts, %ld rejected; %ld events stored twice\n",
                count("SELECT count(*) FROM events"), count("SELECT count(*) FROM receipts"),
                count("SELECT coalesce(sum(count), 0) FROM rejects"),
                count("SELECT count(*) - count(DISTINCT id) FROM events"));
    return 0;
}
