// The MQTT 5 client on Eclipse Paho's asynchronous C library (Debian's
// libpaho-mqtt-dev, libpaho-mqtt3as: with TLS through OpenSSL).
//
// Why this library: a request must be acknowledged to the broker only once
// it is in the journal. Paho's MQTTAsync calls the message-arrived callback
// of a QoS 1 message on its receiving thread and sends the PUBACK only after
// the callback returned (tried here: a client killed inside the callback gets
// the message again, flagged as a duplicate, after it reconnects). The
// callback keeps the request in the journal, committed to the disk, and
// returns 1. Returning 0 would not hold the PUBACK back: the library then
// acknowledges at once and keeps the message in its own memory for another
// try, so this client never returns 0. libmosquitto 2.0.11 sends the PUBACK
// before its message callback runs (a client killed inside it never gets the
// message again), which would lose a request to a crash at that instant.
//
// The library's own reconnection is not used: this client dials again itself
// after a pause that grows with each failed try (reconnectDelay), from the
// first connection on, and makes its subscriptions again each time.
#include "broker/client.h"

#include <MQTTAsync.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace service::broker {
namespace {

// Three kinds of thread meet here: the dialler starts the tries, the library's threads run the
// callbacks, and callers use publish() and stop(). A try goes through dial(), connect(),
// onConnected(), the subscription's answer and established(); a failure on that path ends in
// failed(), which sets dialAt_ and dialDue_ and wakes the dialler. mutex_ guards the dialling
// state, failedTries_, random_ and tlsError_. It is not recursive, so it is released before
// connect() and before the caller's events run. The static callbacks get the object back through
// their context pointer.
class PahoClient : public Client {
public:
    // Makes the library's handle without connecting. If this throws, the destructor does not run,
    // and there is no handle to destroy.
    explicit PahoClient(ClientSettings s) : s_(std::move(s)) {
        const std::string uri =
            (s_.tls ? "ssl://" : "tcp://") + s_.host + ":" + std::to_string(s_.port);
        MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer5;
        // With 0 the library rejects a message while disconnected instead of keeping it, so
        // publish() can report false and leave the message with its caller.
        co.sendWhileDisconnected = 0;
        // The journal is the store of what must survive a crash; the
        // library's own stays in memory.
        const int rc = MQTTAsync_createWithOptions(&handle_, uri.c_str(), s_.clientId.c_str(),
                                                   MQTTCLIENT_PERSISTENCE_NONE, nullptr, &co);
        if (rc != MQTTASYNC_SUCCESS) {
            throw ClientError("the MQTT client for " + uri +
                              " cannot be made: " + MQTTAsync_strerror(rc));
        }
        // The library accepts callbacks only while disconnected, so they are set before the first
        // dial. The last one, for completed deliveries, stays null because publish() hands over
        // its own callbacks with each message.
        MQTTAsync_setCallbacks(handle_, this, &PahoClient::onLost, &PahoClient::onMessage, nullptr);
    }

    // The dialler must have ended before the handle is destroyed, hence stop() first. After an
    // explicit stop() this second call returns at once.
    ~PahoClient() override {
        stop(std::chrono::milliseconds(0));
        MQTTAsync_destroy(&handle_);
    }

    void start(Events events) override {
        // Set before the thread exists and not changed afterwards, so the callbacks read it
        // without the lock. Call start() once: assigning over a thread that is still joinable ends
        // the program.
        events_ = std::move(events);
        dialer_ = std::thread([this] { dial(); });
    }

    bool publish(const Message &m, std::function<void(Delivery)> done) override {
        // connected_ turns true in established(), after the subscriptions are granted, so a
        // message offered between the connection and that answer is turned down too.
        if (!connected_) {
            return false;
        }
        MQTTAsync_message msg = MQTTAsync_message_initializer;
        // The message borrows the caller's bytes. The library copies topic, payload and properties
        // during MQTTAsync_sendMessage, so m has to live only until this method returns.
        msg.payload = const_cast<char *>(m.payload.data());
        msg.payloadlen = static_cast<int>(m.payload.size());
        msg.qos = m.qos;
        msg.retained = m.retain ? 1 : 0;
        MQTTProperties props = MQTTProperties_initializer;
        // MQTTProperties_add copies the bytes into props, so the borrowed pointers need not
        // outlive the call; the copies are released by MQTTProperties_free below.
        auto addText = [&props](enum MQTTPropertyCodes code, const std::string &v) {
            MQTTProperty p{};
            p.identifier = code;
            p.value.data.data = const_cast<char *>(v.data());
            p.value.data.len = static_cast<int>(v.size());
            MQTTProperties_add(&props, &p);
        };
        if (!m.correlation.empty()) {
            addText(MQTTPROPERTY_CODE_CORRELATION_DATA, m.correlation);
        }
        if (!m.responseTopic.empty()) {
            addText(MQTTPROPERTY_CODE_RESPONSE_TOPIC, m.responseTopic);
        }
        for (const auto &[k, v] : m.user) {
            MQTTProperty p{};
            p.identifier = MQTTPROPERTY_CODE_USER_PROPERTY;
            p.value.data.data = const_cast<char *>(k.data());
            p.value.data.len = static_cast<int>(k.size());
            p.value.value.data = const_cast<char *>(v.data());
            p.value.value.len = static_cast<int>(v.size());
            MQTTProperties_add(&props, &p);
        }
        // Without an expiry no property is added, and the message then does not expire at the
        // broker.
        if (m.expiry) {
            MQTTProperty p{};
            p.identifier = MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL;
            p.value.integer4 = *m.expiry;
            MQTTProperties_add(&props, &p);
        }
        msg.properties = props;
        // The answer comes later on a library thread, so the function lives on the heap. Whichever
        // of the two callbacks runs takes it into a unique_ptr, which frees it after the call.
        auto *pending = new std::function<void(Delivery)>(std::move(done));
        MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
        ro.context = pending;
        ro.onSuccess5 = [](void *ctx, MQTTAsync_successData5 *r) {
            std::unique_ptr<std::function<void(Delivery)>> f(
                static_cast<std::function<void(Delivery)> *>(ctx));
            // A PUBACK with a reason of 0x80 or more: refused (not authorised,
            // ...); 0x10: taken, but no subscription matched.
            const int reason = r == nullptr ? 0 : r->reasonCode;
            (*f)(reason >= MQTTREASONCODE_UNSPECIFIED_ERROR         ? Delivery::Refused
                 : reason == MQTTREASONCODE_NO_MATCHING_SUBSCRIBERS ? Delivery::NoSubscriber
                                                                    : Delivery::Taken);
        };
        // Reached when the library gives the message up, so the caller hears an outcome here as
        // well.
        ro.onFailure5 = [](void *ctx, MQTTAsync_failureData5 *) {
            std::unique_ptr<std::function<void(Delivery)>> f(
                static_cast<std::function<void(Delivery)> *>(ctx));
            (*f)(Delivery::Refused);
        };
        const int rc = MQTTAsync_sendMessage(handle_, m.topic.c_str(), &msg, &ro);
        MQTTProperties_free(&props);
        // The message was not accepted, so neither callback will run: the function is freed here,
        // and false tells the caller that `done` stays silent.
        if (rc != MQTTASYNC_SUCCESS) {
            delete pending;
            return false;
        }
        return true;
    }

    void stop(std::chrono::milliseconds wait) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            // Changed under the mutex, so the dialler cannot check its condition, miss the change
            // and then sleep through the notification.
            stopping_ = true;
        }
        cv_.notify_all();
        // Joined before the disconnect so that the dialler cannot open a new connection behind it.
        // The thread is not joinable when start() was not called.
        if (dialer_.joinable()) {
            dialer_.join();
        }
        if (MQTTAsync_isConnected(handle_)) {
            MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
            // Milliseconds the library may spend on messages still in flight before it
            // disconnects.
            d.timeout = static_cast<int>(wait.count());
            std::atomic<bool> gone{false};
            d.context = &gone;
            d.onSuccess5 = [](void *ctx, MQTTAsync_successData5 *) {
                static_cast<std::atomic<bool> *>(ctx)->store(true);
            };
            d.onFailure5 = [](void *ctx, MQTTAsync_failureData5 *) {
                static_cast<std::atomic<bool> *>(ctx)->store(true);
            };
            if (MQTTAsync_disconnect(handle_, &d) == MQTTASYNC_SUCCESS) {
                const auto until =
                    std::chrono::steady_clock::now() + wait + std::chrono::milliseconds(1000);
                while (!gone && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        connected_ = false;
    }

private:
    // The dialler: a try whenever one is due, until stop().
    void dial() {
        // The lock is held except while waiting and during connect(). Each wake-up goes back to
        // the top of the loop, so stop(), a spurious wake-up or a changed dialAt_ is handled by
        // the same checks.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!dialDue_) {
                cv_.wait(lock, [this] { return stopping_ || dialDue_; });
                continue;
            }
            if (std::chrono::steady_clock::now() < dialAt_) {
                cv_.wait_until(lock, dialAt_);
                continue;
            }
            // Cleared before the try, since connect() can fail at once and failed() then sets it
            // again; clearing it afterwards would lose that next try.
            dialDue_ = false;
            // connect() may call failed(), and the TLS error callback takes the mutex too: holding
            // it here would deadlock.
            lock.unlock();
            connect();
            lock.lock();
        }
    }

    // Starts one try and returns without waiting for its result, which arrives in onConnected() or
    // onConnectFailed(). An immediate refusal by the library goes to failed() directly.
    void connect() {
        MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer5;
        o.keepAliveInterval = s_.keepAliveS;
        // Asks the broker to resume the session under this client id. Together with the session
        // expiry below (604800 s, seven days, by default) it lets QoS 1 messages that came during
        // an outage be delivered after reconnecting.
        o.cleanstart = 0;
        o.connectTimeout = 10;
        o.automaticReconnect = 0;
        if (!s_.username.empty()) {
            o.username = s_.username.c_str();
        }
        if (!s_.password.empty()) {
            o.binarypwd.data = s_.password.data();
            o.binarypwd.len = static_cast<int>(s_.password.size());
        }
        MQTTProperties props = MQTTProperties_initializer;
        MQTTProperty expiry{};
        expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
        expiry.value.integer4 = static_cast<unsigned int>(s_.sessionExpiryS);
        MQTTProperties_add(&props, &expiry);
        o.connectProperties = &props;
        MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
        if (s_.will) {
            // Kept in a member because the options below point into its strings. It is replaced on
            // the next try.
            will_ = s_.will();
            will.topicName = will_.topic.c_str();
            will.payload.data = will_.payload.data();
            will.payload.len = static_cast<int>(will_.payload.size());
            will.retained = will_.retain ? 1 : 0;
            will.qos = 1;
            o.will = &will;
        }
        MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
        if (s_.tls) {
            ssl.enableServerCertAuth = 1;
            ssl.verify = 1; // the broker's name against its certificate
            ssl.sslVersion = MQTT_SSL_VERSION_TLS_1_2;
            // With no file given the library falls back to the system's certificates.
            if (!s_.caFile.empty()) {
                ssl.trustStore = s_.caFile.c_str();
            }
            if (!s_.certificateFile.empty()) {
                ssl.keyStore = s_.certificateFile.c_str();
                ssl.privateKey = s_.keyFile.c_str();
            }
            ssl.ssl_error_cb = [](const char *str, size_t len, void *ctx) {
                auto *self = static_cast<PahoClient *>(ctx);
                std::lock_guard<std::mutex> lock(self->mutex_);
                // Replaces earlier text. The line ends are cut because failed() puts this text in
                // parentheses at the end of its message.
                self->tlsError_.assign(str, len);
                while (!self->tlsError_.empty() &&
                       (self->tlsError_.back() == '\n' || self->tlsError_.back() == '\r')) {
                    self->tlsError_.pop_back();
                }
                return 0;
            };
            ssl.ssl_error_context = this;
            o.ssl = &ssl;
        }
        o.context = this;
        o.onSuccess5 = &PahoClient::onConnected;
        o.onFailure5 = &PahoClient::onConnectFailed;
        const int rc = MQTTAsync_connect(handle_, &o);
        MQTTProperties_free(&props);
        if (rc != MQTTASYNC_SUCCESS) {
            failed(std::string("cannot connect: ") + MQTTAsync_strerror(rc));
        }
    }

    // A try failed or the connection was lost: the next after a pause.
    void failed(const std::string &why) {
        connected_ = false;
        std::string tls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            std::uniform_real_distribution<double> jitter(0.0, 1.0);
            // The counter is passed before it grows: with a 500 ms minimum the first failure waits
            // 400 to 500 ms, the second 800 to 1000 ms.
            dialAt_ =
                std::chrono::steady_clock::now() +
                reconnectDelay(failedTries_++, s_.reconnectMin, s_.reconnectMax, jitter(random_));
            dialDue_ = true;
            // Taken out and emptied in one step, so a later failure without a TLS cause does not
            // repeat this text.
            tls.swap(tlsError_);
        }
        cv_.notify_all();
        // Called after the lock is released, so the handler may take its time without blocking the
        // dialler.
        if (events_.lost) {
            events_.lost(tls.empty() ? why : why + " (TLS: " + tls + ")");
        }
    }

    // The connection stands but is not yet announced: the subscriptions go out first, and
    // established() follows when they are granted, or at once if there are none.
    static void onConnected(void *ctx, MQTTAsync_successData5 *r) {
        auto *self = static_cast<PahoClient *>(ctx);
        const bool present = r != nullptr && r->alt.connect.sessionPresent != 0;
        std::vector<char *> filters;
        std::vector<int> qos;
        for (const auto &f : self->s_.subscriptions) {
            filters.push_back(const_cast<char *>(f.c_str()));
            qos.push_back(1);
        }
        if (filters.empty()) {
            self->established(present);
            return;
        }
        // Stored because the subscription's answer does not carry it and its callback receives
        // just the object.
        self->sessionPresent_ = present;
        MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
        ro.context = self;
        ro.onSuccess5 = [](void *c, MQTTAsync_successData5 *res) {
            auto *me = static_cast<PahoClient *>(c);
            // One reason code per filter (one filter: reasonCode alone): 0x80
            // and above is a refusal.
            bool refused = res == nullptr ? false : res->reasonCode >= 0x80;
            if (res != nullptr && res->alt.sub.reasonCodeCount > 1 &&
                res->alt.sub.reasonCodes != nullptr) {
                // One refused filter is enough to give up the connection: codes 0x01 and 0x87
                // count as refused, although the first filter was granted.
                for (int i = 0; i < res->alt.sub.reasonCodeCount; ++i) {
                    refused = refused || res->alt.sub.reasonCodes[i] >= 0x80;
                }
            }
            if (refused) {
                me->refuse("the broker refused the subscription to the requests topic "
                           "(its access list)");
                return;
            }
            me->established(me->sessionPresent_);
        };
        ro.onFailure5 = [](void *c, MQTTAsync_failureData5 *res) {
            auto *me = static_cast<PahoClient *>(c);
            me->refuse(std::string("the subscription failed: ") +
                       (res && res->message
                            ? res->message
                            : MQTTReasonCode_toString(res ? res->reasonCode
                                                          : MQTTREASONCODE_UNSPECIFIED_ERROR)));
        };
        const int rc = MQTTAsync_subscribeMany(self->handle_, static_cast<int>(filters.size()),
                                               filters.data(), qos.data(), &ro);
        if (rc != MQTTASYNC_SUCCESS) {
            self->refuse(std::string("cannot subscribe: ") + MQTTAsync_strerror(rc));
        }
    }

    void established(bool present) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reset here and not on the bare connection, so a broker that accepts the client but
            // refuses its subscriptions still meets growing pauses.
            failedTries_ = 0;
        }
        // Set before the event, so that a handler of `connected` can publish straight away.
        connected_ = true;
        if (events_.connected) {
            events_.connected(present);
        }
    }

    // Connected but unusable: dropped, and tried again later.
    void refuse(const std::string &why) {
        // No callbacks are set for this disconnect; failed() plans the next try without waiting
        // for its end.
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
        MQTTAsync_disconnect(handle_, &d);
        failed(why);
    }

    static void onConnectFailed(void *ctx, MQTTAsync_failureData5 *r) {
        auto *self = static_cast<PahoClient *>(ctx);
        std::string why = "cannot connect";
        // The most telling cause wins: the broker's MQTT reason code, then the library's message,
        // then its return code. Without any data the plain text stands.
        if (r != nullptr && r->reasonCode != MQTTREASONCODE_SUCCESS) {
            why += std::string(": ") + MQTTReasonCode_toString(r->reasonCode);
        } else if (r != nullptr && r->message != nullptr) {
            why += std::string(": ") + r->message;
        } else if (r != nullptr) {
            why += std::string(": ") + MQTTAsync_strerror(r->code);
        }
        self->failed(why);
    }

    static void onLost(void *ctx, char *cause) {
        static_cast<PahoClient *>(ctx)->failed(std::string("the connection was lost") +
                                               (cause ? std::string(": ") + cause : ""));
    }

    static int onMessage(void *ctx, char *topic, int topicLen, MQTTAsync_message *m) {
        auto *self = static_cast<PahoClient *>(ctx);
        Message msg;
        // A length above 0 is used as given, which keeps a topic with an embedded NUL whole; with
        // 0 the topic is read up to its terminating NUL.
        msg.topic =
            topicLen > 0 ? std::string(topic, static_cast<size_t>(topicLen)) : std::string(topic);
        msg.payload.assign(static_cast<const char *>(m->payload),
                           static_cast<size_t>(m->payloadlen));
        msg.qos = m->qos;
        msg.retain = m->retained != 0;
        for (int i = 0; i < m->properties.count; ++i) {
            const MQTTProperty &p = m->properties.array[i];
            // Copies by length, since these strings are not NUL-terminated and correlation data
            // may be binary.
            auto text = [](const MQTTLenString &s) {
                return std::string(s.data, static_cast<size_t>(s.len));
            };
            switch (p.identifier) {
            case MQTTPROPERTY_CODE_RESPONSE_TOPIC:
                msg.responseTopic = text(p.value.data);
                break;
            case MQTTPROPERTY_CODE_CORRELATION_DATA:
                msg.correlation = text(p.value.data);
                break;
            case MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL:
                msg.expiry = p.value.integer4;
                break;
            case MQTTPROPERTY_CODE_USER_PROPERTY:
                msg.user.emplace_back(text(p.value.data), text(p.value.value));
                break;
            default:
                break;
            }
        }
        // Returning 1 makes this callback the owner of both, so they are freed here. That is
        // possible before the event because msg holds copies of what it needs.
        MQTTAsync_freeMessage(&m);
        MQTTAsync_free(topic);
        if (self->events_.arrived) {
            self->events_.arrived(msg); // never throws (the link's own)
        }
        // Handled: the library acknowledges it now (see the top of the file).
        return 1;
    }

    ClientSettings s_;
    MQTTAsync handle_ = nullptr;
    Events events_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    // True from the beginning, with dialAt_ at the clock's epoch, so the first dial follows
    // start() without a pause.
    bool dialDue_ = true;
    std::chrono::steady_clock::time_point dialAt_{};
    int failedTries_ = 0;
    std::mt19937 random_{std::random_device{}()};
    std::string tlsError_;
    // Atomic because publish() reads it without the mutex while library threads change it.
    std::atomic<bool> connected_{false};
    std::atomic<bool> sessionPresent_{false};
    Message will_;
    std::thread dialer_;
};

} // namespace

// The settings are copied into the client, so the caller's object need not outlive this call.
std::unique_ptr<Client> makeClient(const ClientSettings &settings) {
    return std::make_unique<PahoClient>(settings);
}

} // namespace service::broker
