// The service's link to an MQTT 5 broker (the "broker" section of the
// configuration), for a point of sale that is not on the shop's network:
//
// - Requests arrive on <prefix>/<site>/<printer>/requests and run as the
//   same HTTP route would (the service's own handler), their request id the
//   Idempotency-Key. A request is kept in the printer's journal (committed)
//   before the broker is told it arrived; a request sent again under its id
//   is answered from there and nothing reaches the printer. Each printer's
//   requests from the broker run one after another, in the order they came.
//   The answer goes to the request's Response Topic with its Correlation
//   Data, and is kept until the broker took it.
// - Every event of a journal goes out on <prefix>/<site>/<printer>/events
//   from the journal's outbox, in order, and is marked sent when the broker
//   acknowledged it; after a crash or an outage the unsent ones go again.
// - The printers' states (retained) and the till's presence (retained, with
//   a last will that says offline).
// While the broker cannot be reached the service works on through HTTP; the
// outbox keeps at most broker.outbox_limit unsent events a printer (then the
// oldest go, printer states first, and an "events-dropped" event says so).
#pragma once

#include "broker/client.h"
#include "broker/protocol.h"
#include "config.h"
#include "events.h"
#include "http/server.h"
#include "journal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service {
class Api;
}

namespace service::broker {

// What the link needs of the service.
class Host {
public:
    virtual ~Host() = default;
    virtual std::vector<std::pair<std::string, Journal *>> journals() = 0;
    virtual nlohmann::json printerState(const std::string &printer) = 0;
    // As Api::handle.
    virtual void handle(http::Request req, http::Reply reply, std::optional<TimeMs> notAfter) = 0;
    virtual void listen(EventHub::Listener l) = 0;
    virtual void log(const std::string &line) = 0;
};
std::unique_ptr<Host> apiHost(Api &api);

// The client's settings from the configuration (the password resolved).
ClientSettings clientSettings(const BrokerConfig &b);

class Link {
public:
    // The events a printer has in flight to the broker at once.
    static constexpr int kWindow = 16;

    // Takes the printers' journals as outboxes (keepOutbox) and what the
    // journals hold of requests from the broker not yet answered or
    // delivered.
    Link(const Config &config, Host &host, std::unique_ptr<Client> client);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    void start();
    // Says offline, ends the connection; requests still running finish on
    // the printer and are answered after the next start.
    void stop();

    // For the client's events (public for tests with a client of their own).
    void arrived(const Message &m);

private:
    struct Lane {
        std::string printer;
        Journal *journal = nullptr;
        std::deque<LinkRequest> pending; // mutex_
        bool running = false;            // mutex_
        TimeMs notBefore = 0;            // mutex_: a full queue is tried again later
        int64_t cursor = 0;              // the link's thread: the last event handed on
        std::atomic<int> inFlight{0};
        std::atomic<bool> stateDue{true};
        // An event the broker did not take: the outbox is gone through again
        // from its first unsent event, so that none is passed over.
        std::atomic<bool> rewind{false};
        // An event nobody subscribed to: the outbox waits until then, with a
        // pause that doubles up to 30 s.
        std::atomic<TimeMs> pausedUntil{0};
        std::atomic<int> pauseMs{0};
    };
    // What the service's event listener reaches: nothing once the link is gone.
    struct Listening {
        std::mutex mutex;
        Link *link = nullptr;
    };

    void loop();
    void wake();
    void heard(const std::string &printer, const JournalEvent &e);
    void connected();
    void run(Lane &lane, const LinkRequest &r);
    void replied(Lane &lane, const LinkRequest &r, const http::Response &resp);
    // Publishes an answer; `keep`: marked delivered in the journal on the ack.
    void answer(Lane *keep, const std::string &id, const std::string &topic,
                const std::string &correlation, int status, const nlohmann::json &body);
    void drain(Lane &lane, uint64_t generation);
    Lane *lane(const std::string &printer);

    Config config_;
    Names names_;
    Host &host_;
    std::unique_ptr<Client> client_;
    std::set<std::string> printers_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::mutex mutex_; // the lanes' requests
    std::mutex wakeMutex_;
    std::condition_variable cv_;
    bool woken_ = false;    // wakeMutex_
    bool stopping_ = false; // wakeMutex_
    std::atomic<bool> online_{false};
    std::atomic<bool> justConnected_{false};
    std::atomic<uint64_t> generation_{0};
    std::shared_ptr<Listening> listening_ = std::make_shared<Listening>();
    std::thread thread_;
};

} // namespace service::broker
