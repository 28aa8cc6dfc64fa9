// The broker link's pure parts (topics, requests read from messages, the
// messages made, times, pauses), its configuration, the journal's outbox and
// its requests from the broker (and a journal of the first release brought
// to this one), and the link itself over a client and a service of the
// test's own.
#include "broker/client.h"
#include "broker/link.h"
#include "broker/protocol.h"
#include "config.h"
#include "journal.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <map>

namespace service::broker {
namespace {

using nlohmann::json;

// Prefix, site and till. linkConfig() gives the same three (its prefix by default), so topics
// written out in the tests fit both the pure functions and the link.
const Names kNames{"kasix", "shop1", "till1"};

// Makes a request that reads well as it stands, so a test changes just the part it is about. An
// empty op or id leaves the user property out altogether, rather than sending it empty.
Message request(const std::string &op, const std::string &id, const std::string &payload,
                const std::string &printer = "p1") {
    Message m;
    m.topic = "kasix/shop1/" + printer + "/requests";
    m.payload = payload;
    m.responseTopic = "kasix/shop1/answers/pos";
    // The length is given because the bytes hold a NUL: without it the string would end after the
    // first byte, and loss of the later bytes on the way would go unseen.
    m.correlation = std::string("\x01\x00\xff", 3);
    if (!op.empty()) {
        m.user.push_back({"operation", op});
    }
    if (!id.empty()) {
        m.user.push_back({"request-id", id});
    }
    return m;
}

// Reads at a fixed clock with printers p1 and p2 known and payloads held to 1024 bytes; the
// refusals below for p9 and for a body of some 2000 bytes depend on these values.
Arrival read(const Message &m, TimeMs now = 1000000) {
    return readRequest(kNames, m, now, {"p1", "p2"}, 1024);
}

TEST(BrokerTopics, AreBuiltAndReadForThisSiteOnly) {
    EXPECT_EQ(requestsFilter(kNames), "kasix/shop1/+/requests");
    EXPECT_EQ(stateTopic(kNames, "p1"), "kasix/shop1/p1/state");
    EXPECT_EQ(eventsTopic(kNames, "p1"), "kasix/shop1/p1/events");
    EXPECT_EQ(onlineTopic(kNames), "kasix/shop1/till/till1/online");
    // The printer comes from the topic alone, with no list of known ones; an unknown printer is
    // found later, by readRequest().
    EXPECT_EQ(requestPrinter(kNames, "kasix/shop1/p2/requests"), "p2");
    // In turn: another site, a level too many, an empty printer, another last level, and too few
    // levels.
    for (const char *other : {"kasix/shop2/p1/requests", "kasix/shop1/p1/x/requests",
                              "kasix/shop1//requests", "kasix/shop1/p1/events", "kasix/shop1"}) {
        EXPECT_FALSE(requestPrinter(kNames, other)) << other;
    }
    // An answer topic needs at least one level under this site's "answers", no empty level and no
    // wildcard. "answersx" is there because comparing the start of the text without its slash
    // would let it pass.
    const std::map<std::string, bool> answers = {
        {"kasix/shop1/answers/pos", true},    {"kasix/shop1/answers/pos/7/a", true},
        {"kasix/shop1/answers/", false},      {"kasix/shop1/answers/+", false},
        {"kasix/shop1/answers/pos/#", false}, {"kasix/shop2/answers/pos", false},
        {"kasix/shop1/p1/state", false},      {"kasix/shop1/answers//x", false},
        {"kasix/shop1/answersx/pos", false},  {"kasix/shop1/answers/pos/", false},
    };
    for (const auto &[topic, allowed] : answers) {
        EXPECT_EQ(answerTopicAllowed(kNames, topic), allowed) << topic;
    }
}

TEST(BrokerRequests, FaultsOfTheirOwnAreAnsweredAtOnce) {
    struct Case {
        Message m;
        int status;
        std::string type;
    };
    // Well-formed JSON of 2008 bytes (6 before the letters, 2 after), so its size over the 1024 of
    // read() is its one fault.
    Message tooLarge = request("receipts", "r1", "{\"x\":\"" + std::string(2000, 'a') + "\"}");
    // One fault to a case, so the order of the checks does not matter here. Text that is no JSON
    // gives 400, while JSON that reads but has the wrong shape gives 422. The "status" case is
    // refused because its fields have to go into a query, where an array has no form.
    const std::vector<Case> cases = {
        {request("receipts", "", "{}"), 400, "invalid-request-id"},
        {request("receipts", "with blank", "{}"), 400, "invalid-request-id"},
        {request("receipts", std::string(101, 'a'), "{}"), 400, "invalid-request-id"},
        {request("receipts", "r1", "{}", "p9"), 404, "unknown-printer"},
        {request("", "r1", "{}"), 400, "invalid-operation"},
        {request("../p2/receipts", "r1", "{}"), 400, "invalid-operation"},
        {request("reports/./z", "r1", "{}"), 400, "invalid-operation"},
        {request("a/b/c/d", "r1", "{}"), 400, "invalid-operation"},
        {request("receipts?x=1", "r1", "{}"), 400, "invalid-operation"},
        {request("receipts", "r1", "{\"lines\": ["), 400, "malformed-json"},
        {request("receipts", "r1", "[1]"), 422, "invalid-field"},
        {request("receipts", "r1", R"({"expires_at": "tomorrow"})"), 422, "invalid-field"},
        {request("receipts", "r1", R"({"expires_at": 5})"), 422, "invalid-field"},
        {request("status", "r1", R"({"x": [1]})"), 422, "invalid-field"},
        {tooLarge, 413, "body-too-large"},
    };
    for (const auto &c : cases) {
        const Arrival a = read(c.m);
        // Points into `a`, so `a` has to outlive it. It is null when the message was read as
        // something else, hence the ASSERT before it is used.
        const auto *r = std::get_if<Refused>(&a);
        ASSERT_NE(r, nullptr) << c.m.payload.substr(0, 40);
        EXPECT_EQ(r->reply.status, c.status) << c.type;
        EXPECT_EQ(r->reply.body["type"], "urn:kasix-service:" + c.type);
        // A refusal carries the answer topic and the correlation itself, so it can be answered
        // without going back to the message.
        EXPECT_EQ(r->responseTopic, "kasix/shop1/answers/pos");
        EXPECT_EQ(r->correlation, c.m.correlation);
    }
    // A method given by the sender is held against the operation: "receipts" with DELETE is
    // refused. The status is left open here.
    auto wrongMethod = request("receipts", "r1", "{}");
    wrongMethod.user.push_back({"method", "DELETE"});
    EXPECT_TRUE(std::holds_alternative<Refused>(read(wrongMethod)));
}

TEST(BrokerRequests, ThatCannotBeAnsweredHereAreNeitherRunNorAnswered) {
    Message elsewhere = request("receipts", "r1", "{}");
    elsewhere.responseTopic = "kasix/shop2/answers/pos"; // into another site's space
    EXPECT_TRUE(std::holds_alternative<Ignored>(read(elsewhere)));
    Message wild = request("receipts", "r1", "{}");
    wild.responseTopic = "kasix/shop1/answers/#";
    EXPECT_TRUE(std::holds_alternative<Ignored>(read(wild)));
    Message otherSite = request("receipts", "r1", "{}");
    // The response topic is a good one here, so it is the request's own topic that makes it
    // ignored: a request for another site gets no refusal either.
    otherSite.topic = "kasix/shop2/p1/requests";
    EXPECT_TRUE(std::holds_alternative<Ignored>(read(otherSite)));
    // No response topic at all: run, with nowhere to answer.
    Message silent = request("receipts", "r1", "{}");
    silent.responseTopic.clear();
    EXPECT_TRUE(std::holds_alternative<Request>(read(silent)));
}

TEST(BrokerRequests, BecomeTheHttpRouteOfTheirOperation) {
    struct Case {
        std::string op, payload, method, target, body;
    };
    // The price is written 30.50 on purpose: parsed and written again it would come out as 30.5,
    // and the comparison of bodies below would show it.
    const std::string sale = R"({"lines": [{"text": "Leb", "price": 30.50, "tax_rate": 18}]})";
    // The payload helps to choose the method: "clock" with nothing is a GET, with a body a PUT.
    // For a GET the payload's fields become the query, percent-encoded ("31 12" gives 31%2012),
    // and the body is left empty, even where the payload was "{}". A POST keeps its "{}".
    const std::vector<Case> cases = {
        {"receipts", sale, "POST", "/printers/p1/receipts", sale},
        {"reports/z", "", "POST", "/printers/p1/reports/z", ""},
        {"header/2", R"({"text":"MAK"})", "PUT", "/printers/p1/header/2", R"({"text":"MAK"})"},
        {"clock", "", "GET", "/printers/p1/clock", ""},
        {"clock", R"({"date":"01-02-26","time":"10:00"})", "PUT", "/printers/p1/clock",
         R"({"date":"01-02-26","time":"10:00"})"},
        {"status", "{}", "GET", "/printers/p1/status", ""},
        {"fiscal-memory-totals", R"({"from":"010126","to":"31 12"})", "GET",
         "/printers/p1/fiscal-memory-totals?from=010126&to=31%2012", ""},
        {"requests", R"({"limit":5})", "GET", "/printers/p1/requests?limit=5", ""},
        {"requests/r-9", "", "GET", "/printers/p1/requests/r-9", ""},
        {"requests/r-9/abandon", "{}", "POST", "/printers/p1/requests/r-9/abandon", "{}"},
        {"jobs/j1-ab", "", "GET", "/printers/p1/jobs/j1-ab", ""},
    };
    for (const auto &c : cases) {
        const Arrival a = read(request(c.op, "r1", c.payload));
        const auto *req = std::get_if<Request>(&a);
        ASSERT_NE(req, nullptr) << c.op;
        const LinkRequest *r = &req->row;
        EXPECT_EQ(r->method, c.method) << c.op;
        EXPECT_EQ(r->target, c.target) << c.op;
        // The body goes on byte for byte (its amounts as written).
        EXPECT_EQ(r->body, c.body) << c.op;
        EXPECT_EQ(r->id, "r1");
        EXPECT_FALSE(r->notAfter);
    }
    // With no payload "clock" would be a GET, as above; the "method" property goes before that
    // choice.
    Message explicitMethod = request("clock", "r1", "");
    explicitMethod.user.push_back({"method", "PUT"});
    EXPECT_EQ(std::get<Request>(read(explicitMethod)).row.method, "PUT");
    // The same request twice has the same hash; another body another.
    EXPECT_EQ(std::get<Request>(read(request("receipts", "a", sale))).row.hash,
              std::get<Request>(read(request("receipts", "b", sale))).row.hash);
    // Here the body is the same and the operation differs, so the hash has to cover more than the
    // body.
    EXPECT_NE(std::get<Request>(read(request("receipts", "a", sale))).row.hash,
              std::get<Request>(read(request("cash", "a", sale))).row.hash);
}

TEST(BrokerRequests, ExpireAtTheEarlierOfTheirExpiryAndTheirExpiresAt) {
    const TimeMs now = *parseTime("2026-03-01T10:00:00Z");
    // The amounts 12.50 and 1e2 would both change if the body were parsed and written again; they
    // show that expires_at is cut out of the text.
    Message m =
        request("receipts", "r1",
                R"({"lines":[{"price":12.50,"q":1e2}],"expires_at":"2026-03-01T11:00:00+01:00"})");
    auto r = std::get<Request>(read(m, now)).row;
    EXPECT_EQ(r.notAfter, now); // 11:00 at +01:00 is now
    // expires_at taken out, the amounts as they were written.
    EXPECT_EQ(r.body, R"({"lines":[{"price":12.50,"q":1e2}]})");
    // The message's expiry is in seconds and counts from `now`: 30 gives now + 30000 ms, which is
    // earlier than the five minutes of expires_at.
    m.expiry = 30; // what the broker says is left
    m.payload = R"({"expires_at":"2026-03-01T10:05:00Z"})";
    EXPECT_EQ(std::get<Request>(read(m, now)).row.notAfter, now + 30000);
    // The expiry of 30 seconds still stands from above, so this time expires_at, ten seconds away,
    // is the earlier one.
    m.payload = R"({"expires_at":"2026-03-01T10:00:10Z"})";
    EXPECT_EQ(std::get<Request>(read(m, now)).row.notAfter, now + 10000);
}

TEST(BrokerTimes, AreReadAsRfc3339AndWrittenInUtc) {
    // Digits past the millisecond are cut, not rounded (.123456 gives 123 ms). An offset is taken
    // away from the local time, so 23:30 at -00:30 is midnight UTC. The leap second 23:59:60
    // becomes the last millisecond before the new year. A time without an offset is refused, as is
    // a day the month does not have.
    const std::map<std::string, std::optional<TimeMs>> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:01.5Z", 1500},
        {"1970-01-01t00:00:01.123456z", 1123},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1969-12-31T23:30:00-00:30", 0},
        {"2024-02-29T12:00:00Z", 1709208000000},
        {"2016-12-31T23:59:60Z", 1483228799999},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01T00:00:00+24:00", std::nullopt},
        {"2024-01-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, want] : cases) {
        EXPECT_EQ(parseTime(text), want) << text;
    }
    EXPECT_EQ(formatTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(formatTime(1709208000123), "2024-02-29T12:00:00.123Z");
    // Before 1970 the seconds have to be rounded down: -1 ms is second -1 and 999 ms. Division
    // towards zero would give second 0 and a negative rest.
    EXPECT_EQ(formatTime(-1), "1969-12-31T23:59:59.999Z");
    // Writing and reading back has to lose nothing; the last value ends in 999 ms, so a dropped or
    // rounded fraction would show.
    for (TimeMs t : {TimeMs(0), TimeMs(951782400000), TimeMs(4102444799999)}) {
        EXPECT_EQ(parseTime(formatTime(t)), t);
    }
}

TEST(BrokerReconnection, WaitsLongerAfterEachFailureUpToTheLongest) {
    using std::chrono::milliseconds;
    // The wait doubles from `lo` with each failure: 500 ms times 2 to the 5th is 16000, and times
    // 2 to the 6th would be 32000, so it is held at `hi`. The last argument is the random part,
    // from 0 up to but not including 1.
    const milliseconds lo(500), hi(30000);
    EXPECT_EQ(reconnectDelay(0, lo, hi, 0.0), milliseconds(500));
    EXPECT_EQ(reconnectDelay(1, lo, hi, 0.0), milliseconds(1000));
    EXPECT_EQ(reconnectDelay(5, lo, hi, 0.0), milliseconds(16000));
    EXPECT_EQ(reconnectDelay(6, lo, hi, 0.0), hi);
    // After a thousand failures the doubling would be far past what an integer holds, so the bound
    // has to work without computing it.
    EXPECT_EQ(reconnectDelay(1000, lo, hi, 0.0), hi);
    // Up to a fifth less at random, never more.
    EXPECT_EQ(reconnectDelay(1000, lo, hi, 0.999999), milliseconds(24000));
    // Half of the fifth is taken off: 500 less 10 percent is 450.
    EXPECT_EQ(reconnectDelay(0, lo, hi, 0.5), milliseconds(450));
}

TEST(BrokerMessages, CarryTheirIdentityAndProperties) {
    // The id, time, type and body as a journal gives them; the body is JSON text.
    JournalEvent e{42, "2026-03-01T10:00:00.000Z", "receipt-closed",
                   R"({"printer":"p1","id":42,"receipt_number":7,"total":30.5})"};
    // The event's id is the journal's instance and the sequence number together ("inst:42"),
    // because sequence numbers alone repeat from one journal file to another.
    const Message ev = eventMessage(kNames, "p1", "inst", e);
    EXPECT_EQ(ev.topic, "kasix/shop1/p1/events");
    EXPECT_FALSE(ev.retain);
    // Compared as parsed JSON, so the order of the keys is free. It also shows that the journal's
    // body is nested as an object and not as a quoted string.
    EXPECT_EQ(json::parse(ev.payload),
              json::parse(R"({"id":"inst:42","seq":42,"site":"shop1","till":"till1",
                "printer":"p1","type":"receipt-closed","at":"2026-03-01T10:00:00.000Z",
                "body":{"printer":"p1","id":42,"receipt_number":7,"total":30.5}})"));
    // State and presence are retained, so a consumer that subscribes later still gets the latest
    // one. Events are not: a retained event would be handed to each new subscriber as if it had
    // just happened.
    const Message st = stateMessage(kNames, "p1", {{"reason", "paper-out"}}, 0);
    EXPECT_TRUE(st.retain);
    EXPECT_EQ(json::parse(st.payload)["state"]["reason"], "paper-out");
    const Message on = onlineMessage(kNames, false, 0);
    EXPECT_TRUE(on.retain);
    EXPECT_EQ(on.topic, "kasix/shop1/till/till1/online");
    EXPECT_EQ(json::parse(on.payload)["online"], false);
    const Message ans = answerMessage("kasix/shop1/answers/x", "c\0d", "r1", 409, {{"a", 1}});
    EXPECT_EQ(ans.correlation, "c\0d");
    // The property is looked up as a pointer, null when absent, so this has to stop the test
    // before the next line follows it.
    ASSERT_NE(ans.userProperty("request-id"), nullptr);
    EXPECT_EQ(*ans.userProperty("request-id"), "r1");
    EXPECT_EQ(json::parse(ans.payload), json::parse(R"({"status":409,"body":{"a":1}})"));
}

// The configuration's "broker" section.
json baseConfig() {
    // A complete section over TLS with a user name and a password file. The tests below change one
    // thing in it at a time, so what they see comes from that change.
    return json::parse(R"({"printers": [{"id": "p1", "port": "/dev/null"}],
        "broker": {"url": "mqtts://broker.example:8883", "site": "shop1", "till": "t1",
                   "username": "shop1", "password_file": "/etc/pw", "ca_file": "/etc/ca.pem"}})");
}

TEST(BrokerConfig, IsReadWithItsDefaultsAndOffWithoutIt) {
    // A configuration without the section is valid and leaves the broker off.
    Config none = parseConfig(R"({"printers": [{"id": "p1", "port": "/dev/null"}]})");
    EXPECT_FALSE(none.broker.enabled());
    const BrokerConfig b = parseConfig(baseConfig().dump()).broker;
    EXPECT_TRUE(b.enabled());
    EXPECT_TRUE(b.tls);
    EXPECT_EQ(b.host, "broker.example");
    EXPECT_EQ(b.port, 8883);
    EXPECT_EQ(b.prefix, "kasix");
    EXPECT_EQ(b.outboxLimit, 100000u);
    json loop = baseConfig();
    // The whole section is replaced, so no user name, password or CA file is left. Plain text is
    // taken here because the host is this machine's loopback address. The brackets stay in the
    // host, and the port falls to 1883 when the URL has none.
    loop["broker"] = {{"url", "mqtt://[::1]"}, {"site", "s"}, {"till", "t"}};
    const BrokerConfig l = parseConfig(loop.dump()).broker;
    EXPECT_FALSE(l.tls);
    EXPECT_EQ(l.host, "[::1]");
    EXPECT_EQ(l.port, 1883);
    // The example configuration has a broker section that reads.
    EXPECT_TRUE(parseConfig(test_support::readFile(EXAMPLE_CONFIG)).broker.enabled());
}

TEST(BrokerConfig, RefusesWhatCannotWorkOrWouldBeUnsafe) {
    // Each entry is a patch to the valid section and the key that the error has to name. The key
    // can be another than the one changed: a certificate without its key is reported as the
    // missing broker.key_file.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"url", "mqtt://broker.example"}}, "broker.url"}, // plain text off this machine
        {{{"url", "http://broker.example"}}, "broker.url"},
        {{{"url", "mqtts://broker.example:0"}}, "broker.url"},
        {{{"url", "mqtts://bro ker"}}, "broker.url"},
        {{{"site", "shop/1"}}, "broker.site"},
        {{{"till", "+"}}, "broker.till"},
        {{{"till", ""}}, "broker.till"},
        {{{"password_env", "PW"}}, "broker.password_env"}, // with password_file
        {{{"username", ""}}, "broker.username"},
        {{{"certificate_file", "/c.pem"}}, "broker.key_file"},
        {{{"topic_prefix", "kasix/#"}}, "broker.topic_prefix"},
        {{{"topic_prefix", "$SYS"}}, "broker.topic_prefix"},
        {{{"topic_prefix", "a//b"}}, "broker.topic_prefix"},
        {{{"outbox_limit", 10}}, "broker.outbox_limit"},
        {{{"password", "secret"}}, "broker.password"}, // never in the file itself
    };
    for (const auto &[patch, key] : cases) {
        json c = baseConfig();
        // A merge patch replaces the keys it names and keeps the rest. That is why password_env
        // meets the password_file already there, and why an empty user name is tried with a
        // password still set.
        c["broker"].merge_patch(patch);
        try {
            parseConfig(c.dump());
            ADD_FAILURE() << patch.dump() << " was taken";
        } catch (const ConfigError &e) {
            // Looks for the opening quote and the key, without a closing quote, so the message is
            // free to go on after the key.
            EXPECT_NE(std::string(e.what()).find("\"" + key), std::string::npos)
                << patch.dump() << ": " << e.what();
        }
    }
    // These two words are levels of the topic tree in the printer's place (kasix/shop1/till/...,
    // kasix/shop1/answers/...), so a printer of that name would share its topics with them.
    for (const char *word : {"till", "answers"}) {
        json c = baseConfig();
        c["printers"][0]["id"] = word;
        EXPECT_THROW(parseConfig(c.dump()), ConfigError) << word;
        // Without a broker there are no topics to clash with, so the same ids stay valid.
        c.erase("broker");
        EXPECT_NO_THROW(parseConfig(c.dump())) << word << " without a broker";
    }
}

TEST(BrokerConfig, ReadsThePasswordFromItsFileOrVariableAndNeverShowsIt) {
    test_support::TempDir dir("broker-config");
    BrokerConfig b = parseConfig(baseConfig().dump()).broker;
    b.passwordFile = (dir / "pw").string();
    // The newline that an editor leaves at the end of the file is not part of the password.
    test_support::writeFile(b.passwordFile, "s3cret-word\n");
    resolvePassword(b);
    EXPECT_EQ(b.password, "s3cret-word");
    // With its newline taken off nothing is left, and an empty password has to be an error rather
    // than be sent.
    test_support::writeFile(b.passwordFile, "\n");
    try {
        resolvePassword(b);
        ADD_FAILURE() << "an empty password was taken";
    } catch (const ConfigError &e) {
        EXPECT_NE(std::string(e.what()).find("is empty"), std::string::npos);
    }
    // The file is cleared first, since a configuration names either a file or a variable, not
    // both.
    b.passwordFile.clear();
    b.passwordEnv = "KASIX_TEST_BROKER_PW";
    setenv("KASIX_TEST_BROKER_PW", "from-the-variable", 1);
    resolvePassword(b);
    EXPECT_EQ(b.password, "from-the-variable");
    // `b` had this variable's value resolved into it just before, so the error below is checked
    // for naming the variable without giving away the value.
    unsetenv("KASIX_TEST_BROKER_PW");
    try {
        resolvePassword(b);
        ADD_FAILURE();
    } catch (const ConfigError &e) {
        EXPECT_NE(std::string(e.what()).find("KASIX_TEST_BROKER_PW"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("from-the-variable"), std::string::npos);
    }
}

TEST(BrokerClient, ABuildWithoutAClientLibraryRefusesTheBrokerWithASentence) {
    // Holds just for a build without a client library: in one where makeClient() succeeds, the
    // next line fails the test. The message has to name the configuration section, so that the
    // reader knows what to take out.
    try {
        makeClient(ClientSettings{});
        ADD_FAILURE() << "a client was made";
    } catch (const ClientError &e) {
        EXPECT_NE(std::string(e.what()).find("no MQTT client library"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("\"broker\""), std::string::npos);
    }
}

// A journal file of the first release: its tables as they were, no version.
void writeFirstReleaseJournal(const std::string &path) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The tables have no column for what was sent, there is no instance id, and user_version stays
    // at SQLite's default of 0. The two events get the ids 1 and 2, which the migration test
    // counts on.
    const char *sql =
        "CREATE TABLE requests (printer TEXT NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL,"
        " hash TEXT NOT NULL, state TEXT NOT NULL, base_receipt INTEGER, http_status INTEGER NOT"
        " NULL DEFAULT 0, result TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '',"
        " created TEXT NOT NULL, updated TEXT NOT NULL, PRIMARY KEY (printer, id));"
        "CREATE TABLE steps (printer TEXT NOT NULL, id TEXT NOT NULL, idx INTEGER NOT NULL,"
        " name TEXT NOT NULL, state TEXT NOT NULL, answer TEXT NOT NULL DEFAULT '', status TEXT"
        " NOT NULL DEFAULT '', at TEXT NOT NULL, PRIMARY KEY (printer, id, idx));"
        "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL,"
        " type TEXT NOT NULL, body TEXT NOT NULL);"
        "INSERT INTO requests VALUES ('p1', 'sale-1', 'receipt', 'h', 'done', 6, 200,"
        " '{\"receipt_number\":7}', '{}', '2025-01-01T10:00:00Z', '2025-01-01T10:00:01Z');"
        "INSERT INTO events (at, type, body) VALUES ('2025-01-01T10:00:01Z', 'receipt-closed',"
        " '{\"id\":1}'), ('2025-01-01T10:00:02Z', 'printer-state', '{\"id\":2}');";
    char *err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_close(db);
}

TEST(JournalOutbox, AJournalOfTheFirstReleaseKeepsItsRequestsAndEvents) {
    test_support::TempDir dir("journal-migration");
    const std::string path = (dir / "p1.sqlite").string();
    // An ASSERT inside the helper returns from the helper alone; this wrapper stops the test too,
    // so that it does not go on with half a file.
    ASSERT_NO_FATAL_FAILURE(writeFirstReleaseJournal(path));
    std::string instance;
    {
        // Held in a block of its own so that the journal is closed before the file is opened again
        // below.
        Journal j(path);
        instance = j.instance();
        EXPECT_EQ(instance.size(), 36u);
        auto r = j.find("p1", "sale-1");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, "done");
        EXPECT_EQ(r->result, "{\"receipt_number\":7}");
        // Its events are unsent: they go out once a broker is configured.
        j.keepOutbox(1000);
        // Asks for at most 10 unsent events with an id above 0, which is from the beginning.
        const auto unsent = j.unsentAfter(0, 10);
        ASSERT_EQ(unsent.size(), 2u);
        EXPECT_EQ(unsent[0].id, 1);
        // The numbering goes on from the old file's two events. Starting again at 1 would give new
        // events the identity of old ones.
        EXPECT_EQ(j.addEvent("report-done", "{}"), 3);
        // Leaves events 2 and 3 unsent, which the reopened journal has to remember.
        j.markSent(1);
    }
    Journal again(path);
    EXPECT_EQ(again.instance(), instance) << "the instance id is the file's, for good";
    again.keepOutbox(1000);
    EXPECT_EQ(again.unsentCount(), 2);
    EXPECT_EQ(again.unsentAfter(0, 10).front().id, 2);
    test_support::TempDir other("journal-new");
    // A different file gets a different instance id, which keeps event ids apart when a till
    // starts a new journal.
    EXPECT_NE(Journal((other / "p1.sqlite").string()).instance(), instance);
}

TEST(JournalOutbox, RefusesAJournalOfANewerRelease) {
    test_support::TempDir dir("journal-newer");
    const std::string path = (dir / "p1.sqlite").string();
    { Journal j(path); }
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // user_version is the number SQLite leaves to the application. The journal was just made by
    // this release, so only this number makes it a newer one; the 9 has to stay above the version
    // this release writes.
    sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_THROW(Journal j(path), JournalError);
}

TEST(JournalOutbox, PastItsBoundDropsStatesFirstAndSaysSo) {
    test_support::TempDir dir("journal-bound");
    Journal j((dir / "p1.sqlite").string());
    j.keepOutbox(100);
    // Receipts and states take turns, so receipts get the odd ids 1, 3, 5 and states the even ids
    // 2, 4, 6. The figures below follow from this.
    for (int i = 0; i < 60; ++i) {
        j.addEvent("receipt-closed", "{\"n\":" + std::to_string(i) + "}");
        j.addEvent("printer-state", "{}");
    }
    // Past 100 unsent it goes down to 90, the oldest states first: twice
    // (at the 101st and the 112th event), 11 states each time.
    EXPECT_EQ(j.unsentCount(), 98);
    // 120 events were added and 22 dropped, which leaves the 98: 60 receipts and 38 states. Taking
    // the report also clears it, so the next one covers just what is dropped after this.
    auto d = j.takeDropped();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count, 22);
    ASSERT_EQ(d->types.size(), 1u);
    EXPECT_EQ(d->types[0], (std::pair<std::string, int64_t>{"printer-state", 22}));
    // The first and last dropped ids: the 22nd even number is 44. The receipts with odd ids in
    // between were kept, so the range bounds what was dropped and does not mean that all of it is
    // gone.
    EXPECT_EQ(d->fromSeq, 2);
    EXPECT_EQ(d->toSeq, 44);
    EXPECT_FALSE(j.takeDropped()) << "told once";
    int receipts = 0;
    for (const auto &e : j.unsentAfter(0, 1000)) {
        receipts += e.type == "receipt-closed";
    }
    EXPECT_EQ(receipts, 60) << "no receipt went while there were states to drop";
    // Once the states are gone, the oldest receipts go, and that is told too.
    for (int i = 0; i < 80; ++i) {
        // These bodies have no "n", so the first 60 receipts can still be told from them.
        j.addEvent("receipt-closed", "{}");
    }
    EXPECT_LE(j.unsentCount(), 100);
    auto d2 = j.takeDropped();
    ASSERT_TRUE(d2);
    // A map, so the order in which the types are reported is free and a type that is absent reads
    // as 0.
    std::map<std::string, int64_t> types(d2->types.begin(), d2->types.end());
    // All the states that were left, 60 less the 22 already told. They have to be used up before a
    // receipt may go.
    EXPECT_EQ(types["printer-state"], 38);
    EXPECT_GT(types["receipt-closed"], 0);
    // The first receipts are numbered from 0, so when k of them have gone the oldest one left
    // carries n = k.
    EXPECT_EQ(j.unsentAfter(0, 1).front().body,
              "{\"n\":" + std::to_string(types["receipt-closed"]) + "}")
        << "the oldest receipts went";
}

TEST(JournalOutbox, KeepsBrokerRequestsUntilTheirAnswerIsDelivered) {
    test_support::TempDir dir("journal-link");
    const std::string path = (dir / "p1.sqlite").string();
    LinkRequest r;
    r.id = "r1";
    r.hash = "h1";
    r.method = "POST";
    r.target = "/printers/p1/receipts";
    r.body = "{}";
    r.responseTopic = "kasix/s/answers/a";
    // Begins with a NUL: stored or read as a C string it would come back empty.
    r.correlation = std::string("\0\1\2", 3);
    r.notAfter = 1234;
    {
        Journal j(path);
        // Taking a request does two things in one call: a new id is stored and nothing comes back,
        // a known id gives its stored row. The caller runs the request just in the first case.
        EXPECT_FALSE(j.takeLinkRequest(r)) << "new";
        auto again = j.takeLinkRequest(r);
        ASSERT_TRUE(again) << "known";
        EXPECT_EQ(again->state, "pending");
        EXPECT_EQ(again->correlation, r.correlation);
        EXPECT_EQ(again->notAfter, 1234);
    }
    Journal j(path);
    // After the restart the request is still open, which is how one that was cut off before its
    // answer is found again.
    auto open = j.openLinkRequests();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].state, "pending");
    // An answer alone does not close the request: it stays open until its delivery is known, so an
    // answer lost on the way can be sent again.
    j.answerLinkRequest("r1", 200, R"({"receipt_number":3})");
    open = j.openLinkRequests();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].state, "answered");
    EXPECT_FALSE(open[0].answerSent);
    j.linkAnswerSent("r1");
    EXPECT_TRUE(j.openLinkRequests().empty());
    // No longer open, but the row and its answer stay, so a late repeat can be answered without
    // running anything.
    EXPECT_EQ(j.takeLinkRequest(r)->answer, R"({"receipt_number":3})");
}

// A client of the test's own: what was published, acknowledged on demand.
class FakeClient : public Client {
public:
    // One published message and the callback that tells its fate. An empty `done` means that it
    // has been acknowledged or refused already.
    struct Sent {
        Message m;
        std::function<void(Delivery)> done;
    };
    // Guards `sent` and `up`, since the link may publish from another thread than the test's.
    std::mutex mutex;
    std::vector<Sent> sent;
    // What the link gave to start(). The tests call these themselves to play a connection coming
    // and going.
    Events events;
    bool up = true;

    void start(Events e) override { events = std::move(e); }
    bool publish(const Message &m, std::function<void(Delivery)> done) override {
        std::lock_guard<std::mutex> lock(mutex);
        // While down, a publish is turned away and its callback is dropped without being called:
        // false is all the link hears of it.
        if (!up) {
            return false;
        }
        // Entries stay after they are acknowledged, so a message sent twice is there twice. The
        // tests count and index on that.
        sent.push_back({m, std::move(done)});
        return true;
    }
    void stop(std::chrono::milliseconds) override {}

    // Gives copies in the order of publishing, acknowledged or not, so a test can look at them
    // after the lock is gone.
    std::vector<Message> on(const std::string &topic) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Message> out;
        for (const auto &s : sent) {
            if (s.m.topic == topic) {
                out.push_back(s.m);
            }
        }
        return out;
    }
    // The broker refuses (or takes for nobody) the first message on `topic`
    // not yet acknowledged.
    void refuseFirst(const std::string &topic, Delivery how = Delivery::Refused) {
        // The callback is taken out under the lock and called after it. It may make the link
        // publish again, which takes the same mutex and would deadlock. A waiting message on the
        // topic has to exist: calling an empty function throws.
        std::function<void(Delivery)> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto &s : sent) {
                if (s.done && s.m.topic == topic) {
                    done = std::move(s.done);
                    // Set empty by hand, since a moved-from std::function is in no particular
                    // state and ackAll() tests it.
                    s.done = nullptr;
                    break;
                }
            }
        }
        done(how);
    }
    void ackAll() {
        // The callbacks are collected first and called without the lock, for the same reason as
        // above. What the link publishes in answer to them is not acknowledged by this call, which
        // lets a test see one window after another.
        std::vector<std::function<void(Delivery)>> dones;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto &s : sent) {
                if (s.done) {
                    dones.push_back(std::move(s.done));
                    s.done = nullptr;
                }
            }
        }
        for (auto &d : dones) {
            d(Delivery::Taken);
        }
    }
};

// A service of the test's own: real journals, requests answered at once.
class FakeHost : public Host {
public:
    explicit FakeHost(const std::string &dir) : journal((dir + "/p1.sqlite")) {}
    Journal journal;
    std::mutex mutex;
    std::vector<http::Request> handled;
    std::vector<EventHub::Listener> listeners;
    size_t inJournalWhenRun = 0;

    // The link gets a bare pointer; the journal belongs to the host, which has to outlive the
    // link.
    std::vector<std::pair<std::string, Journal *>> journals() override {
        return {{"p1", &journal}};
    }
    json printerState(const std::string &) override { return {{"reason", "ready"}}; }
    // Replies before it returns, in the caller's own thread, and ignores the deadline. The lock is
    // released before the reply, so that what the link does in it cannot wait on this mutex.
    void handle(http::Request req, http::Reply reply, std::optional<TimeMs>) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            inJournalWhenRun = journal.openLinkRequests().size();
            handled.push_back(req);
        }
        http::Response r;
        // The same answer for each request, so an answer from the journal looks like a fresh one.
        // count() is what tells whether anything was run.
        r.body = R"({"receipt_number":1})";
        reply(r);
    }
    // Kept but not called here: the events of the link tests are in the journal before the link
    // starts.
    void listen(EventHub::Listener l) override { listeners.push_back(std::move(l)); }
    void log(const std::string &) override {}
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return handled.size();
    }
};

template <typename F>
bool eventually(F f) {
    // Tries up to 300 times with 10 ms between, so it gives up after about three seconds. The
    // condition is called many times and must bear that.
    for (int i = 0; i < 300; ++i) {
        if (f()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Config linkConfig() {
    Config c = parseConfig(R"({"printers": [{"id": "p1", "port": "/dev/null"}],
        "broker": {"url": "mqtt://127.0.0.1", "site": "shop1", "till": "till1"}})");
    return c;
}

// The link over the test's client and service, with `events` events in the
// journal before it starts, connected.
class BrokerLinkTest : public ::testing::Test {
protected:
    // The order of the members matters: the host's journal lies in `dir`, and `client` is bound
    // before `owned` is moved away. Members are destroyed in reverse, so the link goes before the
    // host and the directory it uses.
    test_support::TempDir dir{"broker-link"};
    FakeHost host{dir.path().string()};
    std::unique_ptr<FakeClient> owned = std::make_unique<FakeClient>();
    // Still refers to the client after start() has handed its ownership to the link.
    FakeClient &client = *owned;
    std::unique_ptr<Link> made;

    // Can be called once in a test, since it gives `owned` away. The events go in before the link
    // starts and get the sequence numbers 1 up to `events`.
    Link &start(int events = 0) {
        for (int i = 0; i < events; ++i) {
            host.journal.addEvent("receipt-closed", "{\"n\":" + std::to_string(i) + "}");
        }
        made = std::make_unique<Link>(linkConfig(), host, std::move(owned));
        made->start();
        // The fake client does not connect by itself; this stands in for the broker's acceptance,
        // and start() has to come first because it sets `events`.
        client.events.connected(true);
        return *made;
    }
};

TEST_F(BrokerLinkTest, KeepsARequestBeforeItIsAcknowledgedAndAnswersARepeatFromTheJournal) {
    Link &link = start();

    const std::string sale = R"({"lines":[{"text":"Leb","price":30,"tax_rate":18}]})";
    const Message m = request("receipts", "r-1", sale);
    link.arrived(m);
    // When arrived() returns the client acknowledges: the request is in the
    // journal by then.
    const auto kept = host.journal.openLinkRequests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "r-1");
    EXPECT_EQ(kept[0].target, "/printers/p1/receipts");
    // The answer may come after arrived() has returned, so it is waited for.
    ASSERT_TRUE(eventually([&] { return client.on("kasix/shop1/answers/pos").size() == 1; }));
    EXPECT_EQ(host.count(), 1u);
    const Message answer = client.on("kasix/shop1/answers/pos")[0];
    EXPECT_EQ(answer.correlation, m.correlation);
    EXPECT_EQ(*answer.userProperty("request-id"), "r-1");
    EXPECT_EQ(json::parse(answer.payload)["body"]["receipt_number"], 1);
    EXPECT_EQ(host.handled[0].body, sale);
    // The request's id goes on as the idempotency key, so the service too can tell a repeat.
    EXPECT_EQ(*host.handled[0].header("Idempotency-Key"), "r-1");
    EXPECT_EQ(host.journal.openLinkRequests().size(), 1u) << "answered, not yet delivered";
    // The acknowledgement marks the answer as sent within the callback itself, so the next line
    // can look at once, without waiting.
    client.ackAll();
    EXPECT_TRUE(host.journal.openLinkRequests().empty());

    // The broker gives it again: answered from the journal, nothing run.
    link.arrived(m);
    ASSERT_TRUE(eventually([&] { return client.on("kasix/shop1/answers/pos").size() == 2; }));
    EXPECT_EQ(client.on("kasix/shop1/answers/pos")[1].payload, answer.payload);
    // The same id with another body: refused, nothing run.
    link.arrived(request("receipts", "r-1", R"({"lines":[]})"));
    ASSERT_TRUE(eventually([&] { return client.on("kasix/shop1/answers/pos").size() == 3; }));
    EXPECT_EQ(json::parse(client.on("kasix/shop1/answers/pos")[2].payload)["body"]["type"],
              "urn:kasix-service:idempotency-key-reused");
    // That nothing was run cannot be waited for, so a wrong run gets 100 ms to show itself before
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(host.count(), 1u);
    link.stop();
}

TEST_F(BrokerLinkTest, SendsTheOutboxInOrderAndAgainAfterTheConnectionCameBack) {
    // 40 events, because the test needs two full windows. With a kWindow above 20 the second would
    // not fill and the number has to grow.
    Link &link = start(40);
    const std::string topic = "kasix/shop1/p1/events";
    // A window at a time: no more until the broker acknowledges.
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() == Link::kWindow; }));
    // Time for an event beyond the window to show, if the link were to send one without an
    // acknowledgement.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client.on(topic).size(), size_t(Link::kWindow));
    client.ackAll();
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() == 2 * Link::kWindow; }));
    EXPECT_EQ(host.journal.unsentCount(), 40 - Link::kWindow);
    // The connection goes before the second window is acknowledged, and
    // comes back: the unacknowledged ones go again, in order.
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        // Down before the link is told, so a publish in between fails as on a cut line. Below it
        // is up again before connected(), or the first events sent again would be turned away.
        client.up = false;
    }
    client.events.lost("cut");
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        client.up = true;
    }
    client.events.connected(false);
    // Three windows in all: the first, the second, and the second once more. The loop compares the
    // last two by sequence number.
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() == 3 * Link::kWindow; }));
    const auto all = client.on(topic);
    for (int i = 0; i < Link::kWindow; ++i) {
        EXPECT_EQ(json::parse(all[2 * Link::kWindow + i].payload)["seq"],
                  json::parse(all[Link::kWindow + i].payload)["seq"]);
    }
    // Each round acknowledges what is out and gives the link 100 ms to send the next window. Five
    // rounds are enough as long as what is left fits in five windows.
    for (int round = 0; round < 5 && host.journal.unsentCount() > 0; ++round) {
        client.ackAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(host.journal.unsentCount(), 0);
    // In order overall, by seq, once repeats are dropped.
    std::vector<int64_t> seqs;
    for (const auto &m : client.on(topic)) {
        const int64_t s = json::parse(m.payload)["seq"];
        // Keeps the first appearance of each number. The 40 that must remain show that nothing was
        // lost, and their order that nothing overtook.
        if (std::find(seqs.begin(), seqs.end(), s) == seqs.end()) {
            seqs.push_back(s);
        }
    }
    ASSERT_EQ(seqs.size(), 40u);
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    // The state and the presence went out on each connection, retained.
    EXPECT_EQ(client.on("kasix/shop1/p1/state").size(), 2u);
    EXPECT_TRUE(client.on("kasix/shop1/p1/state")[0].retain);
    // One for each of the two connections: retained messages are published anew when the link
    // comes back.
    EXPECT_EQ(client.on("kasix/shop1/till/till1/online").size(), 2u);
    link.stop();
}

TEST_F(BrokerLinkTest, AnEventTheBrokerRefusedGoesAgainBeforeItIsMarkedSent) {
    // Three events fit in one window, so all of them are out before any is acknowledged.
    Link &link = start(3);
    const std::string topic = "kasix/shop1/p1/events";
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() == 3; }));
    client.refuseFirst(topic); // seq 1
    // At least four rather than exactly four, since the events behind the refused one may go again
    // as well.
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() >= 4; }));
    EXPECT_EQ(json::parse(client.on(topic)[3].payload)["seq"], 1) << "sent again, first";
    // The refused event is not marked, and 2 and 3 have had no acknowledgement yet.
    EXPECT_EQ(host.journal.unsentCount(), 3);
    for (int round = 0; round < 5 && host.journal.unsentCount() > 0; ++round) {
        client.ackAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(host.journal.unsentCount(), 0);
    link.stop();
}

// Taken by the broker for nobody (no consumer subscribed, or its shared
// subscription lost with a restart of the broker): the event stays in the
// outbox and goes again, after a pause rather than at once.
TEST_F(BrokerLinkTest, AnEventNobodyGotStaysInTheOutboxAndGoesAgainAfterAPause) {
    Link &link = start(2);
    const std::string topic = "kasix/shop1/p1/events";
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() == 2; }));
    const auto before = std::chrono::steady_clock::now();
    // Takes the callback of seq 1 out, so the ackAll() that follows settles seq 2 alone.
    client.refuseFirst(topic, Client::Delivery::NoSubscriber); // seq 1
    client.ackAll();                                           // seq 2
    ASSERT_TRUE(eventually([&] { return client.on(topic).size() >= 3; }));
    // The pause has to be at least 900 ms, and less than the three seconds or so after which
    // eventually() gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_EQ(json::parse(client.on(topic)[2].payload)["seq"], 1);
    // Seq 2 is marked as sent although seq 1 before it is not: marking goes by the single event,
    // not by all up to a number.
    EXPECT_EQ(host.journal.unsentCount(), 1);
    client.ackAll();
    ASSERT_TRUE(eventually([&] { return host.journal.unsentCount() == 0; }));
    link.stop();
}

} // namespace
} // namespace service::broker
