// The service's MQTT 5 client: one connection to the broker, dialled out and
// kept (a failed or lost connection is tried again after a growing pause), a
// persistent session, a last will, subscriptions made again on each
// connection. One backend per system, chosen by the build: client_paho.cpp
// (Eclipse Paho's asynchronous C client, Debian's libpaho-mqtt-dev) and
// client_none.cpp (a build without a client library, which refuses a
// configured broker).
#pragma once

#include "broker/message.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace service::broker {

struct ClientSettings {
    bool tls = true;
    std::string host; // a name, an IPv4 address or [IPv6]
    int port = 8883;
    std::string clientId;
    std::string username, password;
    std::string caFile, certificateFile, keyFile; // PEM; caFile empty: the system's
    int keepAliveS = 30;
    int sessionExpiryS = 7 * 24 * 3600;
    std::chrono::milliseconds reconnectMin{500}, reconnectMax{30000};
    std::vector<std::string> subscriptions; // QoS 1 each
    // The last will, made anew for each connection.
    std::function<Message()> will;
};

// A client that cannot be made (no client library in this build, settings
// the library refuses): the message says why.
class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Client {
public:
    struct Events {
        // The connection stands and the subscriptions are made; whether the
        // broker kept the session.
        std::function<void(bool sessionPresent)> connected;
        // The connection failed or was lost (a new try follows by itself).
        std::function<void(const std::string &why)> lost;
        // A message of a subscription. The broker is told it arrived (the
        // PUBACK of QoS 1) only once this returns: what must survive a
        // crash is kept before.
        std::function<void(const Message &)> arrived;
    };

    virtual ~Client() = default;
    // Dials; from then on the connection is kept until stop().
    virtual void start(Events events) = 0;
    // What the broker said of a message sent with QoS 1.
    enum class Delivery {
        Taken,        // acknowledged, and someone subscribes to it
        NoSubscriber, // acknowledged, but no subscription matched (0x10): nobody got it
        Refused,      // refused (a reason of 0x80 or more), or not sent after all
    };
    // Sends a message with QoS 1; `done` hears what became of it. False (and
    // `done` is not called) when there is no connection now.
    virtual bool publish(const Message &m, std::function<void(Delivery)> done) = 0;
    // Ends the connection cleanly (the last will is not sent) and stops
    // dialling; waits at most `wait` for what is being sent.
    virtual void stop(std::chrono::milliseconds wait) = 0;
};

// The pause before the next try to reach the broker: `min` doubled with
// each failed try, at most `max`, less up to a fifth at random (`random` in
// [0, 1)) so that many tills do not come back at the same instant.
std::chrono::milliseconds reconnectDelay(int failedTries, std::chrono::milliseconds min,
                                         std::chrono::milliseconds max, double random);

// Throws ClientError.
std::unique_ptr<Client> makeClient(const ClientSettings &settings);

} // namespace service::broker
