#include "support/mqtt_client.h"

#include <MQTTAsync.h>

#include <cstring>

namespace test_support {

namespace {

MQTTAsync handle(void *p) {
    return static_cast<MQTTAsync>(p);
}

// One call's outcome, waited for by the caller.
struct Call {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    int reason = 0;
    std::string message;

    void finish(bool success, int code, const char *text) {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        ok = success;
        reason = code;
        message = text != nullptr ? text : "";
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [this] { return done; }) && ok;
    }
    static void succeeded(void *c, MQTTAsync_successData5 *r) {
        static_cast<Call *>(c)->finish(true, r != nullptr ? r->reasonCode : 0, nullptr);
    }
    static void failed(void *c, MQTTAsync_failureData5 *r) {
        static_cast<Call *>(c)->finish(
            false, r != nullptr ? r->reasonCode : -1,
            r != nullptr && r->message != nullptr
                ? r->message
                : (r != nullptr ? MQTTReasonCode_toString(r->reasonCode) : "no answer"));
    }
    MQTTAsync_responseOptions options() {
        MQTTAsync_responseOptions o = MQTTAsync_responseOptions_initializer;
        o.onSuccess5 = &Call::succeeded;
        o.onFailure5 = &Call::failed;
        o.context = this;
        return o;
    }
};

constexpr std::chrono::seconds kCallLimit(15);

} // namespace

MqttClient::MqttClient(const std::string &uri, const std::string &clientId, Options options)
    : options_(std::move(options)) {
    MQTTAsync c = nullptr;
    MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer5;
    if (MQTTAsync_createWithOptions(&c, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                    nullptr, &co) != MQTTASYNC_SUCCESS) {
        error_ = "cannot make a client for " + uri;
        return;
    }
    client_ = c;
    MQTTAsync_setCallbacks(
        c, this, nullptr,
        [](void *context, char *topic, int topicLen, MQTTAsync_message *m) {
            auto *self = static_cast<MqttClient *>(context);
            Received r;
            r.topic.assign(topic,
                           topicLen > 0 ? static_cast<size_t>(topicLen) : std::strlen(topic));
            r.payload.assign(static_cast<const char *>(m->payload),
                             static_cast<size_t>(m->payloadlen));
            r.retained = m->retained != 0;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->inbox_.push_back(std::move(r));
            }
            self->arrived_.notify_all();
            MQTTAsync_freeMessage(&m);
            MQTTAsync_free(topic);
            return 1;
        },
        nullptr);
}

MqttClient::~MqttClient() {
    if (client_ != nullptr) {
        disconnect();
        MQTTAsync c = handle(client_);
        MQTTAsync_destroy(&c);
    }
}

bool MqttClient::connect() {
    if (client_ == nullptr) {
        return false;
    }
    Call call;
    MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer5;
    o.keepAliveInterval = options_.keepAliveS;
    o.cleanstart = options_.cleanStart ? 1 : 0;
    o.connectTimeout = 10;
    if (!options_.username.empty()) {
        o.username = options_.username.c_str();
        o.password = options_.password.c_str();
    }
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (!options_.caFile.empty()) {
        ssl.trustStore = options_.caFile.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        o.ssl = &ssl;
    }
    MQTTProperties props = MQTTProperties_initializer;
    if (!options_.cleanStart) {
        MQTTProperty expiry;
        expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
        expiry.value.integer4 = 3600;
        MQTTProperties_add(&props, &expiry);
        o.connectProperties = &props;
    }
    o.onSuccess5 = &Call::succeeded;
    o.onFailure5 = &Call::failed;
    o.context = &call;
    const int rc = MQTTAsync_connect(handle(client_), &o);
    MQTTProperties_free(&props);
    if (rc != MQTTASYNC_SUCCESS || !call.wait(kCallLimit)) {
        error_ = "connect: " +
                 (rc != MQTTASYNC_SUCCESS ? std::string(MQTTAsync_strerror(rc)) : call.message);
        return false;
    }
    return true;
}

void MqttClient::disconnect() {
    if (client_ != nullptr && MQTTAsync_isConnected(handle(client_))) {
        Call call;
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
        d.timeout = 1000;
        d.onSuccess5 = &Call::succeeded;
        d.onFailure5 = &Call::failed;
        d.context = &call;
        if (MQTTAsync_disconnect(handle(client_), &d) == MQTTASYNC_SUCCESS) {
            call.wait(std::chrono::seconds(2));
        }
    }
}

bool MqttClient::publish(const std::string &topic, const std::string &payload, bool retain,
                         int qos) {
    if (client_ == nullptr) {
        return false;
    }
    Call call;
    MQTTAsync_responseOptions o = call.options();
    MQTTAsync_message m = MQTTAsync_message_initializer;
    m.payload = const_cast<char *>(payload.data());
    m.payloadlen = static_cast<int>(payload.size());
    m.qos = qos;
    m.retained = retain ? 1 : 0;
    const int rc = MQTTAsync_sendMessage(handle(client_), topic.c_str(), &m, &o);
    if (rc != MQTTASYNC_SUCCESS) {
        error_ = std::string("publish: ") + MQTTAsync_strerror(rc);
        return false;
    }
    if (!call.wait(kCallLimit) || call.reason >= MQTTREASONCODE_UNSPECIFIED_ERROR) {
        error_ = "publish: " +
                 (call.done ? call.message + " " +
                                  MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(call.reason))
                            : std::string("no acknowledgement"));
        return false;
    }
    return true;
}

bool MqttClient::subscribe(const std::string &filter) {
    if (client_ == nullptr) {
        return false;
    }
    Call call;
    MQTTAsync_responseOptions o = call.options();
    const int rc = MQTTAsync_subscribe(handle(client_), filter.c_str(), 1, &o);
    if (rc != MQTTASYNC_SUCCESS || !call.wait(kCallLimit) ||
        call.reason != MQTTREASONCODE_GRANTED_QOS_1) {
        error_ = "subscribe: " +
                 (rc != MQTTASYNC_SUCCESS
                      ? std::string(MQTTAsync_strerror(rc))
                      : MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(call.reason)));
        return false;
    }
    return true;
}

std::optional<MqttClient::Received> MqttClient::next(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, wait, [this] { return !inbox_.empty(); })) {
        return std::nullopt;
    }
    Received r = std::move(inbox_.front());
    inbox_.pop_front();
    return r;
}

} // namespace test_support
