// The central program's pure parts: topics, messages to rows, the
// migrations' order, the configuration, and the loop that stores before it
// acknowledges (against a fake database).
#include "central.h"
#include "config.h"
#include "message.h"
#include "messages.h"
#include "migrations.h"
#include "topic.h"

#include <gtest/gtest.h>

#include <deque>

namespace central {
namespace {

using namespace central::test;

// Accepted topics are checked field by field, refused ones only for giving no value. The refusals
// show that the prefix must match whole levels (kasixx is not kasix), that nothing may follow the
// last word, and that an empty level, a blank, a semicolon or a site of 65 characters is enough to
// refuse a topic.
TEST(Topics, ReadsTheThreeFormsAndNothingElse) {
    // The empty strings count for accepted topics too: an online topic must leave printer empty
    // and fill till, and the other two forms the reverse. For refused topics kind is only a filler
    // that is not compared.
    struct Case {
        std::string topic;
        bool ok;
        TopicKind kind;
        std::string site, printer, till;
    };
    const Case cases[] = {
        {"kasix/s1/p1/events", true, TopicKind::Events, "s1", "p1", ""},
        {"kasix/shop-7_a/p2/state", true, TopicKind::State, "shop-7_a", "p2", ""},
        {"kasix/s1/till/t9/online", true, TopicKind::Online, "s1", "", "t9"},
        // The topic words are no printers.
        {"kasix/s1/till/events", false, {}, "", "", ""},
        {"kasix/s1/answers/state", false, {}, "", "", ""},
        {"kasix/s1/p1/requests", false, {}, "", "", ""},
        {"kasix/s1/p1/events/more", false, {}, "", "", ""},
        {"kasix/s1//events", false, {}, "", "", ""},
        {"kasix/s 1/p1/events", false, {}, "", "", ""},
        {"kasix/s1/p1;DROP/events", false, {}, "", "", ""},
        {"kasix/" + std::string(65, 'a') + "/p1/events", false, {}, "", "", ""},
        {"other/s1/p1/events", false, {}, "", "", ""},
        {"kasixx/s1/p1/events", false, {}, "", "", ""},
        {"kasix", false, {}, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topic);
        const auto t = parseTopic(c.topic, "kasix");
        // This has to stop the test on a mismatch, because the lines below dereference t. It ends
        // the whole test, so the cases after a failing one do not run.
        ASSERT_EQ(t.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(t->kind, c.kind);
            EXPECT_EQ(t->site, c.site);
            EXPECT_EQ(t->printer, c.printer);
            EXPECT_EQ(t->till, c.till);
        }
    }
    // A prefix of several levels.
    const auto t = parseTopic("chain/east/s1/p1/events", "chain/east");
    // The site is taken from behind the whole prefix, here the third level, so the number of
    // levels in the prefix must not be assumed to be one.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->site, "s1");
    // A prefix goes into subscription filters, where + and # are MQTT wildcards, and in front of
    // topics, where an empty level would shift nothing but match nothing either. A dot inside a
    // level is allowed.
    EXPECT_FALSE(isPrefix("a/+/b"));
    EXPECT_FALSE(isPrefix("a//b"));
    EXPECT_FALSE(isPrefix("#"));
    EXPECT_TRUE(isPrefix("chain/east.1"));
}

TEST(Topics, SharedSubscriptionsOfTheGroup) {
    // With $share/hq/ in front, an MQTT broker gives a message to one member of the group hq
    // instead of to every subscriber. A + stands for exactly one level, so the online topics, one
    // level longer, need their own filter. The first two filters also match kasix/s1/till/events,
    // which parseTopic then refuses.
    EXPECT_EQ(subscriptions("hq", "kasix"),
              (std::vector<std::string>{"$share/hq/kasix/+/+/events", "$share/hq/kasix/+/+/state",
                                        "$share/hq/kasix/+/till/+/online"}));
    // Without sharing, the group name has no effect on the filters, and each subscriber gets its
    // own copy of the messages.
    EXPECT_EQ(
        subscriptions("hq", "kasix", false),
        (std::vector<std::string>{"kasix/+/+/events", "kasix/+/+/state", "kasix/+/till/+/online"}));
}

// Amounts must travel as decimal text from the JSON to the row. Going through a double could
// change the last cent, so the body uses values that a double cannot hold and one written with an
// exponent.
TEST(Messages, AReceiptWithItsPaymentsExactly) {
    const std::string body = "{\"request_id\":\"r-1\",\"receipt_number\":42,\"kind\":\"sale\","
                             "\"total\":150000.01,\"payments\":[{\"way\":\"card\",\"amount\":"
                             "100000.005e1},{\"way\":\"cash\",\"amount\":0.1}]}";
    const Decoded d =
        decode(eventsTopic("s1", "p1"),
               event("j", 7, "s1", "t1", "p1", "receipt-closed", "2025-03-01T10:00:00.250Z", body),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    const Message &m = *d.message;
    // The event id is the one the message carries, made here of "j" and 7. It is what the store
    // later recognises a repeated message by.
    EXPECT_EQ(m.eventId, "j:7");
    EXPECT_EQ(m.seq, 7);
    EXPECT_EQ(m.till, "t1");
    ASSERT_TRUE(m.receipt);
    EXPECT_EQ(m.receipt->number, 42);
    // 150000.01 is no binary double: it arrives as its digits.
    EXPECT_EQ(m.receipt->total, "150000.01");
    // The size is asserted, not just expected, because the next lines index into the vector.
    ASSERT_EQ(m.receipt->payments.size(), 2u);
    EXPECT_EQ(m.receipt->payments[0].way, "card");
    // The limit of two decimals applies to the value, not to its spelling: 100000.005e1 has three
    // decimals as written, but the exponent moves the point one place, giving 1000000.05, which is
    // whole cents.
    EXPECT_EQ(m.receipt->payments[0].amount, "1000000.05");
    // Amounts are padded to two decimals, so 0.1 becomes 0.10.
    EXPECT_EQ(m.receipt->payments[1].amount, "0.10");
    EXPECT_EQ(m.receipt->requestId, "r-1");
    // Only the type of the event differs here from a settled receipt; the test below has
    // receipt-settled set this flag.
    EXPECT_FALSE(m.receipt->settled);
}

TEST(Messages, ReportsStatesLinksAndOtherEvents) {
    // One Decoded is assigned again for every message in this test, so each group of checks must
    // follow its own decode and assert the message before looking inside it.
    Decoded d = decode(eventsTopic("s1", "p1"),
                       event("j", 1, "s1", "t1", "p1", "report-done", "2025-03-01T20:00:00Z",
                             zReportBody(12, "1234.5")),
                       "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    ASSERT_TRUE(d.message->report);
    EXPECT_EQ(d.message->report->report, "z");
    EXPECT_EQ(d.message->report->closureNumber, 12);
    EXPECT_EQ(d.message->report->total, "1234.50");

    // A receipt-settled event with the action finish gives a receipt row like an ordinary sale,
    // marked as settled. The whole number 3 also gets its two decimals and becomes 3.00.
    d = decode(eventsTopic("s1", "p1"),
               event("j", 2, "s1", "t1", "p1", "receipt-settled", "2025-03-01T20:00:00Z",
                     "{\"action\":\"finish\",\"receipt_number\":9,\"kind\":\"refund\","
                     "\"total\":3,\"paid_now\":3}"),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    ASSERT_TRUE(d.message->receipt);
    EXPECT_TRUE(d.message->receipt->settled);
    EXPECT_EQ(d.message->receipt->total, "3.00");
    EXPECT_EQ(d.message->receipt->kind, "refund");

    // With the action leave the same event type is still a valid message, but it yields no
    // receipt, although the body has a number and a kind. Counting it would record a receipt that
    // was not finished.
    d = decode(eventsTopic("s1", "p1"),
               event("j", 3, "s1", "t1", "p1", "receipt-settled", "2025-03-01T20:00:00Z",
                     "{\"action\":\"leave\",\"receipt_number\":9,\"kind\":\"sale\"}"),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    EXPECT_FALSE(d.message->receipt);

    // A printer's state can come in two ways: as a printer-state event on the events topic, as
    // here, or as a message on the state topic, as further down. Both fill the same state part.
    d = decode(eventsTopic("s1", "p1"),
               event("j", 4, "s1", "t1", "p1", "printer-state", "2025-03-01T20:00:00Z",
                     stateBody("paper-out", false)),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    ASSERT_TRUE(d.message->state);
    EXPECT_EQ(d.message->state->reason, "paper-out");
    EXPECT_FALSE(d.message->state->ready);

    // A type the program does not know is kept as an event alone.
    d = decode(eventsTopic("s1", "p1"),
               event("j", 5, "s1", "t1", "p1", "drawer-opened", "2025-03-01T20:00:00Z", "{}"),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    EXPECT_FALSE(d.message->receipt || d.message->report || d.message->state);

    // The time has an offset of +01:00 in place of Z, which is equally valid.
    d = decode(stateTopic("s1", "p1"),
               stateMessage("s1", "t1", "p1", "2025-03-01T20:00:00+01:00", "ready", true), "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    ASSERT_TRUE(d.message->state);
    EXPECT_TRUE(d.message->state->ready);

    d = decode(onlineTopic("s1", "t1"), onlineMessage("s1", "t1", false, "2025-03-01T20:00:00Z"),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    EXPECT_FALSE(d.message->online);
    EXPECT_EQ(d.message->till, "t1");
}

// Each case must give no message, the right reason and a detail that is not empty. NotJson covers
// text that cannot be parsed, BadField a parsed message with a wrong or absent value, and
// WrongPlace a message that names another site, printer or till than its topic.
TEST(Messages, HostileOrBrokenMessagesAreRefusedWithTheirReason) {
    const std::string at = "2025-03-01T10:00:00Z";
    // A valid body, so that the cases about a wrong site or printer have nothing else wrong with
    // them.
    const std::string good = receiptBody(1, "10.00");
    struct Case {
        const char *what;
        std::string topic, payload;
        RejectReason reason;
    };
    const std::string topic = eventsTopic("s1", "p1");
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "[";
    }
    // Some cases also fix the order of the checks. The oversized payload is all blanks, which is
    // no JSON either, yet must be reported as TooLarge, so size is judged before parsing. The
    // payload {} on a requests topic must give UnknownTopic, so the topic is judged before the
    // fields. An amount of 10.001 is refused rather than rounded, and a NUL is refused because
    // PostgreSQL text cannot hold one.
    const Case cases[] = {
        {"not JSON", topic, "{\"id\": ", RejectReason::NotJson},
        {"bytes that are not UTF-8", topic,
         event("j", 1, "s1", "t1", "p1", "x", at, "{\"a\":\"\xff\xfe\"}"), RejectReason::NotJson},
        {"nested too deep", topic, deep, RejectReason::NotJson},
        {"a number beyond any double", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at, receiptBody(1, "1e999999")),
         RejectReason::NotJson},
        {"an array", topic, "[1,2]", RejectReason::BadField},
        {"too large", topic, std::string(kDefaultMaxMessageBytes + 1, ' '), RejectReason::TooLarge},
        {"another site than the topic's", topic,
         event("j", 1, "s2", "t1", "p1", "receipt-closed", at, good), RejectReason::WrongPlace},
        {"another printer than the topic's", topic,
         event("j", 1, "s1", "t1", "p2", "receipt-closed", at, good), RejectReason::WrongPlace},
        {"another till than the topic's", onlineTopic("s1", "t1"),
         onlineMessage("s1", "t2", true, at), RejectReason::WrongPlace},
        {"no id", topic,
         "{\"seq\":1,\"site\":\"s1\",\"till\":\"t1\",\"printer\":\"p1\",\"type\":\"x\",\"at\":\"" +
             at + "\",\"body\":{}}",
         RejectReason::BadField},
        {"an id with SQL in it", topic,
         event("j'); DROP TABLE events; --", 1, "s1", "t1", "p1", "x", at, "{}"),
         RejectReason::BadField},
        {"a seq that is text", topic,
         "{\"id\":\"j:1\",\"seq\":\"1\",\"site\":\"s1\",\"till\":\"t1\",\"printer\":\"p1\","
         "\"type\":\"x\",\"at\":\"" +
             at + "\",\"body\":{}}",
         RejectReason::BadField},
        {"a negative seq", topic, event("j", -1, "s1", "t1", "p1", "x", at, "{}"),
         RejectReason::BadField},
        {"a time that is no time", topic, event("j", 1, "s1", "t1", "p1", "x", "yesterday", "{}"),
         RejectReason::BadField},
        {"the 30th of February", topic,
         event("j", 1, "s1", "t1", "p1", "x", "2025-02-30T10:00:00Z", "{}"),
         RejectReason::BadField},
        {"a time without its offset", topic,
         event("j", 1, "s1", "t1", "p1", "x", "2025-03-01T10:00:00", "{}"), RejectReason::BadField},
        {"a total as text", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at,
               "{\"receipt_number\":1,\"kind\":\"sale\",\"total\":\"10.00\"}"),
         RejectReason::BadField},
        {"a total of a tenth of a cent", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at, receiptBody(1, "10.001")),
         RejectReason::BadField},
        {"a total beyond 64-bit cents", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at,
               receiptBody(1, "99999999999999999999.00")),
         RejectReason::BadField},
        {"a receipt number that is a fraction", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at,
               "{\"receipt_number\":1.5,\"kind\":\"sale\",\"total\":1}"),
         RejectReason::BadField},
        {"a kind that is neither", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at,
               "{\"receipt_number\":1,\"kind\":\"gift\",\"total\":1}"),
         RejectReason::BadField},
        {"payments that are no array", topic,
         event("j", 1, "s1", "t1", "p1", "receipt-closed", at,
               "{\"receipt_number\":1,\"kind\":\"sale\",\"total\":1,\"payments\":{}}"),
         RejectReason::BadField},
        {"a NUL in a text", topic,
         event("j", 1, "s1", "t1", "p1", "x", at, "{\"note\":\"a\\u0000b\"}"),
         RejectReason::BadField},
        {"online as text", onlineTopic("s1", "t1"),
         "{\"online\":\"yes\",\"site\":\"s1\",\"till\":\"t1\",\"at\":\"" + at + "\"}",
         RejectReason::BadField},
        {"a state without its reason", stateTopic("s1", "p1"),
         "{\"site\":\"s1\",\"till\":\"t1\",\"printer\":\"p1\",\"at\":\"" + at + "\",\"state\":{}}",
         RejectReason::BadField},
        {"a topic of no service", "kasix/s1/p1/requests", "{}", RejectReason::UnknownTopic},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(c.topic, c.payload, "kasix");
        EXPECT_FALSE(d.message);
        // The reasons are compared by their text codes, such as not-json, so a failure shows
        // readable words and the detail beside them.
        EXPECT_EQ(reasonCode(d.reason), std::string(reasonCode(c.reason))) << d.detail;
        EXPECT_FALSE(d.detail.empty());
    }
}

// The counterpart of the refused id with SQL in it: an event id is limited in its characters,
// while a request id is free text and must come out unchanged, with no escaping or stripping.
TEST(Messages, TextsThatLookLikeSqlAreJustTexts) {
    // What a till may legitimately write: kept as it is, with parameters.
    const Decoded d =
        decode(eventsTopic("s1", "p1"),
               event("j", 1, "s1", "t1", "p1", "receipt-closed", "2025-03-01T10:00:00Z",
                     "{\"request_id\":\"x'); DELETE FROM receipts; --\","
                     "\"receipt_number\":1,\"kind\":\"sale\",\"total\":1}"),
               "kasix");
    ASSERT_TRUE(d.message) << d.detail;
    EXPECT_EQ(d.message->receipt->requestId, "x'); DELETE FROM receipts; --");
}

TEST(Messages, Timestamps) {
    // These are the edges that pass: 29 February in a leap year, second 60 for a leap second,
    // small t and z, nine digits of fraction, and an offset that is not a whole hour.
    for (const char *good : {"2025-03-01T10:00:00Z", "2024-02-29T23:59:60Z",
                             "2025-03-01t10:00:00.123456789z", "2025-03-01T10:00:00-05:30"}) {
        EXPECT_TRUE(isTimestamp(good)) << good;
    }
    // Each value is one step outside the rule: 2025 is no leap year, hours end at 23, a point
    // needs at least one digit after it and at most nine, an offset needs two digits for its hour,
    // and a trailing blank is not trimmed.
    for (const char *bad :
         {"2025-02-29T10:00:00Z", "2025-13-01T10:00:00Z", "2025-03-01 10:00:00Z",
          "2025-03-01T24:00:00Z", "2025-03-01T10:00:00.Z", "2025-03-01T10:00:00.1234567890Z",
          "2025-03-01T10:00:00+5:00", "2025-03-01T10:00:00Z ", "0000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(isTimestamp(bad)) << bad;
    }
}

// The order and the gaps are judged when the set is built, before a plan is made from it, so
// planMigrations can be given a set that is already numbered 1, 2, 3 without holes.
TEST(Migrations, RefusesBadSetsAndPlansFromAnyVersion) {
    // Versions are compared as numbers, not as text, which is why 001 and 1 collide.
    const std::vector<std::vector<MigrationFile>> bad = {
        {{"001_a.sql", "x"}, {"003_c.sql", "x"}}, // a gap
        {{"001_a.sql", "x"}, {"1_b.sql", "x"}},   // the same number twice
        {{"002_a.sql", "x"}},                     // no first
        {{"001_a.sql", "  \n"}},                  // no SQL
        {{"001-a.sql", "x"}},                     // no underscore
        {{"001_a.txt", "x"}},                     // not .sql
        {{"000_a.sql", "x"}},                     // numbered from 1
        {{"001_a b.sql", "x"}},                   // a blank in the name
    };
    for (const auto &files : bad) {
        SCOPED_TRACE(files.front().name);
        EXPECT_THROW(orderMigrations(files), MigrationError);
    }
    // The files are given out of order on purpose: the result must follow the numbers and not the
    // order of the list.
    const auto all = orderMigrations({{"003_c.sql", "c"}, {"001_a.sql", "a"}, {"002_b.sql", "b"}});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "001_a.sql");
    EXPECT_EQ(all[2].version, 3);
    // Reduces a plan to its file names, so that a failed comparison prints which migrations were
    // picked and in which order.
    auto names = [](const MigrationPlan &p) {
        std::vector<std::string> out;
        for (const Migration &m : p.apply) {
            out.push_back(m.name);
        }
        return out;
    };
    // The second argument is the version the database already has. From 0 all three are applied;
    // from 2 only 003_c.sql is left.
    EXPECT_EQ(names(planMigrations(all, 0)),
              (std::vector<std::string>{"001_a.sql", "002_b.sql", "003_c.sql"}));
    EXPECT_EQ(names(planMigrations(all, 2)), (std::vector<std::string>{"003_c.sql"}));
    EXPECT_TRUE(planMigrations(all, 3).apply.empty());
    EXPECT_FALSE(planMigrations(all, 3).newer);
    // A database at version 4 is ahead of a program that knows three migrations. The plan reports
    // that through newer and applies nothing, so the caller must look at newer and not take an
    // empty plan to mean up to date.
    EXPECT_TRUE(planMigrations(all, 4).newer);
    EXPECT_TRUE(planMigrations(all, 4).apply.empty());
    // The program's own set is in order.
    EXPECT_NO_THROW(orderMigrations(builtInMigrations()));
    EXPECT_GE(builtInMigrations().size(), 2u);
}

TEST(Config, ReadsTheBrokerAndTheDatabaseAndRefusesMistakes) {
    // Most values here differ from what a bare configuration would give, so a setting that is not
    // read shows up in the checks.
    const Config c = parseConfig(R"({
        "broker": {"url": "mqtts://broker.example.org:8883", "client_id": "hq-1",
                   "group": "hq", "shared": false, "prefix": "chain/east", "username": "central",
                   "password_env": "BROKER_PASSWORD", "ca_file": "/etc/ca.pem",
                   "keep_alive_s": 20, "session_expiry_s": 3600},
        "database": {"conninfo_file": "/etc/kasix-central/database"},
        "max_message_bytes": 4096})");
    // The configuration keeps the URL as written, with mqtts; clientUri changes the scheme to ssl
    // and leaves host and port alone.
    EXPECT_EQ(clientUri(c.broker.url), "ssl://broker.example.org:8883");
    EXPECT_EQ(c.broker.clientId, "hq-1");
    EXPECT_EQ(c.broker.group, "hq");
    EXPECT_FALSE(c.broker.shared);
    // The shared setting is on when it is left out, so the false above really comes from the text.
    EXPECT_TRUE(
        parseConfig(R"({"broker": {"url": "mqtt://x:1"}, "database": {"conninfo_env": "D"}})")
            .broker.shared);
    EXPECT_EQ(c.broker.prefix, "chain/east");
    // The password setting holds the name of the variable, not the password itself.
    EXPECT_EQ(c.broker.password.env, "BROKER_PASSWORD");
    EXPECT_EQ(c.database.file, "/etc/kasix-central/database");
    EXPECT_EQ(c.maxMessageBytes, 4096u);
    EXPECT_EQ(c.broker.keepAliveS, 20);

    // A valid database section without the outer braces, spliced into the broken texts below so
    // that the broker's mistake is the only one in them.
    const std::string db = R"("database": {"conninfo_env": "DB"})";
    // Each text is paired with words the error must contain, so that an operator can find the
    // setting. Where two settings clash, the name is the one to change or add: a password file
    // without a user names broker.username, a CA file on a plain mqtt URL names broker.url, and a
    // certificate without its key names broker.key_file.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"broker": {"url": "http://x:1"}, )" + db + "}", "broker.url"},
        {R"({"broker": {"url": "mqtt://x:1/path"}, )" + db + "}", "broker.url"},
        {R"({"broker": {"url": "mqtt://x:1", "group": "a/b"}, )" + db + "}", "broker.group"},
        {R"({"broker": {"url": "mqtt://x:1", "prefix": "a/#"}, )" + db + "}", "broker.prefix"},
        {R"({"broker": {"url": "mqtt://x:1", "client_id": "a b"}, )" + db + "}",
         "broker.client_id"},
        {R"({"broker": {"url": "mqtt://x:1", "password_file": "/p"}, )" + db + "}",
         "broker.username"},
        {R"({"broker": {"url": "mqtt://x:1", "ca_file": "/ca"}, )" + db + "}", "broker.url"},
        {R"({"broker": {"url": "mqtts://x:1", "cert_file": "/c"}, )" + db + "}", "broker.key_file"},
        {R"({"broker": {"url": "mqtt://x:1", "password": "secret"}, )" + db + "}",
         "broker.password"},
        {R"({"broker": {"url": "mqtt://x:1"}, "database": {"conninfo": "host=x"}})",
         "database.conninfo"},
        {R"({"broker": {"url": "mqtt://x:1"}, "database": {}})", "conninfo_file"},
        {R"({"broker": {"url": "mqtt://x:1"}, "database": {"conninfo_env": "A",
             "conninfo_file": "/b"}})",
         "give one"},
        {R"({"broker": {"url": "mqtt://x:1", "shared": "no"}, )" + db + "}", "broker.shared"},
        {R"({"broker": {"url": "mqtt://x:1", "keep_alive_s": 1}, )" + db + "}",
         "broker.keep_alive_s"},
        {R"({"broker": {"url": "mqtt://x:1"}})", "database"},
        {"{", "not JSON"},
    };
    for (const auto &[text, names] : bad) {
        SCOPED_TRACE(text);
        try {
            parseConfig(text);
            // Reached only when the bad text was taken without an exception. An exception of
            // another type is not caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(names), std::string::npos) << e.what();
        }
    }
}

// A database that answers as a test tells it to, and remembers what it got.
class FakeStore : public Store {
public:
    std::deque<Outcome> answers; // for store(); Stored once they run out
    // The ids of events stored and the reason codes of messages rejected, in the order they came.
    // The tests compare them with what the loop should have passed on.
    std::vector<std::string> stored, rejected;
    // How many of the next reject calls answer Unavailable before one succeeds. It is separate
    // from answers, which only store uses.
    int unavailableRejects = 0;

    StoreResult store(const Message &m) override {
        Outcome o = Outcome::Stored;
        if (!answers.empty()) {
            o = answers.front();
            answers.pop_front();
        }
        // Only a Stored outcome leaves a trace, so a duplicate, refused or unavailable message can
        // be told from a stored one by this list.
        if (o == Outcome::Stored) {
            stored.push_back(m.eventId);
        }
        return {o, o == Outcome::Refused ? "22003: numeric field overflow" : "server closed"};
    }
    StoreResult reject(std::string_view, RejectReason reason, std::string_view,
                       std::string_view) override {
        if (unavailableRejects > 0) {
            --unavailableRejects;
            return {Outcome::Unavailable, "server closed"};
        }
        // Reached only once the unavailable answers are used up, so a rejection that needed
        // several tries is recorded once.
        rejected.push_back(reasonCode(reason));
        return {Outcome::Stored, ""};
    }
};

const std::string kTopic = eventsTopic("s1", "p1");
// A valid receipt event with the id "j:" and seq, so someEvent(3) is stored as j:3. The loop
// decodes it in full, as it would a message from a till.
std::string someEvent(long seq) {
    return event("j", seq, "s1", "t1", "p1", "receipt-closed", "2025-03-01T10:00:00Z",
                 receiptBody(seq, "1.00"));
}

TEST(Loop, StoresBeforeItLetsTheMessageGoAndWaitsOutAnAbsentDatabase) {
    FakeStore db;
    std::vector<std::string> lines;
    // The waits of 1 to 4 milliseconds keep the retries real but the test short.
    Central loop(
        db, "kasix", kDefaultMaxMessageBytes, [&](const std::string &l) { lines.push_back(l); },
        Backoff{std::chrono::milliseconds(1), std::chrono::milliseconds(4)});
    // Three failures and then an empty queue, which the fake answers with Stored: the fourth try
    // succeeds, so handle makes three retries within a single call.
    db.answers = {Outcome::Unavailable, Outcome::Unavailable, Outcome::Unavailable};
    // True means that the message may be acknowledged. It must not come back before the store has
    // answered, since a message acknowledged too early would be lost if the program died.
    EXPECT_TRUE(loop.handle(kTopic, someEvent(1)));
    EXPECT_EQ(db.stored, std::vector<std::string>{"j:1"});
    EXPECT_EQ(loop.counters().retries, 3u);
    // Told once that it went, once that it came back.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("unavailable"), std::string::npos);
    EXPECT_NE(lines[1].find("back"), std::string::npos);

    // A message delivered again after it was stored counts as handled: it is acknowledged and
    // counted, and nothing new is stored.
    db.answers = {Outcome::Duplicate};
    EXPECT_TRUE(loop.handle(kTopic, someEvent(1)));
    EXPECT_EQ(loop.counters().duplicates, 1u);
    EXPECT_EQ(db.stored.size(), 1u);
}

// A message that can never be stored must still be let go, or it would come back and hold up those
// behind it. It goes to the rejects first, with its reason.
TEST(Loop, ABadMessageIsCountedAndLetGoSoTheQueueMovesOn) {
    FakeStore db;
    Central loop(
        db, "kasix", kDefaultMaxMessageBytes, [](const std::string &) {},
        Backoff{std::chrono::milliseconds(1), std::chrono::milliseconds(2)});
    EXPECT_TRUE(loop.handle(kTopic, "not json"));
    // The database refuses a value: counted as such, not tried again.
    db.answers = {Outcome::Refused};
    EXPECT_TRUE(loop.handle(kTopic, someEvent(2)));
    // The rejects table itself away for a moment: waited for too.
    db.unavailableRejects = 2;
    // Two unavailable answers are waited out and the third try is recorded, so this message
    // appears once in the list, after the two before it.
    EXPECT_TRUE(loop.handle(kTopic, "[]"));
    EXPECT_EQ(db.rejected, (std::vector<std::string>{"not-json", "database-refused", "bad-field"}));
    // A refusal by the database counts as rejected just like a message that could not be decoded:
    // one of each kind of failure above makes three.
    EXPECT_EQ(loop.counters().rejected, 3u);
    EXPECT_TRUE(db.stored.empty());
    EXPECT_TRUE(loop.handle(kTopic, someEvent(3)));
    EXPECT_EQ(db.stored, std::vector<std::string>{"j:3"});
}

TEST(Loop, AStopWhileTheDatabaseIsAwayLeavesTheMessageUnacknowledged) {
    FakeStore db;
    Central loop(
        db, "kasix", kDefaultMaxMessageBytes, [](const std::string &) {},
        Backoff{std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
    // Enough failures to outlast the stop: a thousand waits of about 5 milliseconds take seconds,
    // while the stop comes after 50 milliseconds. With too few, the fake would run out of them and
    // store the message.
    for (int i = 0; i < 1000; ++i) {
        db.answers.push_back(Outcome::Unavailable);
    }
    // The stop has to come from another thread, because handle keeps its caller waiting for as
    // long as the database is away.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.stop();
    });
    // False tells the caller not to acknowledge, so the broker still has the message to deliver
    // again later.
    EXPECT_FALSE(loop.handle(kTopic, someEvent(1)));
    // The thread uses loop by reference, so it must end before loop does; a std::thread destroyed
    // while still joinable also terminates the program.
    stopper.join();
    EXPECT_TRUE(db.stored.empty());
    // A stop is lasting: a message handed over afterwards is not acknowledged either.
    EXPECT_FALSE(loop.handle(kTopic, someEvent(2)));
}

} // namespace
} // namespace central
