// The link to the broker: an MQTT 5 client on Eclipse Paho's asynchronous C
// library (Debian's libpaho-mqtt-dev), with a persistent session and the
// shared subscriptions, handing each message to a handler.
//
// Why Paho: a message must be acknowledged (PUBACK) only once it is
// committed in the database, so that a program killed midway loses nothing.
// Paho's MQTTAsync calls the message callback on its receiving thread and
// sends the PUBACK of a QoS 1 message only after the callback has returned
// true (it queues the message, and acknowledges it at once, only when the
// callback returns false or other messages wait before it). So the handler
// stores the message before it returns, never returns false, and a message
// that cannot be stored because the program stops is never returned from at
// all: the program ends with it unacknowledged and the broker sends it again.
// libmosquitto 2.0 sends the PUBACK before it calls its message callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace central {

struct BrokerLink {
    std::string uri; // tcp://host:port or ssl://host:port
    std::string clientId;
    std::string username, password;
    std::string caFile, certFile, keyFile;
    int keepAliveS = 30;
    int sessionExpiryS = 7 * 24 * 3600;
    std::vector<std::string> topics; // subscribed with QoS 1
};

class Subscriber {
public:
    // True when the message is in the database (acknowledge it); false when
    // it is not and never will be by this process (the program stops).
    using Handler = std::function<bool(std::string_view topic, std::string_view payload)>;
    using Log = std::function<void(const std::string &)>;

    // `subscribed` is called after each successful subscription (the first
    // connection and every reconnection).
    Subscriber(BrokerLink link, Handler handler, Log log, std::function<void()> subscribed);
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // Connects, and keeps connecting with back-off until the link stands;
    // the library reconnects a link that is lost. False when the client
    // cannot be made (a bad address).
    bool start();
    // Takes no more messages (one that arrives now stays unacknowledged)
    // and stops connecting.
    void pause();
    // True once no message is in the handler, or false after `wait`.
    bool idle(std::chrono::milliseconds wait) const;
    // Pauses and closes the link. False when a message is still held by the
    // handler: it stays unacknowledged, and the process must then end
    // without destroying the client (std::_Exit).
    bool stop();

private:
    // On the library's receiving thread: true once the message may be
    // acknowledged; never returns otherwise.
    bool deliver(std::string_view topic, std::string_view payload);
    void subscribe();
    void connect();
    void retryLoop();

    BrokerLink link_;
    Handler handler_;
    Log log_;
    std::function<void()> subscribed_;
    void *client_ = nullptr;
    std::atomic<bool> stopping_{false}, busy_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool connectFailed_ = false;
    std::thread retry_;
};

} // namespace central
