// The central program's database code against a private PostgreSQL: the
// migrations, each event once with its rows in the same transaction, exact
// amounts, the order of states and links, the rejects, the chain's views.
#include "message.h"
#include "messages.h"
#include "pg.h"
#include "pg_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace central {
namespace {

using namespace central::test;

// A payload that does not decode is recorded as a non-fatal failure, because ASSERT cannot be used
// in a function that returns a value. The caller then gets an empty Message and runs on, so the
// first failure shown is the one to look at.
Message decoded(const std::string &topic, const std::string &payload) {
    const Decoded d = decode(topic, payload, "kasix");
    EXPECT_TRUE(d.message) << d.detail;
    return d.message.value_or(Message{});
}

// The journal name is built from site and printer, so the same `seq` at two printers gives two
// different events: seq 3 at s1/p1 has the id "j-s1-p1:3". `seq` is also the receipt's number.
Message receipt(const std::string &site, const std::string &printer, long seq,
                const std::string &at, const std::string &total, const std::string &till = "t1") {
    return decoded(eventsTopic(site, printer),
                   event("j-" + site + "-" + printer, seq, site, till, printer, "receipt-closed",
                         at, receiptBody(seq, total)));
}

// Shares its journal name with receipt(), so a printer's receipts and reports must draw on one run
// of `seq` values; a reused number would give two events the same id. The till is fixed at t1.
Message zReport(const std::string &site, const std::string &printer, long seq,
                const std::string &at) {
    return decoded(eventsTopic(site, printer),
                   event("j-" + site + "-" + printer, seq, site, "t1", printer, "report-done", at,
                         zReportBody(seq, "0")));
}

TEST(Schema, FromAnEmptyDatabaseAndAgainWithNothingToDo) {
    // With `false` the database starts without the schema, which is why the first migrate() below
    // reports version 0 as its start.
    TestDatabase t(false);
    const auto all = orderMigrations(builtInMigrations());
    std::string error;
    auto report = migrate(t.db(), all, error);
    ASSERT_TRUE(report) << error;
    EXPECT_EQ(report->from, 0);
    // Versions run from 1 without gaps, so the version reached equals the number of migrations.
    EXPECT_EQ(report->to, static_cast<int>(all.size()));
    EXPECT_EQ(report->applied.size(), all.size());
    EXPECT_EQ(t.value("SELECT count(*) FROM schema_version"), std::to_string(all.size()));
    // Querying the view proves that it was created; with no receipts it has no rows.
    EXPECT_EQ(t.value("SELECT count(*) FROM chain_days_not_closed"), "0");
    // The second run gets the same list and must find the database already at its end: nothing
    // applied, and `from` equal to `to`.
    report = migrate(t.db(), all, error);
    ASSERT_TRUE(report) << error;
    EXPECT_TRUE(report->applied.empty());
    EXPECT_EQ(report->from, report->to);
}

TEST(Schema, FromThePreviousVersionKeepsTheRowsAndTheViewsSeeThem) {
    TestDatabase t(false);
    const auto all = orderMigrations(builtInMigrations());
    std::string error;
    // Leaves out just the last migration, so with N built in the database stands at version N - 1.
    ASSERT_TRUE(migrate(t.db(), {all.begin(), all.end() - 1}, error)) << error;
    EXPECT_EQ(t.value("SELECT max(version) FROM schema_version"), std::to_string(all.size() - 1));
    // Today's PgStore writes into the older schema here. This works only while the last migration
    // adds nothing that storing a receipt depends on.
    PgStore store(t.db(), "old");
    ASSERT_EQ(store.store(receipt("s1", "p1", 1, rfc3339(-60000), "5.00")).outcome,
              Outcome::Stored);
    const auto report = migrate(t.db(), all, error);
    ASSERT_TRUE(report) << error;
    EXPECT_EQ(report->applied, std::vector<std::string>{all.back().name});
    EXPECT_EQ(t.value("SELECT count(*) FROM receipts"), "1");
    // Count and sum are joined into one text, so a single value checks both; the amount keeps its
    // two decimals.
    EXPECT_EQ(t.value("SELECT receipts || ' ' || net_total FROM chain_days_not_closed"
                      " WHERE site = 's1'"),
              "1 5.00");
}

TEST(Schema, ANewerDatabaseIsRefusedAndAFailedMigrationLeavesNothing) {
    TestDatabase t;
    const auto all = orderMigrations(builtInMigrations());
    // Plays a database that a later program has migrated: its version is one above the highest
    // known here.
    t.db().exec("INSERT INTO schema_version (version, name) VALUES ($1::integer, 'future.sql')",
                {std::to_string(all.size() + 1)});
    std::string error;
    EXPECT_THROW(migrate(t.db(), all, error), SchemaError);

    TestDatabase fresh(false);
    // The second script fails only after its own CREATE TABLE has succeeded, so the check below
    // covers both an earlier migration and the finished half of the broken one.
    const auto broken =
        orderMigrations({{"001_ok.sql", "CREATE TABLE first_one (a integer);"},
                         {"002_broken.sql", "CREATE TABLE second_one (a integer); SELEC 1;"}});
    EXPECT_THROW(migrate(fresh.db(), broken, error), SchemaError);
    // The error must name the script, or nobody could tell which of the migrations failed.
    EXPECT_NE(error.find("002_broken.sql"), std::string::npos) << error;
    // One transaction: not even the first migration or the version table.
    EXPECT_EQ(fresh.value("SELECT count(*) FROM pg_tables WHERE tablename IN"
                          " ('first_one', 'second_one', 'schema_version')"),
              "0");
}

TEST(Events, EachOnceWithItsRowsWhateverTheRepeatsAndTheOrder) {
    TestDatabase t;
    PgStore store(t.db(), "c1");
    // All three receipts carry the same time, so nothing below can depend on an order by time.
    const std::string at = rfc3339(-1000);
    const Message m3 = receipt("s1", "p1", 3, at, "150000.01");
    const Message m1 = receipt("s1", "p1", 1, at, "0.10");
    const Message m2 = receipt("s1", "p1", 2, at, "0.20");
    // Six deliveries of three messages, in the order 3, 1, 3, 2, 1, 3. Either outcome is accepted
    // inside the loop; the row counts afterwards prove that each was stored once.
    for (const Message *m : {&m3, &m1, &m3, &m2, &m1, &m3}) {
        const Outcome o = store.store(*m).outcome;
        EXPECT_TRUE(o == Outcome::Stored || o == Outcome::Duplicate);
    }
    EXPECT_EQ(store.store(m2).outcome, Outcome::Duplicate);
    EXPECT_EQ(t.value("SELECT count(*) FROM events"), "3");
    EXPECT_EQ(t.value("SELECT count(*) FROM receipts"), "3");
    // One payment per receipt: a repeat that added its child rows again would show here even if
    // the receipts table stayed right.
    EXPECT_EQ(t.value("SELECT count(*) FROM receipt_payments"), "3");
    // Exact: 0.1 + 0.2 is 0.30 and the large total keeps its cent.
    EXPECT_EQ(t.value("SELECT sum(total) FROM receipts"), "150000.31");
    // The filter drops the 150000.01 payment and leaves 0.10 + 0.20, a sum that binary floating
    // point does not give exactly.
    EXPECT_EQ(t.value("SELECT sum(amount) FROM receipt_payments WHERE amount < 1"), "0.30");
    EXPECT_EQ(t.value("SELECT string_agg(number::text, ',' ORDER BY number) FROM receipts"),
              "1,2,3");
    // The stored JSON must keep the amount's digits too, not just the numeric column taken from
    // it.
    EXPECT_EQ(t.value("SELECT (message->'body'->>'total') FROM events WHERE id = 'j-s1-p1:3'"),
              "150000.01");
    EXPECT_EQ(t.value("SELECT DISTINCT stored_by FROM events"), "c1");
}

TEST(Events, TextsThatLookLikeSqlAreStoredAsTheyAre) {
    TestDatabase t;
    PgStore store(t.db(), "c1");
    // Pasted into a statement, the quote and bracket would end the value and the rest would run as
    // SQL.
    const std::string sneaky = "x'); DROP TABLE receipts; --";
    const Message m = decoded(
        eventsTopic("s1", "p1"),
        event("j", 1, "s1", "t1", "p1", "receipt-closed", rfc3339(),
              "{\"request_id\":" + nlohmann::json(sneaky).dump() +
                  ",\"receipt_number\":1,\"kind\":\"sale\",\"total\":1,\"payments\":[{\"way\":"
                  "\"cash\",\"amount\":1}],\"note\":\"$1 \\\\ ' \\\" ;\"}"));
    ASSERT_EQ(store.store(m).outcome, Outcome::Stored);
    EXPECT_EQ(t.value("SELECT request_id FROM receipts"), sneaky);
    EXPECT_EQ(t.value("SELECT message->'body'->>'note' FROM events"), "$1 \\ ' \" ;");
    // The table is looked up in the catalogue, so this shows that the DROP never ran.
    EXPECT_EQ(t.value("SELECT count(*) FROM pg_tables WHERE tablename = 'receipts'"), "1");
}

TEST(Events, ValuesTheDatabaseRefusesAreRefusedAndNothingOfThemStays) {
    TestDatabase t;
    PgStore store(t.db(), "c1");
    // A number too small for PostgreSQL's numeric, which the reader takes
    // (it is a finite double: 0).
    const Message m = decoded(eventsTopic("s1", "p1"),
                              event("j", 1, "s1", "t1", "p1", "receipt-closed", rfc3339(),
                                    "{\"receipt_number\":1,\"kind\":\"sale\",\"total\":1,"
                                    "\"odd\":1e-20000}"));
    // PostgreSQL keeps JSON numbers in jsonb as numeric, which allows 16383 digits after the
    // point; 1e-20000 would need 20000.
    const StoreResult r = store.store(m);
    EXPECT_EQ(r.outcome, Outcome::Refused) << r.detail;
    // The detail begins with the SQLSTATE. Class 22 is "data exception": the value is at fault,
    // not the connection or the schema.
    EXPECT_EQ(r.detail.substr(0, 2), "22") << r.detail;
    EXPECT_EQ(t.value("SELECT count(*) FROM events"), "0");
    // And the connection goes on.
    EXPECT_EQ(store.store(receipt("s1", "p1", 2, rfc3339(), "1")).outcome, Outcome::Stored);
}

TEST(Events, RejectsAreCountedByTopicAndReasonWithTheLastBytes) {
    TestDatabase t;
    PgStore store(t.db(), "c1");
    // The length is given because the text holds a zero byte, at which the plain constructor would
    // stop. Five readable characters and three raw bytes make 8.
    const std::string bytes("{\"a\":\xff\x00\x01", 8);
    ASSERT_EQ(
        store.reject("kasix/s1/p1/events", RejectReason::NotJson, "bad \xff byte", bytes).outcome,
        Outcome::Stored);
    // Same topic and reason as before, so the row's count goes up and its detail and payload are
    // replaced.
    ASSERT_EQ(store.reject("kasix/s1/p1/events", RejectReason::NotJson, "again", "x").outcome,
              Outcome::Stored);
    // Another reason on the same topic gets a row of its own. The payload is longer than what is
    // kept of it.
    ASSERT_EQ(
        store.reject("kasix/s1/p1/events", RejectReason::BadField, "f", std::string(10000, 'y'))
            .outcome,
        Outcome::Stored);
    const auto rows = t.rows("SELECT reason, count, last_detail, length(last_payload), last_bytes"
                             " FROM rejects ORDER BY reason");
    ASSERT_EQ(rows.size(), 2u);
    // The kept payload is cut at 4096 bytes, while last_bytes still tells the full 10000.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"bad-field", "1", "f", "4096", "10000"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"not-json", "2", "again", "1", "1"}));
    ASSERT_EQ(
        store.reject("kasix/s1/p1/events", RejectReason::NotJson, "bad \xff byte", bytes).outcome,
        Outcome::Stored);
    // A PostgreSQL text column in UTF-8 cannot hold the byte 0xFF, so the detail has it replaced
    // by "?". The payload, checked next, keeps each byte as it came.
    EXPECT_EQ(t.value("SELECT last_detail FROM rejects WHERE reason = 'not-json'"), "bad ? byte");
    EXPECT_EQ(t.value("SELECT encode(last_payload, 'hex') FROM rejects WHERE reason = 'not-json'"),
              "7b2261223aff0001");
}

TEST(States, TheNewestByTheServicesClockWinsAndEveryOneIsKept) {
    TestDatabase t;
    PgStore store(t.db(), "c1");
    const std::string early = rfc3339(-2000), late = rfc3339(-1000);
    // The later state is stored first, so order of arrival and order by clock disagree from here
    // on.
    ASSERT_EQ(store
                  .store(decoded(stateTopic("s1", "p1"),
                                 stateMessage("s1", "t1", "p1", late, "paper-out", false)))
                  .outcome,
              Outcome::Stored);
    // An older state arriving after it changes nothing now.
    store.store(
        decoded(stateTopic("s1", "p1"), stateMessage("s1", "t1", "p1", early, "ready", true)));
    EXPECT_EQ(t.value("SELECT reason FROM printer_states"), "paper-out");
    // A printer-state event says the same thing the other way.
    store.store(decoded(eventsTopic("s1", "p1"), event("j", 9, "s1", "t1", "p1", "printer-state",
                                                       rfc3339(), stateBody("ready", true))));
    // Joined to text a boolean reads "true"; selected by itself, as in the link test below, it
    // comes back as "t".
    EXPECT_EQ(t.value("SELECT reason || ' ' || ready || ' ' || (state->>'sentence')"
                      " FROM printer_states"),
              "ready true the printer says ready");
    // Three rows: the late state, the early one that did not become current, and the event.
    EXPECT_EQ(t.value("SELECT count(*) FROM printer_state_history"), "3");
    // The retained state again: kept once.
    store.store(
        decoded(stateTopic("s1", "p1"), stateMessage("s1", "t1", "p1", late, "paper-out", false)));
    EXPECT_EQ(t.value("SELECT count(*) FROM printer_state_history"), "3");
}

TEST(Links, ATillsLinkWhateverOrderItsMessagesArriveIn) {
    // Link k is tried at T0 (its last will carries T0) and made at T1 = T0 +
    // 50 ms (its "online" carries T1); a goodbye carries the time it is
    // said. O1/W1: link 1's online and will.
    const long long base = nowMs() - 600000;
    // Link 1 has its will at base + 10000 and its online at base + 10050. The will ends the link
    // although its time is the earlier one, so comparing times alone cannot decide the state.
    auto at = [base](int link, bool online) {
        return timeText(base + link * 10000 + (online ? 50 : 0));
    };
    struct Step {
        int link;
        bool online;
        long long goodbye = 0; // a goodbye this long after the link was made
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool online;
    };
    // Link 1's will (10000) ends link 1, whose online is 10050, but must not touch link 2, whose
    // online is 20050. Repeats of either message must not bring an ended link back or end a newer
    // one.
    const Case cases[] = {
        {"online, then its will", {{1, true}, {1, false}}, false},
        {"a new link after the will", {{1, true}, {1, false}, {2, true}}, true},
        {"a will that comes late, after the next link", {{1, true}, {2, true}, {1, false}}, true},
        {"the will again after the next link",
         {{1, true}, {1, false}, {2, true}, {1, false}},
         true},
        {"the online again after its will", {{1, true}, {1, false}, {1, true}}, false},
        {"the second link's will", {{1, true}, {1, false}, {2, true}, {2, false}}, false},
        {"a goodbye, then the online again", {{1, true}, {1, false, 3000}, {1, true}}, false},
        {"the first will seen before its online", {{1, false}, {2, true}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own database, since all of them use the same site and till.
        TestDatabase t;
        PgStore store(t.db(), "c1");
        for (const Step &s : c.steps) {
            // A goodbye is dated from the moment the link was made: link 1 with 3000 gives base +
            // 13050, which is after its online, unlike a will.
            const std::string when = s.goodbye > 0
                                         ? timeText(base + s.link * 10000 + 50 + s.goodbye)
                                         : at(s.link, s.online);
            const Outcome o = store
                                  .store(decoded(onlineTopic("s1", "t1"),
                                                 onlineMessage("s1", "t1", s.online, when)))
                                  .outcome;
            // Some steps repeat a message on purpose, so Duplicate is as good as Stored here; a
            // refusal is not.
            EXPECT_TRUE(o == Outcome::Stored || o == Outcome::Duplicate);
        }
        EXPECT_EQ(t.value("SELECT online FROM till_links"), c.online ? "t" : "f");
        // The view must agree with the table: it lists the till just when the link is down.
        EXPECT_EQ(t.value("SELECT count(*) FROM chain_offline_tills"), c.online ? "0" : "1");
    }
}

TEST(ChainView, OfflineTillsPrinterProblemsAndDaysNotClosed) {
    using namespace std::chrono;
    // "Today" must not turn into tomorrow between the rows and the query.
    const auto sinceMidnight =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 86400000;
    if (sinceMidnight < 10000) {
        std::this_thread::sleep_for(milliseconds(10000 - sinceMidnight + 100));
    }
    // The remainder by 86400000 cuts the time back to midnight UTC. The rows below are placed
    // relative to it, from two days before to three seconds after.
    const long long todayStart = nowMs() - nowMs() % 86400000;
    const long long day = 86400000;
    TestDatabase t;
    PgStore store(t.db(), "c1");
    // ASSERT leaves only this lambda, so a failed put() marks the test as failed but the puts
    // after it still run.
    auto put = [&store](const Message &m) { ASSERT_EQ(store.store(m).outcome, Outcome::Stored); };
    // Tills: t1 went away, t2 is there.
    put(decoded(onlineTopic("s1", "t1"), onlineMessage("s1", "t1", true, rfc3339(-5000))));
    put(decoded(onlineTopic("s1", "t1"), onlineMessage("s1", "t1", false, rfc3339(-4000))));
    put(decoded(onlineTopic("s2", "t2"), onlineMessage("s2", "t2", true, rfc3339(-5000))));
    // Printers: out of paper, near its end, ready.
    put(decoded(stateTopic("s1", "p1"),
                stateMessage("s1", "t1", "p1", rfc3339(), "paper-out", false)));
    // The printer still says it is ready, so the view cannot find its problems by the ready flag
    // alone.
    put(decoded(stateTopic("s1", "p2"),
                stateMessage("s1", "t1", "p2", rfc3339(), "paper-near-end", true)));
    put(decoded(stateTopic("s2", "p1"), stateMessage("s2", "t2", "p1", rfc3339(), "ready", true)));
    // Days: a printed yesterday and closed yesterday; b closed yesterday and
    // printed today since; c printed yesterday, closed today and printed
    // again since; d printed and never closed; e printed nothing.
    put(receipt("a", "p1", 1, timeText(todayStart - day + 3600000), "1"));
    put(zReport("a", "p1", 2, timeText(todayStart - day + 7200000)));
    put(zReport("b", "p1", 1, timeText(todayStart - day + 7200000)));
    put(receipt("b", "p1", 2, timeText(todayStart + 1000), "2.50"));
    put(receipt("b", "p1", 3, timeText(todayStart + 2000), "1.25"));
    // Written out because receipt() cannot make a refund. It goes on with b's journal at number 4.
    put(decoded(eventsTopic("b", "p1"),
                event("j-b-p1", 4, "b", "t1", "p1", "receipt-closed", timeText(todayStart + 3000),
                      receiptBody(4, "0.75", "refund"))));
    put(receipt("c", "p1", 1, timeText(todayStart - day + 3600000), "1"));
    // Closed today, with a receipt one second later: a closing made today is enough to keep c off
    // the list.
    put(zReport("c", "p1", 2, timeText(todayStart + 1000)));
    put(receipt("c", "p1", 3, timeText(todayStart + 2000), "1"));
    put(receipt("d", "p1", 1, timeText(todayStart - 2 * day), "9.99", "t4"));
    put(zReport("e", "p1", 1, timeText(todayStart - day)));

    EXPECT_EQ(t.rows("SELECT site, till FROM chain_offline_tills"),
              (std::vector<std::vector<std::string>>{{"s1", "t1"}}));
    EXPECT_EQ(t.rows("SELECT site, printer, reason, paper_out FROM chain_printer_problems"
                     " ORDER BY printer"),
              (std::vector<std::vector<std::string>>{{"s1", "p1", "paper-out", "t"},
                                                     {"s1", "p2", "paper-near-end", "f"}}));
    // For b three receipts count, and the refund is subtracted: 2.50 + 1.25 - 0.75 = 3.00. Site d
    // has no closing at all, so its last_z_at is null; a, c and e do not appear.
    EXPECT_EQ(t.rows("SELECT site, till, receipts, net_total, last_z_at IS NULL"
                     " FROM chain_days_not_closed ORDER BY site"),
              (std::vector<std::vector<std::string>>{{"b", "t1", "3", "3.00", "f"},
                                                     {"d", "t4", "1", "9.99", "t"}}));
}

} // namespace
} // namespace central
