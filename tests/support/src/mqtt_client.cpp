#include "support/mqtt_client.h"

#include <MQTTClient.h>

#include <cstring>

namespace test_support {

namespace {

MQTTClient handle(void *p) {
    return static_cast<MQTTClient>(p);
}

} // namespace

MqttClient::MqttClient(const std::string &uri, const std::string &clientId, Options options)
    : options_(std::move(options)) {
    MQTTClient c = nullptr;
    MQTTClient_createOptions co = MQTTClient_createOptions_initializer;
    co.MQTTVersion = MQTTVERSION_5;
    if (MQTTClient_createWithOptions(&c, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                     nullptr, &co) != MQTTCLIENT_SUCCESS) {
        error_ = "cannot make a client for " + uri;
        return;
    }
    client_ = c;
    MQTTClient_setCallbacks(
        c, this, nullptr,
        [](void *context, char *topic, int topicLen, MQTTClient_message *m) {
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
            MQTTClient_freeMessage(&m);
            MQTTClient_free(topic);
            return 1;
        },
        nullptr);
}

MqttClient::~MqttClient() {
    if (client_ != nullptr) {
        disconnect();
        MQTTClient c = handle(client_);
        MQTTClient_destroy(&c);
    }
}

bool MqttClient::connect() {
    if (client_ == nullptr) {
        return false;
    }
    MQTTClient_connectOptions o = MQTTClient_connectOptions_initializer5;
    o.keepAliveInterval = options_.keepAliveS;
    o.cleanstart = options_.cleanStart ? 1 : 0;
    o.connectTimeout = 10;
    if (!options_.username.empty()) {
        o.username = options_.username.c_str();
        o.password = options_.password.c_str();
    }
    MQTTClient_SSLOptions ssl = MQTTClient_SSLOptions_initializer;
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
    }
    MQTTResponse r = MQTTClient_connect5(handle(client_), &o, &props, nullptr);
    MQTTProperties_free(&props);
    const bool ok = r.reasonCode == MQTTREASONCODE_SUCCESS;
    if (!ok) {
        error_ = std::string("connect: ") + MQTTReasonCode_toString(r.reasonCode);
    }
    MQTTResponse_free(r);
    return ok;
}

void MqttClient::disconnect() {
    if (client_ != nullptr && MQTTClient_isConnected(handle(client_))) {
        MQTTClient_disconnect5(handle(client_), 1000, MQTTREASONCODE_SUCCESS, nullptr);
    }
}

bool MqttClient::publish(const std::string &topic, const std::string &payload, bool retain,
                         int qos) {
    if (client_ == nullptr) {
        return false;
    }
    MQTTClient_message m = MQTTClient_message_initializer;
    m.payload = const_cast<char *>(payload.data());
    m.payloadlen = static_cast<int>(payload.size());
    m.qos = qos;
    m.retained = retain ? 1 : 0;
    MQTTClient_deliveryToken token = 0;
    MQTTResponse r = MQTTClient_publishMessage5(handle(client_), topic.c_str(), &m, &token);
    const int rc = r.reasonCode;
    MQTTResponse_free(r);
    if (rc != MQTTREASONCODE_SUCCESS) {
        error_ =
            std::string("publish: ") + MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(rc));
        return false;
    }
    if (qos > 0 &&
        MQTTClient_waitForCompletion(handle(client_), token, 10000) != MQTTCLIENT_SUCCESS) {
        error_ = "publish: no acknowledgement";
        return false;
    }
    return true;
}

bool MqttClient::subscribe(const std::string &filter) {
    if (client_ == nullptr) {
        return false;
    }
    MQTTResponse r = MQTTClient_subscribe5(handle(client_), filter.c_str(), 1, nullptr, nullptr);
    const bool ok = r.reasonCode == MQTTREASONCODE_GRANTED_QOS_1;
    if (!ok) {
        error_ = std::string("subscribe: ") + MQTTReasonCode_toString(r.reasonCode);
    }
    MQTTResponse_free(r);
    return ok;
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
