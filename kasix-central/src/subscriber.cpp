/*
 * Keeps an MQTT 5 session with the broker and hands its messages to the handler, across the
 * library's threads, the caller's and a retry thread. start() creates the client, registers the
 * callbacks, then starts the retry thread and the first attempt; each established connection leads
 * to subscribe(), and arriving messages go through deliver(). stopping_ and busy_ are atomics
 * shared by these threads, while connectFailed_ is guarded by mutex_ and asks the retry thread for
 * another attempt. On shutdown, stop() goes through pause() first and destroys the client only
 * when no message is held.
 */
#include "subscriber.h"

#include <MQTTAsync.h>

#include <cstring>

namespace central {

namespace {

MQTTAsync handle(void *p) {
    return static_cast<MQTTAsync>(p);
}

std::string failure(const MQTTAsync_failureData5 *response) {
    if (response == nullptr) {
        return "no answer";
    }
    return response->message != nullptr ? response->message
                                        : MQTTReasonCode_toString(response->reasonCode);
}

} // namespace

Subscriber::Subscriber(BrokerLink link, Handler handler, Log log, std::function<void()> subscribed)
    : link_(std::move(link)), handler_(std::move(handler)), log_(std::move(log)),
      subscribed_(std::move(subscribed)) {}

Subscriber::~Subscriber() {
    stop();
}

bool Subscriber::deliver(std::string_view topic, std::string_view payload) {
    // Set before stopping_ is read, while stop() sets stopping_ before it reads busy_: either this
    // thread sees the stop and holds the message, or stop() sees it busy and leaves the client
    // alone. Swapping the two steps would open a gap between them.
    busy_ = true;
    if (stopping_ || !handler_(topic, payload)) {
        // Returning would let the library acknowledge the message: it stays
        // here until the process ends (see subscriber.h).
        while (true) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    busy_ = false;
    return true;
}

void Subscriber::subscribe() {
    // The library takes arrays of char pointers, so these point into the strings of link_.topics,
    // which must stay unchanged during the call.
    std::vector<char *> topics;
    std::vector<int> qos;
    for (std::string &t : link_.topics) {
        topics.push_back(t.data());
        qos.push_back(1);
    }
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    opts.context = this;
    opts.onSuccess5 = [](void *context, MQTTAsync_successData5 *response) {
        auto *self = static_cast<Subscriber *>(context);
        // One reason code per topic: 0 to 2 the granted QoS, 0x80 and above
        // refused (0x87: not authorized).
        const int n = response != nullptr ? response->alt.sub.reasonCodeCount : 0;
        bool ok = true;
        for (int i = 0; i < n; ++i) {
            // The library fills the reasonCodes array only for several topics; a single topic's
            // code is in reasonCode itself. With codes 1, 1 and 0x87, the third topic is logged
            // and subscribed_ is not called, although the first two were granted.
            const MQTTReasonCodes code =
                n == 1 ? response->reasonCode : response->alt.sub.reasonCodes[i];
            if (code >= MQTTREASONCODE_UNSPECIFIED_ERROR) {
                self->log_("the broker refused the subscription to " + self->link_.topics[i] +
                           ": " + MQTTReasonCode_toString(code));
                ok = false;
            }
        }
        if (ok) {
            self->log_("subscribed");
            self->subscribed_();
        }
    };
    opts.onFailure5 = [](void *context, MQTTAsync_failureData5 *response) {
        static_cast<Subscriber *>(context)->log_("the subscription failed: " + failure(response));
    };
    const int rc = MQTTAsync_subscribeMany(handle(client_), static_cast<int>(topics.size()),
                                           topics.data(), qos.data(), &opts);
    if (rc != MQTTASYNC_SUCCESS) {
        log_(std::string("cannot subscribe: ") + MQTTAsync_strerror(rc));
    }
}

void Subscriber::connect() {
    MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer5;
    o.keepAliveInterval = link_.keepAliveS;
    // The broker keeps the session and what was not acknowledged.
    o.cleanstart = 0;
    o.automaticReconnect = 1;
    o.minRetryInterval = 1;
    // Back soon after a broker's restart: until this program has subscribed
    // again, shared subscriptions are not there (see BrokerConfig::shared).
    o.maxRetryInterval = 4;
    o.connectTimeout = 10;
    if (!link_.username.empty()) {
        o.username = link_.username.c_str();
        o.password = link_.password.empty() ? nullptr : link_.password.c_str();
    }
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (link_.uri.rfind("ssl://", 0) == 0) {
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1; // the certificate must name the host
        ssl.sslVersion = MQTT_SSL_VERSION_TLS_1_2;
        // An empty path becomes a null pointer, which the library reads as not set, rather than as
        // a file with an empty name.
        ssl.trustStore = link_.caFile.empty() ? nullptr : link_.caFile.c_str();
        ssl.keyStore = link_.certFile.empty() ? nullptr : link_.certFile.c_str();
        ssl.privateKey = link_.keyFile.empty() ? nullptr : link_.keyFile.c_str();
        o.ssl = &ssl;
    }
    MQTTProperties props = MQTTProperties_initializer;
    MQTTProperty expiry;
    expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
    // In MQTT 5 a session without an expiry interval ends with its connection, so cleanstart = 0
    // needs this to find anything on return. The default is 604800 seconds, seven days.
    expiry.value.integer4 = static_cast<unsigned int>(link_.sessionExpiryS);
    MQTTProperties_add(&props, &expiry);
    o.connectProperties = &props;
    o.context = this;
    o.onFailure5 = [](void *context, MQTTAsync_failureData5 *response) {
        auto *self = static_cast<Subscriber *>(context);
        self->log_("cannot connect to the broker: " + failure(response));
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->connectFailed_ = true;
        self->wake_.notify_all();
    };
    const int rc = MQTTAsync_connect(handle(client_), &o);
    MQTTProperties_free(&props);
    if (rc != MQTTASYNC_SUCCESS) {
        log_(std::string("cannot connect to the broker: ") + MQTTAsync_strerror(rc));
        std::lock_guard<std::mutex> lock(mutex_);
        connectFailed_ = true;
    }
}

// Makes the attempts that follow a failed one, waiting 500 ms, then 1, 2 and 4 seconds, and 4 from
// then on. Both waits also end on stopping_, so pause() does not have to sit out a delay.
void Subscriber::retryLoop() {
    std::chrono::milliseconds delay(500);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [this] { return stopping_ || connectFailed_; });
        if (stopping_) {
            return;
        }
        wake_.wait_for(lock, delay, [this] { return stopping_.load(); });
        if (stopping_) {
            return;
        }
        // Cleared before connect(), so that a failure reported during the new attempt is not wiped
        // out. The lock is released for the call because connect() locks mutex_ itself when the
        // attempt fails at once.
        connectFailed_ = false;
        delay = std::min(delay * 2, std::chrono::milliseconds(4000));
        lock.unlock();
        connect();
        lock.lock();
    }
}

bool Subscriber::start() {
    MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer5;
    MQTTAsync c = nullptr;
    // No file persistence: the only state worth keeping is the broker's
    // session (what was not acknowledged), and this client publishes nothing.
    int rc = MQTTAsync_createWithOptions(&c, link_.uri.c_str(), link_.clientId.c_str(),
                                         MQTTCLIENT_PERSISTENCE_NONE, nullptr, &co);
    if (rc != MQTTASYNC_SUCCESS) {
        log_(std::string("cannot make the MQTT client: ") + MQTTAsync_strerror(rc));
        return false;
    }
    client_ = c;
    MQTTAsync_setCallbacks(
        c, this,
        [](void *context, char *cause) {
            auto *self = static_cast<Subscriber *>(context);
            if (!self->stopping_) {
                self->log_(std::string("the link to the broker is lost") +
                           (cause != nullptr ? std::string(": ") + cause : std::string()) +
                           "; reconnecting");
            }
        },
        [](void *context, char *topic, int topicLen, MQTTAsync_message *m) {
            auto *self = static_cast<Subscriber *>(context);
            // A topicLen of 0 means that the topic holds no NUL byte and strlen gives its length;
            // otherwise the given length counts.
            const size_t n = topicLen > 0 ? static_cast<size_t>(topicLen) : std::strlen(topic);
            self->deliver(std::string_view(topic, n),
                          std::string_view(static_cast<const char *>(m->payload),
                                           static_cast<size_t>(m->payloadlen)));
            // Returning 1 makes this callback the owner of the message and its topic, so both are
            // freed here. deliver() gets views into these buffers, so freeing has to come after
            // it.
            MQTTAsync_freeMessage(&m);
            MQTTAsync_free(topic);
            return 1;
        },
        nullptr);
    // Runs for the first connection and for the library's own reconnections alike, so the topics
    // are subscribed again each time.
    MQTTAsync_setConnected(c, this, [](void *context, char *) {
        auto *self = static_cast<Subscriber *>(context);
        self->log_("connected to the broker as " + self->link_.clientId);
        self->subscribe();
    });
    retry_ = std::thread([this] { retryLoop(); });
    connect();
    return true;
}

void Subscriber::pause() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex so that the retry thread cannot miss the wake-up between testing
        // its condition and going to sleep.
        stopping_ = true;
        wake_.notify_all();
    }
    if (retry_.joinable()) {
        retry_.join();
    }
}

bool Subscriber::idle(std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Polls every 10 ms. A message held in deliver() keeps busy_ true for good, so the full wait
    // then passes and the result is false.
    while (busy_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !busy_;
}

bool Subscriber::stop() {
    if (client_ == nullptr) {
        return true;
    }
    pause();
    MQTTAsync c = handle(client_);
    MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
    d.timeout = 1000;
    MQTTAsync_disconnect(c, &d);
    // A held message means the library's thread is still inside the callback, so the client is
    // neither destroyed nor forgotten.
    if (busy_) {
        return false;
    }
    // Gives the disconnect at most about one second (100 times 10 ms) to finish before the client
    // is destroyed regardless.
    for (int i = 0; i < 100 && MQTTAsync_isConnected(c); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MQTTAsync_destroy(&c);
    // Makes a second call, such as the destructor's after an explicit stop(), return true at once.
    client_ = nullptr;
    return true;
}

} // namespace central
