/*
 * Turns the mosquitto MQTT 5 client into blocking calls for tests. The static callbacks run on the
 * library's network thread, store what arrives under mutex_ and notify cv_; the calling methods
 * wait on cv_ until their result is there or their time is out. Acknowledgements of publishes and
 * subscribes share one map keyed by message id, while incoming messages pile up in order of
 * arrival and are handed out as copies. connect() starts the network thread, so it has to come
 * before any call that waits for an answer.
 */
#include "support/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace test_support {
namespace {

struct Library {
    Library() { mosquitto_lib_init(); }
};

// The local static makes the global initialisation run once, even when clients are constructed on
// several threads at the same time.
void library() {
    static Library once;
}

} // namespace

const std::string *MqttMessage::userProperty(const std::string &name) const {
    // A name may occur more than once; the first pair wins. The pointer leads into this message
    // and is good only while the message and its list stay unchanged.
    for (const auto &[k, v] : user) {
        if (k == name) {
            return &v;
        }
    }
    return nullptr;
}

MqttClient::MqttClient(Settings s) : s_(std::move(s)) {
    library();
    // A null id asks the library to make one up, which it accepts only together with a clean
    // start. The last argument comes back to each callback as `obj`.
    m_ = mosquitto_new(s_.clientId.empty() ? nullptr : s_.clientId.c_str(), s_.cleanStart, this);
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Each small packet at once, as a point of sale that waits for its answer
    // would send it (Nagle's algorithm would hold it for the last ACK).
    mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
    if (!s_.caFile.empty()) {
        mosquitto_tls_set(m_, s_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (!s_.username.empty()) {
        mosquitto_username_pw_set(m_, s_.username.c_str(), s_.password.c_str());
    }
    // A lost connection is tried again after 1 second, then after 2 at most, so a client is soon
    // back after a broker restart.
    mosquitto_reconnect_delay_set(m_, 1, 2, false);
    mosquitto_connect_v5_callback_set(m_, &MqttClient::onConnect);
    mosquitto_message_v5_callback_set(m_, &MqttClient::onMessage);
    mosquitto_publish_v5_callback_set(m_, &MqttClient::onPublish);
    mosquitto_subscribe_v5_callback_set(m_, &MqttClient::onSubscribe);
}

MqttClient::~MqttClient() {
    // The network thread has to end before the handle and the members go, because its callbacks
    // use both.
    disconnect();
    mosquitto_destroy(m_);
}

int MqttClient::connect(int waitMs) {
    mosquitto_property *props = nullptr;
    if (s_.sessionExpiryS > 0) {
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     static_cast<uint32_t>(s_.sessionExpiryS));
    }
    // Keep-alive is 5 seconds. Success here does not mean that the broker accepted the client: its
    // verdict comes later, through onConnect().
    const int rc = mosquitto_connect_bind_v5(m_, s_.host.c_str(), s_.port, 5, nullptr, props);
    mosquitto_property_free_all(&props);
    // The thread is started even when the call above failed, and a repeated connect() uses the one
    // already running.
    if (!started_) {
        mosquitto_loop_start(m_);
        started_ = true;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        return -1;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A refusal ends the wait too: its reason code is above zero, such as 135 for "not
    // authorized", and is returned as it is. After a timeout the value is still below zero.
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return connectRc_ >= 0; });
    return connectRc_;
}

void MqttClient::disconnect() {
    if (started_) {
        // The order matters: without force, mosquitto_loop_stop() joins the thread, and the thread
        // ends only once a disconnect was asked for.
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        started_ = false;
    }
}

bool MqttClient::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

int MqttClient::subscribe(const std::string &filter, int waitMs) {
    int mid = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mosquitto_subscribe_v5(m_, &mid, filter.c_str(), 1, 0, nullptr) != MOSQ_ERR_SUCCESS) {
            return -1;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return acks_.count(mid) > 0; });
    if (!acks_.count(mid)) {
        return -1;
    }
    // The broker's code for the filter: below 0x80 it is the granted QoS, from 0x80 on a refusal.
    // A granted filter is kept so that onConnect() can subscribe to it again after a reconnect.
    const int rc = acks_[mid];
    if (rc < 0x80) {
        filters_.push_back(filter);
    }
    return rc;
}

// Sends at QoS 1 and waits for the broker's acknowledgement. The result is its reason code, or -1
// when the library did not take the message or no answer came in time; in the latter case the
// message may still be delivered later.
int MqttClient::publish(const MqttMessage &m, int waitMs) {
    mosquitto_property *props = nullptr;
    if (!m.responseTopic.empty()) {
        mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, m.responseTopic.c_str());
    }
    if (!m.correlation.empty()) {
        // MQTT gives binary data a 16-bit length, so a correlation may have up to 65535 bytes.
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, m.correlation.data(),
                                      static_cast<uint16_t>(m.correlation.size()));
    }
    for (const auto &[k, v] : m.user) {
        mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, k.c_str(), v.c_str());
    }
    if (m.expiry) {
        mosquitto_property_add_int32(&props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, *m.expiry);
    }
    int mid = 0;
    int rc = 0;
    {
        // The acknowledgement can come before the mid is known here.
        std::lock_guard<std::mutex> lock(mutex_);
        rc = mosquitto_publish_v5(m_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                  m.payload.data(), 1, m.retain, props);
    }
    // The list belongs to this method whether or not the publish worked, so it is freed before the
    // result is looked at.
    mosquitto_property_free_all(&props);
    if (rc != MOSQ_ERR_SUCCESS) {
        return -1;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return acks_.count(mid) > 0; });
    return acks_.count(mid) ? acks_[mid] : -1;
}

std::vector<MqttMessage> MqttClient::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<MqttMessage> MqttClient::receivedOn(const std::string &filter) const {
    std::vector<MqttMessage> out;
    // Works on a copy, so the matching runs without the lock. The library's matcher knows the
    // wildcards: "a/+/c" takes "a/b/c".
    for (auto &m : received()) {
        bool match = false;
        mosquitto_topic_matches_sub(filter.c_str(), m.topic.c_str(), &match);
        if (match) {
            out.push_back(m);
        }
    }
    return out;
}

bool MqttClient::waitFor(const std::function<bool(const std::vector<MqttMessage> &)> &done,
                         int waitMs) {
    // `done` may ask this client again: it runs without the lock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
        // Asked before the clock is looked at, so a wait of 0 ms still tests the present state
        // once.
        if (done(received())) {
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // A message that came after the copy above is already counted in `seen` and would not end
        // the wait below. The limit of 100 ms per wait gets `done` asked again soon in that case.
        const size_t seen = received_.size();
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        cv_.wait_until(
            lock,
            std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
            [&] { return received_.size() != seen; });
    }
}

void MqttClient::onConnect(mosquitto *m, void *obj, int rc, int, const mosquitto_property *) {
    auto *self = static_cast<MqttClient *>(obj);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->connectRc_ = rc;
    self->connected_ = rc == 0;
    // Runs after each reconnect as well, when the broker may have forgotten the subscriptions.
    // Nobody waits for these answers, so no message id is asked for.
    if (rc == 0) {
        for (const auto &f : self->filters_) {
            mosquitto_subscribe_v5(m, nullptr, f.c_str(), 1, 0, nullptr);
        }
    }
    self->cv_.notify_all();
}

void MqttClient::onMessage(mosquitto *, void *obj, const mosquitto_message *msg,
                           const mosquitto_property *props) {
    auto *self = static_cast<MqttClient *>(obj);
    MqttMessage out;
    out.topic = msg->topic;
    // Copied by length, since a payload may contain zero bytes. The library frees the message
    // after the callback, so nothing may keep pointing into it.
    out.payload.assign(static_cast<const char *>(msg->payload),
                       static_cast<size_t>(msg->payloadlen));
    out.retain = msg->retain;
    char *text = nullptr;
    // The read functions hand out allocated copies, which the caller has to free.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &text, false)) {
        out.responseTopic = text;
        free(text);
    }
    void *bin = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &bin, &len, false)) {
        out.correlation.assign(static_cast<const char *>(bin), len);
        free(bin);
    }
    uint32_t expiry = 0;
    if (mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false)) {
        out.expiry = expiry;
    }
    char *k = nullptr, *v = nullptr;
    // Each further call starts at the pair found last and skips it (the final `true`); without the
    // skip the same pair would come back for ever. Order and repeated names are kept.
    for (const mosquitto_property *p =
             mosquitto_property_read_string_pair(props, MQTT_PROP_USER_PROPERTY, &k, &v, false);
         p != nullptr;
         p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &k, &v, true)) {
        out.user.emplace_back(k, v);
        free(k);
        free(v);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->received_.push_back(std::move(out));
    self->cv_.notify_all();
}

void MqttClient::onPublish(mosquitto *, void *obj, int mid, int reason,
                           const mosquitto_property *) {
    auto *self = static_cast<MqttClient *>(obj);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Publishes and subscribes draw their ids from one counter of the client, so both kinds of
    // answer fit in the same map.
    self->acks_[mid] = reason;
    self->cv_.notify_all();
}

void MqttClient::onSubscribe(mosquitto *, void *obj, int mid, int count, const int *granted,
                             const mosquitto_property *) {
    auto *self = static_cast<MqttClient *>(obj);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // subscribe() sends one filter per request, so the first code is the one for it.
    self->acks_[mid] = count > 0 ? granted[0] : -1;
    self->cv_.notify_all();
}

} // namespace test_support
