// One MQTT 5 message as the service's broker link sees it, whichever client
// library carries it: its topic and payload, and the properties the link
// reads and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace service::broker {

struct Message {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
    std::string responseTopic;
    std::string correlation;                               // bytes
    std::vector<std::pair<std::string, std::string>> user; // user properties, in order
    // Message Expiry Interval in seconds: as the broker hands it on, what is
    // left of it; on a message sent, the time it may wait.
    std::optional<uint32_t> expiry;

    const std::string *userProperty(const std::string &name) const {
        for (const auto &[k, v] : user) {
            if (k == name) {
                return &v;
            }
        }
        return nullptr;
    }
};

} // namespace service::broker
