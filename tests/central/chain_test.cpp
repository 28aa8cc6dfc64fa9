// The whole chain on its real parts: tills' services each on its emulator,
// Debian's mosquitto with TLS, passwords and the example access list, a
// cloud point of sale, kasix-central and PostgreSQL. What is in PostgreSQL
// is checked against the emulators' paper and counters and the answers the
// point of sale got.
#include "pg.h"
#include "support/central_process.h"
#include "support/emulator_process.h"
#include "support/files.h"
#include "support/mosquitto_process.h"
#include "support/mqtt_client.h"
#include "support/service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <thread>

namespace central {
namespace {

using nlohmann::json;
using test::TestDatabase;
using test_support::CentralProcess;
using test_support::EmulatorProcess;
using test_support::MosquittoProcess;
using test_support::MqttClient;
using test_support::MqttMessage;
using Clock = std::chrono::steady_clock;

std::string password(const std::string &user) {
    return "pw-" + user + "-7q";
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

bool eventually(const std::function<bool()> &done, int ms = 30000) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A receipt as the emulator's paper shows it.
struct Printed {
    std::string id, total, card;
    long number = 0;
};

// The value at the end of the paper's line that starts with `label`.
std::string lineValue(const std::string &block, const std::string &label) {
    const size_t at = block.find("\n" + label);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = block.find('\n', at + 1);
    std::string line = block.substr(at + 1, end - at - 1);
    return line.substr(line.find_last_of(' ') + 1);
}

std::vector<Printed> paperReceipts(const std::string &paper) {
    std::vector<Printed> out;
    const std::string start = "FISKALNA SMETKA";
    for (size_t at = paper.find(start); at != std::string::npos;) {
        const size_t next = paper.find(start, at + 1);
        const std::string block = paper.substr(at, next - at);
        Printed p;
        const size_t article = block.find("Artikal ");
        if (article != std::string::npos) {
            const size_t end = block.find(' ', article + 8);
            p.id = block.substr(article + 8, end - article - 8);
        }
        p.total = lineValue(block, "VKUPNO");
        p.card = lineValue(block, "KARTICKA");
        const size_t number = block.find("SMETKA BR. ");
        if (number != std::string::npos) {
            p.number = std::stol(block.substr(number + 11, 6));
        }
        out.push_back(p);
        at = next;
    }
    return out;
}

class Chain : public ::testing::Test {
protected:
    struct Shop {
        std::string site;
        std::unique_ptr<EmulatorProcess> emu;
        std::unique_ptr<service::test::ServiceProcess> svc;
    };

    MosquittoProcess broker{MOSQUITTO_PROGRAM, MOSQUITTO_PASSWD_PROGRAM, OPENSSL_PROGRAM};
    TestDatabase db{false};
    std::deque<Shop> shops;
    std::unique_ptr<MqttClient> pos;
    CentralProcess central{CENTRAL_PROGRAM};

    void SetUp() override {
        unsetenv("KASIX_OPERATOR_PASSWORD");
        for (const char *user : {"shop1", "shop2", "pos-cloud", "kasix-central"}) {
            broker.users[user] = password(user);
        }
        broker.acl = test_support::readFile(ACL_EXAMPLE);
        broker.persistence = true;
        ASSERT_TRUE(broker.start()) << broker.log();
        test_support::writeFile(central.path("broker-password"), password("kasix-central"));
        central.configure(broker.url(), "hq-1", db.conninfo(),
                          {{"broker",
                            {{"username", "kasix-central"},
                             {"password_file", central.path("broker-password")},
                             {"ca_file", broker.caFile()}}}});
        // The shared subscription stands before the tills say anything.
        ASSERT_TRUE(central.start()) << central.log();
        for (const char *site : {"shop1", "shop2"}) {
            ASSERT_NO_FATAL_FAILURE(addShop(site));
        }
        MqttClient::Settings s;
        s.port = broker.port();
        s.caFile = broker.caFile();
        s.username = "pos-cloud";
        s.password = password("pos-cloud");
        s.clientId = "pos-1";
        s.cleanStart = false;
        s.sessionExpiryS = 600;
        pos = std::make_unique<MqttClient>(s);
        ASSERT_EQ(pos->connect(), 0);
        ASSERT_EQ(pos->subscribe("kasix/+/answers/pos/#"), 1);
    }

    void addShop(const std::string &site) {
        Shop s;
        s.site = site;
        s.emu = std::make_unique<EmulatorProcess>(EMULATOR_PROGRAM);
        ASSERT_TRUE(s.emu->start({"--report-ms", "50"})) << s.emu->log();
        s.svc = std::make_unique<service::test::ServiceProcess>(SERVICE_PROGRAM);
        s.svc->configure(
            {s.emu->link()},
            s.svc->brokerLink(
                broker.url(), site, password(site), broker.caFile(),
                {{"keepalive_s", 2}, {"reconnect_min_ms", 100}, {"reconnect_max_ms", 1000}}));
        ASSERT_TRUE(s.svc->start()) << s.svc->log();
        ASSERT_TRUE(eventually([&] { return occurrences(s.svc->log(), "broker: connected") > 0; }))
            << s.svc->log();
        shops.push_back(std::move(s));
    }

    // A request as the cloud point of sale sends it.
    void send(const std::string &site, const std::string &op, const std::string &id,
              const std::string &body) {
        MqttMessage m;
        m.topic = "kasix/" + site + "/p1/requests";
        m.payload = body;
        m.responseTopic = "kasix/" + site + "/answers/pos/" + id;
        m.correlation = "corr-" + id;
        m.user = {{"operation", op}, {"request-id", id}};
        // 0x10: the till has not subscribed yet (it has just connected).
        int rc = -1;
        ASSERT_TRUE(eventually([&] { return (rc = pos->publish(m)) == 0; }, 10000)) << rc;
    }

    // The answers by request id (the last of each).
    std::map<std::string, json> answers() {
        std::map<std::string, json> out;
        for (const auto &m : pos->receivedOn("kasix/+/answers/pos/#")) {
            if (const std::string *id = m.userProperty("request-id")) {
                out[*id] = json::parse(m.payload);
            }
        }
        return out;
    }
    bool answered(const std::vector<std::string> &ids, int ms = 60000) {
        return eventually(
            [&] {
                const auto got = answers();
                for (const auto &id : ids) {
                    if (!got.count(id)) {
                        return false;
                    }
                }
                return true;
            },
            ms);
    }

    long count(const std::string &sql) {
        const PgResult r = db.db().exec(sql);
        return r.ok && !r.rows.empty() ? std::stol(r.rows[0][0]) : -1;
    }

    static std::string receipt(const std::string &id, const std::string &price) {
        return json{
            {"lines",
             {{{"text", "Artikal " + id}, {"price", json::parse(price)}, {"tax_rate", 18}}}},
            {"payments", {{{"way", "card"}, {"amount", json::parse(price)}}}}}
            .dump();
    }
};

TEST_F(Chain, ReceiptsFromTheCloudLandInPostgresOnceAsOnTheTillsPaper) {
    // Receipts for both tills, one of them sent twice; a price that no
    // binary double holds.
    std::vector<std::string> ids;
    std::map<std::string, std::string> price;
    for (const auto &s : shops) {
        for (int i = 1; i <= 3; ++i) {
            const std::string id = s.site + "-r" + std::to_string(i);
            price[id] = std::to_string(i * 10) + ".1";
            ASSERT_NO_FATAL_FAILURE(send(s.site, "receipts", id, receipt(id, price[id])));
            ids.push_back(id);
        }
    }
    ASSERT_NO_FATAL_FAILURE(send("shop1", "receipts", "shop1-r2", receipt("shop1-r2", "20.1")));
    ASSERT_TRUE(answered(ids)) << shops[0].svc->log();

    // The head office's program killed while the next receipts go out; the
    // tills print them, their outboxes keep the events, the broker the
    // session: all of it lands once the program is back.
    central.kill9();
    for (const auto &s : shops) {
        const std::string id = s.site + "-r4";
        price[id] = "0.1";
        ASSERT_NO_FATAL_FAILURE(send(s.site, "receipts", id, receipt(id, "0.1")));
        ids.push_back(id);
    }
    ASSERT_NO_FATAL_FAILURE(send("shop1", "reports/z", "shop1-z1", "{}"));
    ASSERT_TRUE(answered(ids)) << shops[0].svc->log();
    ASSERT_TRUE(answered({"shop1-z1"})) << shops[0].svc->log();
    ASSERT_TRUE(central.start()) << central.log();

    ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM receipts") == 8; }))
        << count("SELECT count(*) FROM receipts") << "\n"
        << central.log();
    ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM reports") == 1; }))
        << central.log();
    const auto got = answers();
    for (const auto &s : shops) {
        SCOPED_TRACE(s.site);
        // The paper, receipt by receipt: its article, total, payment and
        // number; PostgreSQL has each of them once, the same.
        const auto printed = paperReceipts(s.emu->paper());
        EXPECT_EQ(printed.size(), 4u);
        EXPECT_EQ(count("SELECT count(*) FROM receipts WHERE site = '" + s.site + "'"),
                  static_cast<long>(printed.size()));
        for (const Printed &p : printed) {
            SCOPED_TRACE(p.id);
            ASSERT_EQ(got.count(p.id), 1u);
            EXPECT_EQ(got.at(p.id)["status"], 200);
            EXPECT_EQ(got.at(p.id)["body"]["receipt_number"], p.number);
            const auto row = db.rows("SELECT number, total, till, kind,"
                                     " (SELECT string_agg(way || ' ' || amount, ',')"
                                     "  FROM receipt_payments p WHERE p.event_id = r.event_id)"
                                     " FROM receipts r WHERE site = $1 AND request_id = $2",
                                     {s.site, p.id});
            ASSERT_EQ(row.size(), 1u) << "stored once";
            EXPECT_EQ(row[0][0], std::to_string(p.number));
            // The exact amount, to the cent, as it stands on the paper.
            EXPECT_EQ(row[0][1], p.total);
            EXPECT_EQ(row[0][2], "t1");
            EXPECT_EQ(row[0][3], "sale");
            EXPECT_EQ(row[0][4], "card " + p.card);
        }
    }
    EXPECT_EQ(db.value("SELECT closure_number || ' ' || site FROM reports WHERE report = 'z'"),
              got.at("shop1-z1")["body"]["closure_number"].dump() + " shop1");
    // Every event of both printers once, in each printer's own order.
    EXPECT_EQ(count("SELECT count(*) - count(DISTINCT id) FROM events"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT site, printer, max(seq) - min(seq) + 1 AS span,"
                    " count(*) AS n FROM events GROUP BY site, printer) g WHERE span <> n"),
              0)
        << "a gap in a printer's events";
    // shop1 closed its day after its receipts, shop2 did not.
    EXPECT_EQ(db.rows("SELECT site, receipts FROM chain_days_not_closed"),
              (std::vector<std::vector<std::string>>{{"shop2", "4"}}));

    // A till that goes away: its last will makes it offline in the view.
    EXPECT_EQ(count("SELECT count(*) FROM chain_offline_tills"), 0);
    ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM till_links") == 2; }))
        << "both tills' links";
    shops[1].svc->kill9();
    ASSERT_TRUE(eventually([&] {
        return db.rows("SELECT site, till FROM chain_offline_tills") ==
               std::vector<std::vector<std::string>>{{"shop2", "t1"}};
    })) << central.log();
    // And back.
    ASSERT_TRUE(shops[1].svc->start()) << shops[1].svc->log();
    ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM chain_offline_tills") == 0; }))
        << central.log();
}

TEST_F(Chain, APrinterOutOfPaperShowsInTheViewAndLeavesIt) {
    ASSERT_EQ(shops[0].emu->control("paper out").rfind("ok", 0), 0u);
    // The printer finds out at its next request.
    ASSERT_NO_FATAL_FAILURE(send("shop1", "status", "shop1-s1", "{}"));
    ASSERT_TRUE(answered({"shop1-s1"}));
    ASSERT_TRUE(eventually([&] {
        return db.rows("SELECT site, printer, reason, paper_out FROM chain_printer_problems") ==
               std::vector<std::vector<std::string>>{{"shop1", "p1", "paper-out", "t"}};
    })) << central.log();
    ASSERT_EQ(shops[0].emu->control("paper ok").rfind("ok", 0), 0u);
    ASSERT_NO_FATAL_FAILURE(send("shop1", "status", "shop1-s2", "{}"));
    ASSERT_TRUE(answered({"shop1-s2"}));
    ASSERT_TRUE(eventually([&] {
        return count("SELECT count(*) FROM chain_printer_problems") == 0;
    })) << central.log();
    EXPECT_GE(count("SELECT count(*) FROM printer_state_history WHERE site = 'shop1'"), 2);
}

} // namespace
} // namespace central
