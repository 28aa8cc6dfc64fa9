// An MQTT 5 client for tests and benchmarks, on libmosquitto (a client
// library other than the service's): a point of sale that sends requests
// and waits for answers, a head office that follows events, a site that
// tries what its access list forbids. Reconnects by itself and makes its
// subscriptions again on each connection; everything it receives is kept in
// order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace test_support {

struct MqttMessage {
    std::string topic, payload;
    bool retain = false;
    std::string responseTopic, correlation;
    std::vector<std::pair<std::string, std::string>> user;
    std::optional<uint32_t> expiry;
    const std::string *userProperty(const std::string &name) const;
};

class MqttClient {
public:
    struct Settings {
        std::string host = "127.0.0.1";
        uint16_t port = 1883;
        std::string caFile; // set: TLS, the broker's name checked
        std::string username, password;
        std::string clientId;
        bool cleanStart = true;
        int sessionExpiryS = 0;
    };
    explicit MqttClient(Settings s);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Connects and starts the client's thread; the broker's reason code
    // (0: accepted), -1 when nothing answered within the wait.
    int connect(int waitMs = 5000);
    // The reason code of the SUBACK (0 or 1 granted, 0x80 and above refused),
    // -1 without one; a granted filter is subscribed again on reconnection.
    int subscribe(const std::string &filter, int waitMs = 5000);
    // QoS 1; the PUBACK's reason code (0 taken, 0x10 no subscriber, 0x87
    // not authorised...), -1 when none came within the wait.
    int publish(const MqttMessage &m, int waitMs = 5000);
    void disconnect();

    std::vector<MqttMessage> received() const;
    // The messages on topics that match `filter` (MQTT wildcards).
    std::vector<MqttMessage> receivedOn(const std::string &filter) const;
    // Waits until `done` holds for what was received; false after `waitMs`.
    bool waitFor(const std::function<bool(const std::vector<MqttMessage> &)> &done, int waitMs);
    bool connected() const;

private:
    static void onConnect(mosquitto *, void *, int, int, const mqtt5__property *);
    static void onMessage(mosquitto *, void *, const mosquitto_message *, const mqtt5__property *);
    static void onPublish(mosquitto *, void *, int, int, const mqtt5__property *);
    static void onSubscribe(mosquitto *, void *, int, int, const int *, const mqtt5__property *);

    Settings s_;
    mosquitto *m_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int connectRc_ = -1;
    bool connected_ = false;
    std::map<int, int> acks_; // mid -> reason
    std::vector<std::string> filters_;
    std::vector<MqttMessage> received_;
    bool started_ = false;
};

} // namespace test_support
