// The service on a real broker: Debian's mosquitto started by pid with TLS (a
// CA made by openssl), passwords (mosquitto_passwd) and the example access
// list, several services each on its own emulator, a cloud point of sale and
// a head office on libmosquitto, a TCP relay between a service and the
// broker that is cut and restored. What counts is on the emulators' paper
// and counters, not only in the messages.
#include "broker/protocol.h"

#include "support/emulator_process.h"
#include "support/files.h"
#include "support/mosquitto_process.h"
#include "support/mqtt_client.h"
#include "support/service_process.h"
#include "support/tcp_proxy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace service::test {
namespace {

using nlohmann::json;
using test_support::EmulatorProcess;
using test_support::MosquittoProcess;
using test_support::MqttClient;
using test_support::MqttMessage;
using test_support::TcpProxy;
using Clock = std::chrono::steady_clock;

std::string receipt(const std::string &id, int lines = 2) {
    json b = {{"lines", json::array()}};
    for (int i = 0; i < lines; ++i) {
        // The request id on the paper: each receipt is found there by it.
        b["lines"].push_back({{"text", "Artikal " + id + (i ? "+" + std::to_string(i) : "")},
                              {"price", 12.5},
                              {"tax_rate", 18}});
    }
    return b.dump();
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

// The documents a schema refers to: "#..." in the AsyncAPI document,
// "openapi.json#..." in the OpenAPI one beside it.
struct Documents {
    json asyncapi = json::parse(test_support::readFile(ASYNCAPI_FILE));
    json openapi = json::parse(test_support::readFile(OPENAPI_FILE));
};

// A part of a JSON schema as the AsyncAPI document uses it ($ref, oneOf,
// type, required, properties, additionalProperties, enum, items, pattern,
// minimum, maximum): what in `v` breaks it, "" when nothing does. `root` is
// the document the schema is in.
std::string violation(const json &schema, const json &v, const Documents &docs, const json &root,
                      const std::string &at = "") {
    if (schema.contains("$ref")) {
        const std::string ref = schema["$ref"];
        const size_t hash = ref.find('#');
        const json &doc = ref.substr(0, hash) == "openapi.json" ? docs.openapi
                          : hash == 0                           ? root
                                                                : throw std::runtime_error(ref);
        return violation(doc.at(json::json_pointer(ref.substr(hash + 1))), v, docs, doc, at);
    }
    if (schema.contains("oneOf")) {
        std::string why = at + ": none of oneOf";
        for (const auto &alt : schema["oneOf"]) {
            const std::string w = violation(alt, v, docs, root, at);
            if (w.empty()) {
                return "";
            }
            why += "; " + w;
        }
        return why;
    }
    if (schema.contains("type")) {
        const std::string t = schema["type"];
        const bool ok = (t == "object" && v.is_object()) || (t == "array" && v.is_array()) ||
                        (t == "string" && v.is_string()) || (t == "boolean" && v.is_boolean()) ||
                        (t == "integer" && v.is_number_integer()) ||
                        (t == "number" && v.is_number());
        if (!ok) {
            return at + ": not " + t + ": " + v.dump();
        }
    }
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), v) == schema["enum"].end()) {
        return at + ": not one of " + schema["enum"].dump() + ": " + v.dump();
    }
    if (schema.contains("pattern") && v.is_string() &&
        !std::regex_search(v.get<std::string>(),
                           std::regex(schema["pattern"].get<std::string>()))) {
        return at + ": does not match " + schema["pattern"].get<std::string>();
    }
    if (schema.contains("minimum") && v.is_number() && v.get<double>() < schema["minimum"]) {
        return at + ": below its minimum";
    }
    if (schema.contains("maximum") && v.is_number() && v.get<double>() > schema["maximum"]) {
        return at + ": above its maximum";
    }
    if (v.is_object()) {
        for (const auto &r : schema.value("required", json::array())) {
            if (!v.contains(r.get<std::string>())) {
                return at + ": " + r.get<std::string>() + " is missing";
            }
        }
        const json props = schema.value("properties", json::object());
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (props.contains(it.key())) {
                auto why = violation(props[it.key()], it.value(), docs, root, at + "." + it.key());
                if (!why.empty()) {
                    return why;
                }
            } else if (schema.contains("additionalProperties") &&
                       schema["additionalProperties"] == false) {
                return at + ": " + it.key() + " is not in the document";
            } else if (schema.contains("additionalProperties") &&
                       schema["additionalProperties"].is_object()) {
                auto why = violation(schema["additionalProperties"], it.value(), docs, root,
                                     at + "." + it.key());
                if (!why.empty()) {
                    return why;
                }
            }
        }
    }
    if (v.is_array() && schema.contains("items")) {
        for (size_t i = 0; i < v.size(); ++i) {
            auto why =
                violation(schema["items"], v[i], docs, root, at + "[" + std::to_string(i) + "]");
            if (!why.empty()) {
                return why;
            }
        }
    }
    return "";
}

class BrokerTest : public ::testing::Test {
protected:
    struct Shop {
        std::string site;
        std::unique_ptr<EmulatorProcess> emu;
        std::unique_ptr<ServiceProcess> svc;
        std::unique_ptr<TcpProxy> proxy;
    };

    MosquittoProcess broker{MOSQUITTO_PROGRAM, MOSQUITTO_PASSWD_PROGRAM, OPENSSL_PROGRAM};
    std::deque<Shop> shops; // references stay good as shops are added
    std::unique_ptr<MqttClient> pos;

    void SetUp() override { unsetenv("KASIX_OPERATOR_PASSWORD"); }

    static std::string password(const std::string &user) { return "pw-" + user + "-x1"; }

    void startBroker(int sites) {
        for (int i = 1; i <= sites; ++i) {
            broker.users["shop" + std::to_string(i)] = password("shop" + std::to_string(i));
        }
        broker.users["pos-cloud"] = password("pos-cloud");
        broker.users["kasix-central"] = password("kasix-central");
        broker.acl = test_support::readFile(ACL_EXAMPLE);
        broker.persistence = true;
        ASSERT_TRUE(broker.start()) << broker.log();
    }

    std::unique_ptr<MqttClient> client(const std::string &user, const std::string &id,
                                       bool cleanStart = true) {
        MqttClient::Settings s;
        s.port = broker.port();
        s.caFile = broker.caFile();
        s.username = user;
        s.password = password(user);
        s.clientId = id;
        s.cleanStart = cleanStart;
        s.sessionExpiryS = cleanStart ? 0 : 600;
        return std::make_unique<MqttClient>(s);
    }

    void startPos() {
        pos = client("pos-cloud", "pos-1", false);
        ASSERT_EQ(pos->connect(), 0);
        ASSERT_EQ(pos->subscribe("kasix/+/answers/pos/#"), 1);
    }

    // A shop: its emulator, its service on the broker (through a relay when
    // asked), connected.
    Shop &addShop(const std::string &site, bool relay = false,
                  const std::vector<std::string> &emulatorArgs = {}) {
        Shop s;
        s.site = site;
        s.emu = std::make_unique<EmulatorProcess>(EMULATOR_PROGRAM);
        std::vector<std::string> args = {"--report-ms", "50"};
        args.insert(args.end(), emulatorArgs.begin(), emulatorArgs.end());
        EXPECT_TRUE(s.emu->start(args)) << s.emu->log();
        s.svc = std::make_unique<ServiceProcess>(SERVICE_PROGRAM);
        if (relay) {
            s.proxy = std::make_unique<TcpProxy>(broker.port());
        }
        const int port = relay ? s.proxy->port() : broker.port();
        s.svc->configure(
            {s.emu->link()},
            s.svc->brokerLink(
                "mqtts://127.0.0.1:" + std::to_string(port), site, password(site), broker.caFile(),
                {{"keepalive_s", 2}, {"reconnect_min_ms", 100}, {"reconnect_max_ms", 1000}}));
        shops.push_back(std::move(s));
        Shop &added = shops.back();
        EXPECT_TRUE(added.svc->start()) << added.svc->log();
        EXPECT_TRUE(linked(added)) << added.svc->log();
        return added;
    }

    // The service's log says its link stands (again, after `before` lines).
    bool linked(const Shop &s, size_t before = 0, int waitMs = 15000) {
        const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
        while (Clock::now() < until) {
            if (occurrences(s.svc->log(), "broker: connected") > before) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    MqttMessage requestMessage(const std::string &site, const std::string &op,
                               const std::string &id, const std::string &body) {
        MqttMessage m;
        m.topic = "kasix/" + site + "/p1/requests";
        m.payload = body;
        m.responseTopic = "kasix/" + site + "/answers/pos/" + id;
        m.correlation = "corr-" + id;
        m.user = {{"operation", op}, {"request-id", id}};
        return m;
    }

    // The answers the point of sale has, by request id (the last of each).
    std::map<std::string, json> answers() {
        std::map<std::string, json> out;
        for (const auto &m : pos->receivedOn("kasix/+/answers/pos/#")) {
            const std::string *id = m.userProperty("request-id");
            EXPECT_NE(id, nullptr);
            if (id) {
                EXPECT_EQ(m.correlation, "corr-" + *id) << "the request's correlation data";
                out[*id] = json::parse(m.payload);
            }
        }
        return out;
    }

    // Sends the requests again, under their ids, until each has an answer.
    bool answered(const std::map<std::string, std::pair<std::string, std::string>> &requests,
                  int waitMs, int resendMs = 3000) {
        const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
        auto lastSend = Clock::now();
        while (Clock::now() < until) {
            const auto got = answers();
            bool all = true;
            for (const auto &[id, r] : requests) {
                all = all && got.count(id);
            }
            if (all) {
                return true;
            }
            if (Clock::now() - lastSend > std::chrono::milliseconds(resendMs)) {
                for (const auto &[id, r] : requests) {
                    if (!got.count(id)) {
                        pos->publish(requestMessage(r.first, "receipts", id, r.second), 2000);
                    }
                }
                lastSend = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    long receipts(const Shop &s) {
        const auto st = s.emu->state();
        return st.count("receipts") ? std::stol(st.at("receipts")) : -1;
    }
};

TEST_F(BrokerTest, ReceiptsFromACloudPointOfSalePrintOnceOnTheirTillsAndEveryAnswerArrives) {
    ASSERT_NO_FATAL_FAILURE(startBroker(3));
    for (const char *site : {"shop1", "shop2", "shop3"}) {
        ASSERT_NO_FATAL_FAILURE(addShop(site));
    }
    auto office = client("kasix-central", "office", true);
    ASSERT_EQ(office->connect(), 0);
    ASSERT_EQ(office->subscribe("$share/kasix-central/kasix/+/+/events"), 1);
    ASSERT_EQ(office->subscribe("kasix/+/+/state"), 1);
    ASSERT_EQ(office->subscribe("kasix/+/till/+/online"), 1);
    ASSERT_NO_FATAL_FAILURE(startPos());

    std::map<std::string, std::pair<std::string, std::string>> sent;
    for (int i = 0; i < 4; ++i) {
        for (const auto &s : shops) {
            const std::string id = s.site + "-r" + std::to_string(i);
            sent[id] = {s.site, receipt(id)};
            ASSERT_EQ(pos->publish(requestMessage(s.site, "receipts", id, receipt(id))), 0);
        }
    }
    ASSERT_TRUE(answered(sent, 60000));
    auto got = answers();
    for (const auto &[id, r] : sent) {
        EXPECT_EQ(got[id]["status"], 200) << id << " " << got[id].dump();
        EXPECT_EQ(got[id]["body"]["request_id"], id);
    }
    for (const auto &s : shops) {
        EXPECT_EQ(receipts(s), 4) << s.site;
        const std::string paper = s.emu->paper();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(occurrences(paper, "Artikal " + s.site + "-r" + std::to_string(i) + "\n") +
                          occurrences(paper, "Artikal " + s.site + "-r" + std::to_string(i) + " "),
                      1u)
                << paper;
        }
        // Nothing of another shop on this paper.
        for (const auto &o : shops) {
            if (o.site != s.site) {
                EXPECT_EQ(occurrences(paper, "Artikal " + o.site + "-"), 0u);
            }
        }
    }

    // The broker gives a request again (here: the point of sale does): the
    // same answer, nothing printed.
    const size_t before = pos->receivedOn("kasix/shop1/answers/pos/shop1-r0").size();
    ASSERT_EQ(pos->publish(requestMessage("shop1", "receipts", "shop1-r0", receipt("shop1-r0"))),
              0);
    ASSERT_TRUE(pos->waitFor(
        [&](const auto &) {
            return pos->receivedOn("kasix/shop1/answers/pos/shop1-r0").size() > before;
        },
        10000));
    const auto again = pos->receivedOn("kasix/shop1/answers/pos/shop1-r0");
    EXPECT_EQ(json::parse(again.back().payload)["body"]["receipt_number"],
              json::parse(again.front().payload)["body"]["receipt_number"]);
    EXPECT_EQ(receipts(shops[0]), 4);

    // The head office: every receipt closed, once each by id, in order.
    ASSERT_TRUE(office->waitFor(
        [&](const auto &) {
            size_t closed = 0;
            for (const auto &m : office->receivedOn("kasix/+/+/events")) {
                closed += json::parse(m.payload)["type"] == "receipt-closed";
            }
            return closed >= sent.size();
        },
        20000));
    std::map<std::string, std::vector<int64_t>> seqs;
    std::set<std::string> closedIds;
    for (const auto &m : office->receivedOn("kasix/+/+/events")) {
        const json e = json::parse(m.payload);
        seqs[e["site"]].push_back(e["seq"]);
        if (e["type"] == "receipt-closed") {
            closedIds.insert(e["body"]["request_id"].get<std::string>());
            EXPECT_EQ(e["body"]["payments"][0]["way"], "cash");
            EXPECT_DOUBLE_EQ(e["body"]["total"].get<double>(), 25.0);
        }
    }
    EXPECT_EQ(closedIds.size(), sent.size());
    for (const auto &[site, list] : seqs) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << site;
    }

    // A newcomer gets each till's state and presence, retained.
    auto late = client("kasix-central", "late", true);
    ASSERT_EQ(late->connect(), 0);
    ASSERT_EQ(late->subscribe("kasix/+/+/state"), 1);
    ASSERT_EQ(late->subscribe("kasix/+/till/+/online"), 1);
    ASSERT_TRUE(late->waitFor(
        [&](const auto &) {
            return late->receivedOn("kasix/+/+/state").size() >= 3 &&
                   late->receivedOn("kasix/+/till/+/online").size() >= 3;
        },
        10000));
    for (const auto &m : late->receivedOn("kasix/+/till/+/online")) {
        EXPECT_TRUE(m.retain);
        EXPECT_EQ(json::parse(m.payload)["online"], true);
    }

    // What the service sent and took is what the AsyncAPI document says.
    const Documents docs;
    const json &doc = docs.asyncapi;
    EXPECT_EQ(doc["asyncapi"].get<std::string>().substr(0, 2), "2.");
    const broker::Names placeholders{"{prefix}", "{site}", "{till}"};
    std::set<std::string> channels;
    for (auto &[name, c] : doc["channels"].items()) {
        channels.insert(name);
    }
    EXPECT_EQ(channels, (std::set<std::string>{
                            broker::requestsTopic(placeholders, "{printer}"),
                            broker::answersPrefix(placeholders) + "{answer}",
                            broker::stateTopic(placeholders, "{printer}"),
                            broker::eventsTopic(placeholders, "{printer}"),
                            broker::onlineTopic(placeholders),
                        }));
    const std::vector<std::pair<std::string, std::vector<MqttMessage>>> seen = {
        {broker::answersPrefix(placeholders) + "{answer}", pos->receivedOn("kasix/+/answers/#")},
        {broker::stateTopic(placeholders, "{printer}"), late->receivedOn("kasix/+/+/state")},
        {broker::eventsTopic(placeholders, "{printer}"), office->receivedOn("kasix/+/+/events")},
        {broker::onlineTopic(placeholders), late->receivedOn("kasix/+/till/+/online")},
    };
    for (const auto &[channel, messages] : seen) {
        const json &op = doc["channels"][channel]["subscribe"];
        ASSERT_TRUE(op.is_object()) << channel << ": the service sends there";
        EXPECT_EQ(op["bindings"]["mqtt"]["qos"], 1);
        const json &msg =
            doc.at(json::json_pointer(op["message"]["$ref"].get<std::string>().substr(1)));
        ASSERT_FALSE(messages.empty()) << channel;
        for (const auto &m : messages) {
            EXPECT_EQ(m.retain, op["bindings"]["mqtt"]["retain"].get<bool>()) << channel;
            EXPECT_EQ(violation(msg["payload"], json::parse(m.payload), docs, doc), "")
                << channel << ": " << m.payload;
            for (const auto &h :
                 msg.value("headers", json::object()).value("required", json::array())) {
                EXPECT_NE(m.userProperty(h.get<std::string>()), nullptr) << channel << " " << h;
            }
        }
    }
    // The request's properties the document requires are the ones the
    // service needs: without either, a request is refused and not printed.
    const json &req = doc["components"]["messages"]["Request"];
    EXPECT_EQ(req["headers"]["required"], json::parse(R"(["operation","request-id"])"));
    EXPECT_TRUE(
        doc["channels"][broker::requestsTopic(placeholders, "{printer}")]["publish"].is_object());
    for (const std::string drop : {"operation", "request-id"}) {
        MqttMessage m = requestMessage("shop2", "receipts", "no-" + drop, receipt("no-" + drop));
        m.user.erase(std::remove_if(m.user.begin(), m.user.end(),
                                    [&](const auto &p) { return p.first == drop; }),
                     m.user.end());
        ASSERT_EQ(pos->publish(m), 0);
        ASSERT_TRUE(pos->waitFor(
            [&](const auto &) {
                return !pos->receivedOn("kasix/shop2/answers/pos/no-" + drop).empty();
            },
            10000))
            << drop;
        const json a =
            json::parse(pos->receivedOn("kasix/shop2/answers/pos/no-" + drop)[0].payload);
        EXPECT_EQ(a["status"], 400) << a.dump();
    }
    EXPECT_EQ(receipts(shops[1]), 4);
}

TEST_F(BrokerTest, AReceiptPrintsOnceWhateverFailsOnTheWayAndEveryEventArrivesInOrder) {
    ASSERT_NO_FATAL_FAILURE(startBroker(2));
    Shop &one = addShop("shop1", true); // through the relay
    // shop2's line at a slow printer's speed, so that the service killed
    // below surely has requests taken and not yet printed.
    Shop &two = addShop("shop2", false, {"--pace", "4800"});
    // The head office, with a session the broker keeps while it is away.
    // Not a shared subscription: mosquitto 2.0.11 does not read those back
    // from its persistence after a restart, and drops what comes for them
    // before the subscriber is back.
    auto office = client("kasix-central", "office", false);
    ASSERT_EQ(office->connect(), 0);
    ASSERT_EQ(office->subscribe("kasix/+/+/events"), 1);
    ASSERT_NO_FATAL_FAILURE(startPos());

    std::map<std::string, std::pair<std::string, std::string>> sent;
    int n = 0;
    auto send = [&](int count) {
        for (int i = 0; i < count; ++i, ++n) {
            for (const char *site : {"shop1", "shop2"}) {
                const std::string id = std::string(site) + "-" + std::to_string(n);
                sent[id] = {site, receipt(id)};
                pos->publish(requestMessage(site, "receipts", id, receipt(id)), 2000);
            }
        }
    };

    send(3);
    // The link between shop1's service and the broker cut mid-stream.
    one.proxy->cut();
    send(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t links = occurrences(one.svc->log(), "broker: connected");
    one.proxy->restore();
    EXPECT_TRUE(linked(one, links)) << one.svc->log();

    // The broker stopped and started again while receipts are on their way.
    send(2);
    EXPECT_EQ(broker.stop(), 0) << broker.log();
    // Meanwhile the till works on through HTTP, its events in the outbox.
    auto http = two.svc->client();
    auto local =
        http->post("/printers/p1/receipts", receipt("shop2-local"),
                   {{"Idempotency-Key", "shop2-local"}, {"Content-Type", "application/json"}});
    EXPECT_EQ(local.status, 200) << local.body;
    ASSERT_TRUE(broker.start()) << broker.log();
    // The point of sale's client dials again by itself; what it sends
    // before is sent again below, under the same ids.
    send(2);

    // A service killed outright mid-stream (one of three printed, the rest
    // taken and waiting), and started again.
    const long printed = receipts(two);
    send(3);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (receipts(two) == printed && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    two.svc->kill9();
    send(2);
    ASSERT_TRUE(two.svc->start()) << two.svc->log();

    ASSERT_TRUE(answered(sent, 120000)) << one.svc->log() << two.svc->log();
    // What the killed service had taken came back from its journal.
    EXPECT_NE(two.svc->log().find("were not answered before the last stop"), std::string::npos)
        << two.svc->log();
    const auto got = answers();
    std::map<std::string, int> perSite;
    for (const auto &[id, r] : sent) {
        EXPECT_EQ(got.at(id)["status"], 200) << id << " " << got.at(id).dump();
        perSite[r.first]++;
    }
    // Each receipt on its till's paper once, and nothing else printed.
    for (Shop *s : {&one, &two}) {
        const std::string paper = s->emu->paper();
        for (const auto &[id, r] : sent) {
            if (r.first == s->site) {
                EXPECT_EQ(occurrences(paper, "Artikal " + id + "\n") +
                              occurrences(paper, "Artikal " + id + " "),
                          1u)
                    << id;
            }
        }
        EXPECT_EQ(receipts(*s), perSite[s->site] + (s == &two ? 1 : 0)) << s->site;
    }

    // Every event of both journals reached the head office: each receipt's
    // closing, the one made over HTTP too; by id once each, in order.
    std::set<std::string> want;
    for (const auto &[id, r] : sent) {
        want.insert(id);
    }
    want.insert("shop2-local");
    auto closed = [&] {
        std::set<std::string> ids;
        for (const auto &m : office->receivedOn("kasix/+/+/events")) {
            const json e = json::parse(m.payload);
            if (e["type"] == "receipt-closed") {
                ids.insert(e["body"]["request_id"].get<std::string>());
            }
        }
        return ids;
    };
    EXPECT_TRUE(office->waitFor([&](const auto &) { return closed() == want; }, 60000));
    EXPECT_EQ(closed(), want);
    std::map<std::string, std::vector<int64_t>> firstSeen;
    std::set<std::string> ids;
    for (const auto &m : office->receivedOn("kasix/+/+/events")) {
        const json e = json::parse(m.payload);
        if (ids.insert(e["id"].get<std::string>()).second) {
            firstSeen[e["site"]].push_back(e["seq"]);
        }
    }
    for (const auto &[site, seqs] : firstSeen) {
        EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << site;
        // No gap: every event of the journal came.
        EXPECT_EQ(seqs.back() - seqs.front() + 1, static_cast<int64_t>(seqs.size())) << site;
    }
}

TEST_F(BrokerTest, ExpiredRequestsAreAnsweredSoAndNeverPrinted) {
    ASSERT_NO_FATAL_FAILURE(startBroker(1));
    // A slow line: a receipt of ten lines keeps the printer a few seconds.
    Shop &s = addShop("shop1", false, {"--pace", "1200"});
    ASSERT_NO_FATAL_FAILURE(startPos());
    ASSERT_EQ(pos->publish(requestMessage("shop1", "receipts", "long", receipt("long", 10))), 0);
    // These wait behind it, past their expiry; one in its body, one as the
    // message's property.
    MqttMessage byBody =
        requestMessage("shop1", "receipts", "late-body",
                       json({{"lines", json::parse(receipt("late-body"))["lines"]},
                             {"expires_at", broker::formatTime(broker::nowMs() + 500)}})
                           .dump());
    ASSERT_EQ(pos->publish(byBody), 0);
    MqttMessage byExpiry =
        requestMessage("shop1", "receipts", "late-expiry", receipt("late-expiry"));
    byExpiry.expiry = 1;
    ASSERT_EQ(pos->publish(byExpiry), 0);
    MqttMessage past = requestMessage("shop1", "receipts", "past",
                                      json({{"lines", json::parse(receipt("past"))["lines"]},
                                            {"expires_at", "2020-01-01T00:00:00Z"}})
                                          .dump());
    ASSERT_EQ(pos->publish(past), 0);
    MqttMessage inTime = requestMessage("shop1", "receipts", "in-time", receipt("in-time"));
    inTime.expiry = 600;
    ASSERT_EQ(pos->publish(inTime), 0);
    ASSERT_TRUE(pos->waitFor([&](const auto &) { return answers().size() == 5; }, 60000))
        << s.svc->log();
    const auto got = answers();
    EXPECT_EQ(got.at("long")["status"], 200);
    EXPECT_EQ(got.at("in-time")["status"], 200);
    for (const char *id : {"late-body", "late-expiry", "past"}) {
        EXPECT_EQ(got.at(id)["status"], 410) << id << " " << got.at(id).dump();
        EXPECT_EQ(got.at(id)["body"]["type"], "urn:kasix-service:expired") << id;
        EXPECT_EQ(occurrences(s.emu->paper(), "Artikal " + std::string(id)), 0u) << id;
    }
    EXPECT_EQ(receipts(s), 2);

    // One that expires at the broker while the service is away never comes.
    ASSERT_EQ(s.svc->stop(), 0);
    MqttMessage away = requestMessage("shop1", "receipts", "away", receipt("away"));
    away.expiry = 1;
    ASSERT_EQ(pos->publish(away), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(s.svc->start());
    ASSERT_TRUE(linked(s, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(answers().count("away"), 0u);
    EXPECT_EQ(occurrences(s.emu->paper(), "Artikal away"), 0u);
    EXPECT_EQ(receipts(s), 2);
}

TEST_F(BrokerTest, ASiteIsRefusedOnAnotherSitesTopics) {
    ASSERT_NO_FATAL_FAILURE(startBroker(2));
    Shop &one = addShop("shop1");
    ASSERT_NO_FATAL_FAILURE(startPos());
    auto intruder = client("shop2", "kasix-shop2-x", true);
    ASSERT_EQ(intruder->connect(), 0);
    // mosquitto grants a subscription whatever its access list says, and
    // delivers only what the list lets the client read: these bring shop2
    // nothing of shop1 (checked at the end).
    EXPECT_EQ(intruder->subscribe("kasix/shop2/+/requests"), 1);
    for (const char *f : {"kasix/shop1/+/requests", "kasix/shop1/p1/requests", "kasix/#",
                          "kasix/shop1/answers/#", "kasix/+/+/requests"}) {
        EXPECT_GE(intruder->subscribe(f), 0) << f;
    }
    // Writing into another site's space: refused by the broker.
    EXPECT_EQ(intruder->publish(requestMessage("shop1", "receipts", "x1", receipt("x1"))), 0x87);
    MqttMessage event;
    event.topic = "kasix/shop1/p1/events";
    event.payload = R"({"type":"receipt-closed"})";
    EXPECT_EQ(intruder->publish(event), 0x87);
    event.topic = "kasix/shop1/p1/state";
    EXPECT_EQ(intruder->publish(event), 0x87);
    event.topic = "kasix/shop1/answers/pos/x";
    EXPECT_EQ(intruder->publish(event), 0x87);
    // Its own space it may write.
    event.topic = "kasix/shop2/p1/events";
    EXPECT_LT(intruder->publish(event), 0x80);

    // The point of sale may write requests but not read them.
    ASSERT_GE(pos->subscribe("kasix/shop1/+/requests"), 0);
    // A request whose answer would go into another site's space: neither
    // run nor answered.
    MqttMessage m = requestMessage("shop1", "receipts", "x2", receipt("x2"));
    m.responseTopic = "kasix/shop2/answers/pos/x2";
    EXPECT_EQ(pos->publish(m), 0);
    // A request that is run, after it: the one before was passed over.
    ASSERT_EQ(pos->publish(requestMessage("shop1", "receipts", "ok", receipt("ok"))), 0);
    ASSERT_TRUE(pos->waitFor([&](const auto &) { return answers().count("ok") > 0; }, 20000));
    EXPECT_EQ(answers().count("x2"), 0u);
    EXPECT_EQ(receipts(one), 1);
    EXPECT_EQ(occurrences(one.emu->paper(), "Artikal x"), 0u);
    EXPECT_NE(one.svc->log().find("not under kasix/shop1/answers/"), std::string::npos);
    // Nothing of shop1 reached the intruder, nor its requests the point of
    // sale, though both subscribed.
    EXPECT_TRUE(intruder->receivedOn("kasix/shop1/#").empty());
    EXPECT_TRUE(pos->receivedOn("kasix/shop1/+/requests").empty());
    // Its own requests do reach it.
    ASSERT_EQ(pos->publish(requestMessage("shop2", "status", "s2", "")), 0);
    EXPECT_TRUE(intruder->waitFor(
        [&](const auto &) { return !intruder->receivedOn("kasix/shop2/p1/requests").empty(); },
        10000));
}

} // namespace
} // namespace service::test
