// Messages as the services publish them (the topics and the JSON), for the
// central program's tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace central::test {

// Four levels, with the printer third. The site must match the one inside the message:
// program_test.cpp sends site s2 on an s1 topic and expects "wrong-place".
inline std::string eventsTopic(const std::string &site, const std::string &printer) {
    return "kasix/" + site + "/" + printer + "/events";
}
inline std::string stateTopic(const std::string &site, const std::string &printer) {
    return "kasix/" + site + "/" + printer + "/state";
}
// The fixed word "till" makes five levels, so a subscription to kasix/+/+/events or
// kasix/+/+/state cannot match it: each + stands for exactly one level.
inline std::string onlineTopic(const std::string &site, const std::string &till) {
    return "kasix/" + site + "/till/" + till + "/online";
}

// An event of the printer's journal "<journal>:<seq>". `body` is dumped as
// it is, so amounts written as text stay as they were.
inline std::string event(const std::string &journal, long seq, const std::string &site,
                         const std::string &till, const std::string &printer,
                         const std::string &type, const std::string &at, const std::string &body) {
    using nlohmann::json;
    // The texts go through dump(), so a quote in a journal name is escaped and the message stays
    // valid JSON. `body` must itself be complete JSON. Journal "j" with seq 5 gives the id "j:5".
    return "{\"id\":" + json(journal + ":" + std::to_string(seq)).dump() +
           ",\"seq\":" + std::to_string(seq) + ",\"site\":" + json(site).dump() +
           ",\"till\":" + json(till).dump() + ",\"printer\":" + json(printer).dump() +
           ",\"type\":" + json(type).dump() + ",\"at\":" + json(at).dump() + ",\"body\":" + body +
           "}";
}

// Number 5 with total "5.01" gives request_id "r5" and one cash payment of 5.01, so each such
// receipt has one payment. `total` goes in unquoted, and nothing is escaped.
inline std::string receiptBody(long number, const std::string &total,
                               const std::string &kind = "sale") {
    return "{\"request_id\":\"r" + std::to_string(number) +
           "\",\"receipt_number\":" + std::to_string(number) + ",\"kind\":\"" + kind +
           "\",\"total\":" + total +
           ",\"change\":0,\"payments\":[{\"way\":\"cash\",\"amount\":" + total + "}]}";
}

inline std::string zReportBody(long closure, const std::string &total) {
    return "{\"report\":\"z\",\"closure_number\":" + std::to_string(closure) +
           ",\"total\":" + total + "}";
}

// `reason` is put in twice without escaping, so it must hold no quote or backslash.
inline std::string stateBody(const std::string &reason, bool ready) {
    return "{\"reason\":\"" + reason + "\",\"sentence\":\"the printer says " + reason +
           "\",\"action\":\"\",\"ready\":" + (ready ? "true" : "false") + ",\"status_lines\":[]}";
}

inline std::string stateMessage(const std::string &site, const std::string &till,
                                const std::string &printer, const std::string &at,
                                const std::string &reason, bool ready) {
    return "{\"site\":\"" + site + "\",\"till\":\"" + till + "\",\"printer\":\"" + printer +
           "\",\"at\":\"" + at + "\",\"state\":" + stateBody(reason, ready) + "}";
}

inline std::string onlineMessage(const std::string &site, const std::string &till, bool online,
                                 const std::string &at) {
    // The std::string in front is needed: without it two char pointers would be added, which does
    // not compile.
    return std::string("{\"online\":") + (online ? "true" : "false") + ",\"site\":\"" + site +
           "\",\"till\":\"" + till + "\",\"at\":\"" + at + "\"}";
}

} // namespace central::test
