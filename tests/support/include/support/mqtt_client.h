// An MQTT 5 client for tests and benchmarks (Eclipse Paho's asynchronous C
// client, each call waited for): publishes with QoS 1 and waits for the
// broker's acknowledgement; subscribes and takes the messages that arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class MqttClient {
public:
    struct Options {
        std::string username, password;
        std::string caFile; // for an ssl:// broker
        bool cleanStart = true;
        int keepAliveS = 30;
    };
    struct Received {
        std::string topic, payload;
        bool retained = false;
    };

    MqttClient(const std::string &uri, const std::string &clientId, Options options);
    MqttClient(const std::string &uri, const std::string &clientId)
        : MqttClient(uri, clientId, Options{}) {}
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // True once connected; false with error() otherwise.
    bool connect();
    void disconnect();
    // QoS 1 (or 0), waits for the acknowledgement; false with error().
    bool publish(const std::string &topic, const std::string &payload, bool retain = false,
                 int qos = 1);
    // True when the broker granted the subscription (QoS 1).
    bool subscribe(const std::string &filter);
    // The next message that arrived, waiting up to `wait`.
    std::optional<Received> next(std::chrono::milliseconds wait);
    const std::string &error() const { return error_; }

private:
    void *client_ = nullptr;
    Options options_;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Received> inbox_;
};

} // namespace test_support
