// The kasix-central program between a private mosquitto and a private
// PostgreSQL, both started by pid: what a test publisher sends as the
// services do (with repeats and out of order) lands once; a central killed
// midway, two copies sharing the subscription, PostgreSQL restarted under
// it; hostile messages; TLS with a password; the schema's versions.
#include "messages.h"
#include "pg.h"
#include "support/central_process.h"
#include "support/files.h"
#include "support/mosquitto_process.h"
#include "support/mqtt_client.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace central {
namespace {

using namespace central::test;
using test_support::CentralProcess;
using test_support::MosquittoProcess;
using test_support::MqttClient;

// Polls every 50 ms, because the program stores messages some time after the broker took them. It
// returns at the first success, so it shows that a state was reached, not that it lasts.
bool eventually(const std::function<bool()> &done, int ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, so that a condition that came true during the final sleep still counts.
    return done();
}

// A failed query gives -1 instead of a test failure: the tables do not exist until the program has
// made its schema, and the server may be away. No test waits for -1, so eventually() simply asks
// again. `table` is pasted into the SQL and must be a plain name.
long count(TestDatabase &t, const std::string &table) {
    const PgResult r = t.db().exec("SELECT count(*) FROM " + table);
    return r.ok && !r.rows.empty() ? std::stol(r.rows[0][0]) : -1;
}

// The receipts of `printers` printers of site s1, `perPrinter` each, as
// (topic, payload), in journal order.
std::vector<std::pair<std::string, std::string>> receipts(int printers, int perPrinter) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int p = 1; p <= printers; ++p) {
        const std::string printer = "p" + std::to_string(p);
        for (int seq = 1; seq <= perPrinter; ++seq) {
            // Each printer has its own journal, so seq starts at 1 in each and the ids do not
            // collide. Printer 2's third message is "journal-p2:3" from till t2, with receipt
            // number 3 and total 3.01. A later call gives the same ids again, though with a new
            // time.
            out.emplace_back(eventsTopic("s1", printer),
                             event("journal-" + printer, seq, "s1", "t" + std::to_string(p),
                                   printer, "receipt-closed", rfc3339(),
                                   receiptBody(seq, std::to_string(seq) + ".01")));
        }
    }
    return out;
}

// Returned without being started: tls, users, acl and persistence are set by the caller before
// start().
MosquittoProcess newBroker() {
    return MosquittoProcess(MOSQUITTO_PROGRAM, MOSQUITTO_PASSWD_PROGRAM, OPENSSL_PROGRAM);
}

// A point of sale's message, taken by the broker for a subscriber.
::testing::AssertionResult published(MqttClient &client, const std::string &topic,
                                     const std::string &payload) {
    test_support::MqttMessage m;
    m.topic = topic;
    m.payload = payload;
    // Only the answer 0 passes; any other code becomes a failure that names the code and the
    // topic.
    const int rc = client.publish(m);
    if (rc != 0) {
        return ::testing::AssertionFailure() << "the broker answered " << rc << " for " << topic;
    }
    return ::testing::AssertionSuccess();
}

// Each test gets its own broker and database, but the PostgreSQL server is shared by the whole
// test program, so a test that stops it must bring it back. A CentralProcess local to a test body
// is destroyed before these members.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // Without TLS the publisher and the programs need no authority file; ProgramTls covers the
        // encrypted link.
        broker.tls = false;
        ASSERT_TRUE(broker.start()) << broker.log();
        MqttClient::Settings s;
        s.port = broker.port();
        s.clientId = "pos";
        publisher = std::make_unique<MqttClient>(s);
        ASSERT_EQ(publisher->connect(), 0);
    }
    void configure(CentralProcess &c, const std::string &clientId,
                   const nlohmann::json &extra = nlohmann::json::object()) {
        // Merged as it is (a null removes a key).
        nlohmann::json e = extra;
        // Adds to the broker settings in `extra` and leaves its other keys: {"shared": false}
        // becomes shared false with group "hq". Programs configured here are thus in one group and
        // differ by client id.
        e["broker"]["group"] = "hq";
        c.configure(broker.url(), clientId, db.conninfo(), e);
    }
    void publish(const std::vector<std::pair<std::string, std::string>> &messages) {
        for (const auto &[topic, payload] : messages) {
            // A failed ASSERT leaves only this helper: the rest of the batch is not sent and the
            // test is marked failed, but its body goes on.
            ASSERT_TRUE(published(*publisher, topic, payload));
        }
    }

    MosquittoProcess broker = newBroker();
    // Created without the schema, so the program under test has to make it.
    TestDatabase db{false};
    std::unique_ptr<MqttClient> publisher;
};

TEST_F(Program, RepeatsAndLateArrivalsLandOnceAndTheViewsFollow) {
    CentralProcess central(CENTRAL_PROGRAM);
    configure(central, "c1");
    ASSERT_TRUE(central.start()) << central.log();
    auto all = receipts(3, 40);
    // Every message once, a third of them again, shuffled.
    std::vector<std::pair<std::string, std::string>> sent = all;
    // Takes indexes 0, 3, ... 117, which is 40 repeats, so 160 messages go out for 120 different
    // ids.
    for (size_t i = 0; i < all.size(); i += 3) {
        sent.push_back(all[i]);
    }
    // The fixed seed gives the same order on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    std::shuffle(sent.begin(), sent.end(), rng);
    publish(sent);
    // The two link messages carry times two seconds and one second ago; the later one says
    // offline, so t2 must end up in the offline view.
    publish(
        {{stateTopic("s1", "p1"), stateMessage("s1", "t1", "p1", rfc3339(), "paper-out", false)},
         {onlineTopic("s1", "t2"), onlineMessage("s1", "t2", true, rfc3339(-2000))},
         {onlineTopic("s1", "t2"), onlineMessage("s1", "t2", false, rfc3339(-1000))}});
    // Links and events land in different tables and neither count says anything about the other,
    // so each is waited for.
    ASSERT_TRUE(eventually([&] { return count(db, "till_link_history") == 2; })) << central.log();
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 120; })) << central.log();
    // Every event sent is a closed receipt with one payment, so all three tables must agree; a
    // repeat stored twice would show as a higher number.
    EXPECT_EQ(count(db, "receipts"), 120);
    EXPECT_EQ(count(db, "receipt_payments"), 120);
    // 3 printers x (1.01 + ... + 40.01) = 3 x (820 + 0.40)
    EXPECT_EQ(db.value("SELECT sum(total) FROM receipts"), "2461.20");
    // Receipt numbers 1 to 40 occur at each printer, so only the pair of printer and number is
    // unique.
    EXPECT_EQ(db.value("SELECT count(DISTINCT (printer, number)) FROM receipts"), "120");
    // value() fails unless there is exactly one row, so this also checks that no other printer is
    // listed.
    EXPECT_EQ(db.value("SELECT reason FROM chain_printer_problems"), "paper-out");
    EXPECT_EQ(db.value("SELECT till FROM chain_offline_tills"), "t2");
    // No Z report was sent, so all 40 receipts of p2 still count as not closed.
    EXPECT_EQ(db.value("SELECT receipts FROM chain_days_not_closed WHERE printer = 'p2'"), "40");
    // The connection string holds the password; the log never does.
    EXPECT_EQ(central.log().find(TestDatabase::server().password()), std::string::npos);
    EXPECT_EQ(WEXITSTATUS(central.stop()), 0) << central.log();
}

TEST_F(Program, HostileMessagesAreRejectedCountedAndTheRestGoesOn) {
    CentralProcess central(CENTRAL_PROGRAM);
    // The run of 100000 brackets is over this limit and the other messages are far below it, so
    // just that one is rejected for its size.
    configure(central, "c1", {{"max_message_bytes", 8192}});
    ASSERT_TRUE(central.start()) << central.log();
    const std::string topic = eventsTopic("s1", "p1");
    const std::string at = rfc3339();
    // Ten messages, bad in different ways: cut-off JSON, bytes that are not UTF-8, too many bytes,
    // SQL in a total and in a journal name, a foreign site, a NUL character, an extreme number, a
    // 1 for a boolean and a null for an object. Those of journal "j" have different seq values, so
    // none can pass for a repeat of another.
    publish({
        {topic, "{\"id\": "},
        {topic, std::string("\xff\xfe{}", 4)},
        {topic, std::string(100000, '[')},
        {topic, event("j", 1, "s1", "t1", "p1", "receipt-closed", at,
                      "{\"receipt_number\":1,\"kind\":\"sale\",\"total\":\"1; DROP TABLE "
                      "receipts\"}")},
        {topic, event("j'; DROP TABLE events; --", 1, "s1", "t1", "p1", "x", at, "{}")},
        {topic, event("j", 2, "s2", "t1", "p1", "x", at, "{}")},
        {topic, event("j", 3, "s1", "t1", "p1", "x", at, "{\"a\":\"\\u0000\"}")},
        {topic, event("j", 4, "s1", "t1", "p1", "x", at, "{\"odd\":1e-20000}")},
        {onlineTopic("s1", "t1"), "{\"online\":1}"},
        {stateTopic("s1", "p1"), "null"},
    });
    // And the good ones behind them, one with a text that looks like SQL.
    publish({{topic, event("j", 5, "s1", "t1", "p1", "receipt-closed", at,
                           "{\"request_id\":\"'); DELETE FROM receipts; --\","
                           "\"receipt_number\":5,\"kind\":\"sale\",\"total\":5}")}});
    // The good message was published last, so its receipt is the sign to wait for before the
    // rejects are counted.
    ASSERT_TRUE(eventually([&] { return count(db, "receipts") == 1; })) << central.log();
    // The text comes back unchanged and the table still stands, so it was stored as a value and
    // not run as SQL.
    EXPECT_EQ(db.value("SELECT request_id FROM receipts"), "'); DELETE FROM receipts; --");
    // 5 + 1 + 2 + 1 + 1 = 10, one for each bad message. The counts are summed because a row of
    // rejects carries a count of its own.
    EXPECT_EQ(db.rows("SELECT reason, sum(count) FROM rejects GROUP BY reason ORDER BY reason"),
              (std::vector<std::vector<std::string>>{{"bad-field", "5"},
                                                     {"database-refused", "1"},
                                                     {"not-json", "2"},
                                                     {"too-large", "1"},
                                                     {"wrong-place", "1"}}));
    EXPECT_EQ(count(db, "events"), 1);
    EXPECT_NE(central.log().find("rejected a message on kasix/s1/p1/events (too-large)"),
              std::string::npos)
        << central.log();
    // Still running, still taking messages.
    publish({{topic, event("j", 6, "s1", "t1", "p1", "receipt-closed", at, receiptBody(6, "6"))}});
    // The second receipt shows that the refusals, the database's included, did not stop the
    // program.
    ASSERT_TRUE(eventually([&] { return count(db, "receipts") == 2; })) << central.log();
}

TEST_F(Program, KilledMidwayAndStartedAgainLosesNothingAndStoresNothingTwice) {
    CentralProcess central(CENTRAL_PROGRAM);
    configure(central, "c1");
    ASSERT_TRUE(central.start()) << central.log();
    const auto all = receipts(4, 500);
    std::atomic<bool> sent{false};
    // Published from a second thread, so that this one can kill the program while messages are
    // still coming.
    std::thread pos([&] {
        publish(all);
        sent = true;
    });
    // Killed again and again while the messages stream in, each time with
    // some stored and others on their way.
    for (long mark : {200L, 500L, 800L, 1100L, 1400L}) {
        // At least, not exactly: the count can jump past a mark between two polls.
        ASSERT_TRUE(eventually([&] { return count(db, "events") >= mark; })) << central.log();
        // SIGKILL cannot be caught, so the program gets no chance to finish or to say goodbye to
        // the broker.
        central.kill9();
        // The configuration is unchanged, so it comes back with client id c1, by which the broker
        // knows its session.
        ASSERT_TRUE(central.start()) << central.log();
    }
    pos.join();
    ASSERT_TRUE(sent);
    // Both a lost event and a doubled one would keep the count from settling at 4 x 500 = 2000.
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 2000; }, 60000))
        << count(db, "events") << " stored\n"
        << central.log();
    EXPECT_EQ(count(db, "receipts"), 2000);
    EXPECT_EQ(count(db, "receipt_payments"), 2000);
    EXPECT_EQ(db.value("SELECT count(DISTINCT (printer, number)) FROM receipts"), "2000");
}

TEST_F(Program, TwoCopiesShareTheSubscriptionAndTogetherStoreEachEventOnce) {
    CentralProcess a(CENTRAL_PROGRAM), b(CENTRAL_PROGRAM);
    // The two client ids must differ: an MQTT broker closes the older connection when a second one
    // arrives with the same id.
    configure(a, "hq-a");
    configure(b, "hq-b");
    ASSERT_TRUE(a.start()) << a.log();
    // Both copies must be up before anything is published, or the first could take all the
    // messages alone.
    ASSERT_TRUE(b.start()) << b.log();
    publish(receipts(2, 300));
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 600; })) << a.log() << "\n"
                                                                        << b.log();
    const auto shares =
        db.rows("SELECT stored_by, count(*) FROM events GROUP BY stored_by ORDER BY stored_by");
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0][0], "hq-a");
    EXPECT_EQ(shares[1][0], "hq-b");
    // How the broker divides the messages is not fixed, so each copy only has to have stored some;
    // the total of 600 is checked apart.
    EXPECT_GT(std::stol(shares[0][1]), 0);
    EXPECT_GT(std::stol(shares[1][1]), 0);
    EXPECT_EQ(count(db, "receipts"), 600);
}

TEST_F(Program, PostgresStoppedAndCrashedUnderItNothingIsLost) {
    CentralProcess central(CENTRAL_PROGRAM);
    configure(central, "c1");
    ASSERT_TRUE(central.start()) << central.log();
    const auto all = receipts(1, 600);
    // Seq 1 to 200 arrives with the server up, 201 to 400 while it is stopped, and 401 to 600
    // around its crash.
    const std::vector<std::pair<std::string, std::string>> first(all.begin(), all.begin() + 200),
        second(all.begin() + 200, all.begin() + 400), third(all.begin() + 400, all.end());
    publish(first);
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 200; })) << central.log();
    // A clean stop of the server, messages meanwhile, the server back.
    TestDatabase::server().stop();
    publish(second);
    // Gives the program time to run into the missing database while it has messages to store.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The program's configuration is not written again, so the server has to come back under the
    // same connection string.
    ASSERT_TRUE(TestDatabase::server().start()) << TestDatabase::server().log();
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 400; })) << central.log();
    // A crash of the server in the middle of the stream.
    std::thread pos([&] { publish(third); });
    // 400 events are there already, so 450 means that at least 50 of the third part are stored and
    // up to 150 are still to come.
    ASSERT_TRUE(eventually([&] { return count(db, "events") >= 450; })) << central.log();
    TestDatabase::server().kill9();
    pos.join();
    ASSERT_TRUE(TestDatabase::server().start()) << TestDatabase::server().log();
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 600; }, 60000))
        << count(db, "events") << "\n"
        << central.log();
    EXPECT_EQ(count(db, "receipts"), 600);
    // The two log lines show that the program noticed the outage, so the test did not pass merely
    // because the database was back in time.
    EXPECT_NE(central.log().find("the database is unavailable"), std::string::npos);
    EXPECT_NE(central.log().find("the database is back"), std::string::npos);
    EXPECT_EQ(central.log().find(TestDatabase::server().password()), std::string::npos);
}

TEST_F(Program, ABrokerRestartKeepsPlainSubscriptionsAndDropsSharedOnes) {
    // The broker keeps its sessions across a restart.
    broker.stop();
    // Read when the broker starts, hence the stop before it. The publisher's connection ends with
    // the broker and has to be made anew.
    broker.persistence = true;
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_EQ(publisher->connect(), 0);
    // A database for each program, so that what each receives can be counted apart.
    TestDatabase sharedDb(false);
    CentralProcess plain(CENTRAL_PROGRAM), shared(CENTRAL_PROGRAM);
    configure(plain, "plain", {{"broker", {{"shared", false}}}});
    shared.configure(broker.url(), "shared", sharedDb.conninfo(), {{"broker", {{"group", "hq"}}}});
    ASSERT_TRUE(plain.start()) << plain.log();
    ASSERT_TRUE(shared.start()) << shared.log();
    publish(receipts(1, 10));
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 10; })) << plain.log();
    ASSERT_TRUE(eventually([&] { return count(sharedDb, "events") == 10; })) << shared.log();

    // Both programs away, the broker restarted, then the tills' events.
    plain.kill9();
    shared.kill9();
    broker.stop();
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_EQ(publisher->connect(), 0);
    // The first ten have the same ids as those sent before and are left out below, so 20 new
    // events, seq 11 to 30, go out while both programs are away.
    const auto all = receipts(1, 30);
    publish({all.begin() + 10, all.end()});
    ASSERT_TRUE(plain.start()) << plain.log();
    ASSERT_TRUE(shared.start()) << shared.log();
    // The plain subscription was in the saved session: its messages waited.
    ASSERT_TRUE(eventually([&] { return count(db, "events") == 30; })) << plain.log();
    EXPECT_EQ(count(db, "receipts"), 30);
    // mosquitto 2.0 keeps no shared subscription across its restart: what
    // came before the program subscribed again had no subscriber. This is
    // why "shared": false exists (README).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // An absence cannot be waited for, hence the fixed pause before this check. A broker that kept
    // the shared subscription would bring the count to 30 and fail the test.
    EXPECT_EQ(count(sharedDb, "events"), 10);
}

TEST_F(Program, TheSchemaIsBroughtUpToDateOrANewerOneRefused) {
    CentralProcess central(CENTRAL_PROGRAM);
    configure(central, "c1");
    EXPECT_EQ(WEXITSTATUS(central.runToEnd({"--migrate"})), 0) << central.log();
    // Holds as long as the versions run from 1 without a gap, so that the highest equals the
    // number of migrations.
    EXPECT_EQ(db.value("SELECT max(version) FROM schema_version"),
              std::to_string(builtInMigrations().size()));
    // Only the row is added and no table changes, so the version number alone must make the
    // program refuse, with exit code 3 and not the 2 of a bad configuration.
    db.db().exec("INSERT INTO schema_version (version, name) VALUES (999, '999_later.sql')");
    EXPECT_EQ(WEXITSTATUS(central.runToEnd({})), 3) << central.log();
    EXPECT_NE(central.log().find("newer than this program's"), std::string::npos) << central.log();
}

TEST_F(Program, BadConfigurationsAndMissingSecretsStopItAtOnce) {
    CentralProcess central(CENTRAL_PROGRAM);
    // The null removes the conninfo_file key, which leaves a variable that is not set as the only
    // source. The log must name that variable.
    configure(central, "c1",
              {{"database",
                {{"conninfo_file", nullptr}, {"conninfo_env", "KASIX_TEST_NO_SUCH_VARIABLE"}}}});
    EXPECT_EQ(WEXITSTATUS(central.runToEnd({})), 2) << central.log();
    EXPECT_NE(central.log().find("KASIX_TEST_NO_SUCH_VARIABLE"), std::string::npos);
    // A well-formed URL with a scheme that is not the broker's: exit code 2 again, and the log
    // names the key at fault.
    configure(central, "c1", {{"broker", {{"url", "http://127.0.0.1:1"}}}});
    EXPECT_EQ(WEXITSTATUS(central.runToEnd({})), 2) << central.log();
    EXPECT_NE(central.log().find("broker.url"), std::string::npos);
}

TEST(ProgramTls, OverTlsWithAPasswordFromTheEnvironmentAndTheAccessList) {
    MosquittoProcess broker = newBroker();
    const std::string password = "s3cret-broker-word";
    // Users and access list have to be in place before start(), which is why this test does not
    // use the fixture with its running broker.
    broker.users = {{"central", password}, {"pos", "pos-word"}};
    // The access list as the README gives it for the program's user.
    broker.acl = "user central\n"
                 "topic read kasix/+/+/events\n"
                 "topic read kasix/+/+/state\n"
                 "topic read kasix/+/till/+/online\n"
                 "user pos\n"
                 "topic write kasix/#\n";
    ASSERT_TRUE(broker.start()) << broker.log();
    TestDatabase db(false);
    const nlohmann::json user = {{"username", "central"},
                                 {"password_env", "KASIX_TEST_BROKER_PASSWORD"}};
    // Works on a copy, so `user` itself stays without the authority file for the first case below.
    auto withCa = [&](nlohmann::json b) {
        b["ca_file"] = broker.caFile();
        return nlohmann::json{{"broker", b}};
    };
    // Without the authority that signed the broker's certificate: no link.
    {
        CentralProcess untrusting(CENTRAL_PROGRAM);
        // The password is right here, so the missing authority is the only thing that can stop the
        // link.
        untrusting.configure(broker.url(), "c2", db.conninfo(), {{"broker", user}});
        EXPECT_FALSE(untrusting.start({"KASIX_TEST_BROKER_PASSWORD=" + password}, 4000));
        EXPECT_NE(untrusting.log().find("cannot connect to the broker"), std::string::npos)
            << untrusting.log();
    }
    // With a wrong password: refused by the broker.
    {
        CentralProcess wrong(CENTRAL_PROGRAM);
        // Now the authority is right and only the password is wrong.
        wrong.configure(broker.url(), "c3", db.conninfo(), withCa(user));
        EXPECT_FALSE(wrong.start({"KASIX_TEST_BROKER_PASSWORD=not-it"}, 4000));
    }
    CentralProcess central(CENTRAL_PROGRAM);
    central.configure(broker.url(), "c1", db.conninfo(), withCa(user));
    ASSERT_TRUE(central.start({"KASIX_TEST_BROKER_PASSWORD=" + password})) << central.log();
    MqttClient::Settings s;
    s.port = broker.port();
    s.caFile = broker.caFile();
    s.username = "pos";
    s.password = "pos-word";
    s.clientId = "pos";
    MqttClient pos(s);
    ASSERT_EQ(pos.connect(), 0);
    // Sent as user "pos", who may only write, while the program reads as "central", so the
    // messages pass both halves of the access list.
    for (const auto &[topic, payload] : receipts(1, 5)) {
        ASSERT_TRUE(published(pos, topic, payload));
    }
    ASSERT_TRUE(eventually([&] { return count(db, "receipts") == 5; })) << central.log();
    // The configuration holds only the variable's name; the password itself must not show up in
    // the log.
    EXPECT_EQ(central.log().find(password), std::string::npos);
}

} // namespace
} // namespace central
