/*
 * Joins a broker client to the service's request handler and the printers' journals. An incoming
 * request is written to its printer's journal, queued on that printer's lane and handed to the
 * host by the thread in loop(); the reply is journaled before it is published, so an answer cut
 * off by an outage can be sent again from the journal. The same thread publishes printer states
 * and unsent journal events, while delivery callbacks mark what was taken and wake it for more.
 * Callbacks, replies and the thread share the lanes, partly under mutex_ and partly through
 * atomics. start() is called once after construction, and stop() is final.
 */
#include "broker/link.h"

#include "api.h"
#include "ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace service::broker {
namespace {

using nlohmann::json;

// Forwards each call to the Api, so that Link depends on Host alone. It holds a reference, so the
// Api must outlive it.
class ApiHost : public Host {
public:
    explicit ApiHost(Api &api) : api_(api) {}
    std::vector<std::pair<std::string, Journal *>> journals() override { return api_.journals(); }
    json printerState(const std::string &printer) override { return api_.printerState(printer); }
    void handle(http::Request req, http::Reply reply, std::optional<TimeMs> notAfter) override {
        api_.handle(std::move(req), std::move(reply), notAfter);
    }
    void listen(EventHub::Listener l) override { api_.events().listen(std::move(l)); }
    void log(const std::string &line) override { api_.log(line); }

private:
    Api &api_;
};

// Parses without throwing: text that is not JSON becomes a JSON string. So {"a":1} gives an
// object, while plain busy gives "busy", and callers must check is_object() before looking up
// keys.
json parsedOr(const std::string &text) {
    json v = json::parse(text, nullptr, false);
    return v.is_discarded() ? json(text) : v;
}

} // namespace

// The result refers to the given Api, and Link in turn keeps only a reference to the Host, so the
// caller owns both and must keep them alive longer than the link.
std::unique_ptr<Host> apiHost(Api &api) {
    return std::make_unique<ApiHost>(api);
}

ClientSettings clientSettings(const BrokerConfig &b) {
    ClientSettings s;
    s.tls = b.tls;
    s.host = b.host;
    s.port = b.port;
    // The same site and till give the same id on each start, which is how an MQTT broker finds the
    // session again. Site s1 and till t2 give kasix-s1-t2.
    s.clientId = "kasix-" + b.site + "-" + b.till;
    s.username = b.username;
    s.password = b.password;
    s.caFile = b.caFile;
    s.certificateFile = b.certificateFile;
    s.keyFile = b.keyFile;
    s.keepAliveS = b.keepAliveS;
    s.sessionExpiryS = b.sessionExpiryS;
    s.reconnectMin = std::chrono::milliseconds(b.reconnectMinMs);
    s.reconnectMax = std::chrono::milliseconds(b.reconnectMaxMs);
    const Names n{b.prefix, b.site, b.till};
    s.subscriptions = {requestsFilter(n)};
    // Said when the link is lost without a goodbye; "at" is when the link
    // that leaves it connected.
    s.will = [n] { return onlineMessage(n, false, nowMs()); };
    return s;
}

// Builds one lane per journal. The set of lanes does not change afterwards, so other threads may
// walk lanes_ without a lock, and the unique_ptr keeps each lane at a fixed address for callbacks
// that hold a pointer to it.
Link::Link(const Config &config, Host &host, std::unique_ptr<Client> client)
    : config_(config), names_{config.broker.prefix, config.broker.site, config.broker.till},
      host_(host), client_(std::move(client)) {
    for (const auto &[id, journal] : host_.journals()) {
        auto l = std::make_unique<Lane>();
        l->printer = id;
        l->journal = journal;
        journal->keepOutbox(config_.broker.outboxLimit);
        for (LinkRequest &r : journal->openLinkRequests()) {
            // Rows already answered but not yet delivered must not run again; connected()
            // publishes those.
            if (r.state == "pending") {
                l->pending.push_back(std::move(r));
            }
        }
        if (!l->pending.empty()) {
            host_.log("broker: printer " + id + ": " + std::to_string(l->pending.size()) +
                      " request(s) from the broker were not answered before the last stop; "
                      "they run again under their ids");
        }
        printers_.insert(id);
        lanes_.push_back(std::move(l));
    }
    // Set before the listener is registered, so that an event arriving at once finds the link.
    listening_->link = this;
    // The listener holds its own share of listening_, so the mutex and the pointer it checks still
    // exist if it is called after the link is gone.
    host_.listen([listening = listening_](const std::string &printer, const JournalEvent &e) {
        std::lock_guard<std::mutex> lock(listening->mutex);
        if (listening->link != nullptr) {
            listening->link->heard(printer, e);
        }
    });
}

// Runs on the thread that reports the event, with the listening mutex held, so it only sets a flag
// or logs and leaves publishing to loop(). Every event type wakes the thread, since a new journal
// event may be waiting to go out.
void Link::heard(const std::string &printer, const JournalEvent &e) {
    if (e.type == "printer-state") {
        if (Lane *l = lane(printer)) {
            // Only a flag: several state changes before the next drain() lead to one message with
            // the state as it is then.
            l->stateDue = true;
        }
    } else if (e.type == "events-dropped") {
        host_.log("broker: printer " + printer +
                  ": the outbox was past its bound; its oldest unsent events were dropped "
                  "(told by an events-dropped event)");
    }
    wake();
}

Link::~Link() {
    {
        // Waits for a heard() call in progress and turns later ones into no-ops, before anything
        // they use is torn down.
        std::lock_guard<std::mutex> lock(listening_->mutex);
        listening_->link = nullptr;
    }
    stop();
}

// Returns nullptr for an id that had no journal at construction.
Link::Lane *Link::lane(const std::string &printer) {
    for (auto &l : lanes_) {
        if (l->printer == printer) {
            return l.get();
        }
    }
    return nullptr;
}

void Link::start() {
    Client::Events ev;
    ev.connected = [this](bool sessionPresent) {
        host_.log(std::string("broker: connected") +
                  (sessionPresent ? "" : " (the broker had no session of this till)"));
        online_ = true;
        // Set after online_, because loop() tests online_ first and consumes this flag only when
        // the link is up.
        justConnected_ = true;
        wake();
    };
    ev.lost = [this](const std::string &why) {
        // The exchange tells the loss of a working connection from a further failed attempt, so
        // the message about the outbox is logged once per outage.
        if (online_.exchange(false)) {
            host_.log("broker: " + why +
                      "; the service goes on through HTTP and the events "
                      "wait in the outbox");
        } else {
            host_.log("broker: " + why);
        }
    };
    ev.arrived = [this](const Message &m) {
        try {
            arrived(m);
        } catch (const std::exception &e) {
            // Never acknowledge what was not kept: the broker gives it again
            // after the restart.
            std::fprintf(stderr, "kasix-service: broker: %s\n", e.what());
            std::abort();
        }
    };
    // The thread runs before there is a connection: requests left from the last stop are carried
    // out even while the broker is away, as only drain() needs online_.
    thread_ = std::thread([this] { loop(); });
    client_->start(std::move(ev));
}

// Does its work once; a later call, such as the destructor's after an explicit stop, returns at
// the flag. The flag is never cleared, so a stopped link cannot be started again.
void Link::stop() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined before the offline message, so that loop() cannot publish a state or event after it.
    // Without a start() there is no thread to join.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (online_) {
        // Offline, said before the goodbye (after which no last will comes).
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        if (client_->publish(onlineMessage(names_, false, nowMs()), [&](Client::Delivery) {
                std::lock_guard<std::mutex> lock(m);
                done = true;
                cv.notify_all();
            })) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(2), [&] { return done; });
        }
    }
    client_->stop(std::chrono::milliseconds(2000));
    online_ = false;
}

// The flag is set under the mutex, so a wake that comes while loop() is busy is kept for its next
// wait. Several wakes before that merge into one pass.
void Link::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void Link::arrived(const Message &m) {
    const Arrival a = readRequest(names_, m, nowMs(), printers_, config_.maxBodyBytes);
    if (const auto *ignored = std::get_if<Ignored>(&a)) {
        host_.log("broker: " + ignored->why);
        return;
    }
    if (const auto *refused = std::get_if<Refused>(&a)) {
        host_.log("broker: request \"" + refused->id + "\" for " + refused->printer + ": " +
                  std::to_string(refused->reply.status));
        // A refused request has no journal row, so there is no lane to mark as answered.
        answer(nullptr, refused->id, refused->responseTopic, refused->correlation,
               refused->reply.status, refused->reply.body);
        return;
    }
    // Used without a null check: this relies on readRequest yielding a Request only for an id in
    // printers_, which the constructor fills with the same ids as the lanes.
    Lane *l = lane(std::get<Request>(a).printer);
    LinkRequest row = std::get<Request>(a).row;
    // Refers to the row inside the arrival, not to the copy above, so it stays readable after that
    // copy is moved into the queue.
    const LinkRequest &r = std::get<Request>(a).row;
    std::optional<LinkRequest> known;
    try {
        // Yields nothing for a new id, or the row stored earlier under the same id. It comes
        // before queueing, so a request is never run without being in the journal.
        known = l->journal->takeLinkRequest(row);
    } catch (const JournalError &e) {
        // Not kept: refused, so that the point of sale sends it again later.
        host_.log("broker: request \"" + r.id + "\" not kept: " + e.what());
        Reply p = problem(503, "journal-unwritable", "The journal cannot be written",
                          "the request was not taken; send it again later", {{"request_id", r.id}});
        answer(nullptr, r.id, r.responseTopic, r.correlation, p.status, p.body);
        return;
    }
    if (!known) {
        std::lock_guard<std::mutex> lock(mutex_);
        l->pending.push_back(std::move(row));
    } else if (known->hash != row.hash) {
        Reply p = problem(
            422, "idempotency-key-reused", "The request id was used for another request",
            "the request id \"" + r.id + "\" belongs to another request", {{"request_id", r.id}});
        answer(nullptr, r.id, r.responseTopic, r.correlation, p.status, p.body);
    } else if (known->state == "answered") {
        // Sent again: the answer kept, and nothing to the printer.
        answer(r.responseTopic == known->responseTopic && r.correlation == known->correlation
                   ? l
                   : nullptr,
               r.id, r.responseTopic, r.correlation, known->status, parsedOr(known->answer));
    } else {
        // Not queued a second time; the copy already in the lane produces the one answer, sent to
        // the address that came with it.
        host_.log("broker: request \"" + r.id + "\" came again while it is being carried out");
    }
    wake();
}

void Link::answer(Lane *keep, const std::string &id, const std::string &topic,
                  const std::string &correlation, int status, const json &body) {
    if (topic.empty()) {
        // With no response topic there is nothing to deliver, so the row is closed at once; left
        // open, it would come up again on each connection.
        if (keep) {
            keep->journal->linkAnswerSent(id);
        }
        return;
    }
    Journal *journal = keep ? keep->journal : nullptr;
    // The return value is not needed: an answer that was not handed over stays unsent in its
    // journal, and connected() publishes it again.
    client_->publish(answerMessage(topic, correlation, id, status, body),
                     [journal, id](Client::Delivery d) {
                         // Nobody subscribed to the answer's topic: the point
                         // of sale that asked is gone, sending again helps
                         // no one.
                         if (d != Client::Delivery::Refused && journal) {
                             journal->linkAnswerSent(id);
                         }
                     });
}

// Turns the stored row into an HTTP request for the host. It returns without a result; the outcome
// comes through replied(), possibly on another thread.
void Link::run(Lane &lane, const LinkRequest &r) {
    http::Request req;
    req.method = r.method;
    req.target = r.target;
    req.body = r.body;
    req.peer = "broker";
    req.headers = {{"Host", "127.0.0.1"}, {"Idempotency-Key", r.id}};
    if (!r.body.empty()) {
        req.headers.push_back({"Content-Type", "application/json"});
    }
    if (!config_.token.empty()) {
        req.headers.push_back({"Authorization", "Bearer " + config_.token});
    }
    // The longest wait the service grants; a request still running then is
    // asked after again (it joins the same job).
    req.headers.push_back({"Prefer", "wait=" + std::to_string(config_.maxWaitMs / 1000)});
    Lane *l = &lane;
    // The row is captured by value, since the caller's copy may be gone when the reply comes.
    host_.handle(
        std::move(req), [this, l, r](http::Response resp) { replied(*l, r, resp); }, r.notAfter);
}

// Decides whether a request is finished. A 202 that names a request, or a full queue, leaves it at
// the front of its lane to be run again; any other status, errors included, is its final answer.
void Link::replied(Lane &lane, const LinkRequest &r, const http::Response &resp) {
    const json body = parsedOr(resp.body);
    const bool stillRunning = resp.status == 202 && body.is_object() && body.contains("request");
    const bool queueFull = resp.status == 503 && body.is_object() &&
                           body.value("type", "") == std::string(kProblemPrefix) + "queue-full";
    if (stillRunning || queueFull) {
        std::lock_guard<std::mutex> lock(mutex_);
        lane.running = false;
        // After a full queue the lane rests for 2 s: at 10000 the next try is not before 12000. A
        // job still running is asked after at once, as the handler itself does the waiting.
        lane.notBefore = queueFull ? nowMs() + 2000 : 0;
    } else {
        // Journaled before publishing, so that a crash between the two leaves an answered, unsent
        // row for connected() to send.
        lane.journal->answerLinkRequest(r.id, resp.status, body.dump());
        answer(&lane, r.id, r.responseTopic, r.correlation, resp.status, body);
        std::lock_guard<std::mutex> lock(mutex_);
        lane.running = false;
        // The request left the queue's front untouched while it ran, as arrivals are added at the
        // back. It is removed only now that its answer is kept, which lets the next one start.
        if (!lane.pending.empty() && lane.pending.front().id == r.id) {
            lane.pending.pop_front();
        }
    }
    wake();
}

// Runs on the loop's thread for each new connection, before any drain() of that pass, and starts
// the lanes' sending over from the first unsent event.
void Link::connected() {
    // Makes delivery callbacks of the earlier connection recognisable. The in-flight counts are
    // reset below, and a late callback lowering them again would let more than kWindow events out.
    generation_++;
    client_->publish(onlineMessage(names_, true, nowMs()), [](Client::Delivery) {});
    for (auto &l : lanes_) {
        l->cursor = 0;
        l->inFlight = 0;
        l->stateDue = true;
        // Answers made while the broker was away.
        for (const LinkRequest &r : l->journal->openLinkRequests()) {
            if (r.state == "answered" && !r.answerSent) {
                answer(l.get(), r.id, r.responseTopic, r.correlation, r.status, parsedOr(r.answer));
            }
        }
    }
}

// Publishes a due state, then events until the window is full or the outbox has no more. Only the
// loop's thread calls it, which is why the cursor needs no lock.
void Link::drain(Lane &l, uint64_t generation) {
    // Cleared before the state is read, so a change during the reading sets it again and leads to
    // another message. The state goes ahead of the pause check, as a pause holds back events only.
    if (l.stateDue.exchange(false)) {
        const json state = host_.printerState(l.printer);
        if (!client_->publish(stateMessage(names_, l.printer, state, nowMs()),
                              [](Client::Delivery) {})) {
            l.stateDue = true;
            return;
        }
    }
    if (nowMs() < l.pausedUntil) {
        return; // nobody took the last event: wait before trying again
    }
    if (l.rewind.exchange(false)) {
        // The next query starts at the oldest event still unsent. If 5 and 7 were taken but 6 was
        // not, 6 goes again.
        l.cursor = 0;
    }
    const std::string instance = l.journal->instance();
    while (l.inFlight < kWindow) {
        // Asks only for what the window has room for: with 10 in flight, 6 more.
        const auto events = l.journal->unsentAfter(l.cursor, kWindow - l.inFlight);
        if (events.empty()) {
            return;
        }
        for (const JournalEvent &e : events) {
            Journal *journal = l.journal;
            Lane *lp = &l;
            const int64_t seq = e.id;
            // Counted before publishing, because the delivery callback may run before publish
            // returns.
            ++l.inFlight;
            const bool sent =
                client_->publish(eventMessage(names_, l.printer, instance, e),
                                 [this, journal, lp, seq, generation](Client::Delivery d) {
                                     const bool taken = d == Client::Delivery::Taken;
                                     if (taken) {
                                         // Done whatever the generation: an event the broker took
                                         // over an earlier connection is delivered all the same.
                                         journal->markSent(seq);
                                         lp->pauseMs = 0;
                                     } else if (d == Client::Delivery::NoSubscriber) {
                                         // The broker took it but nobody got
                                         // it (no consumer subscribed yet,
                                         // or its subscription was lost with
                                         // a broker's restart): it stays in
                                         // the outbox, sent again after a
                                         // growing pause.
                                         const int pause = std::clamp(lp->pauseMs * 2, 1000, 30000);
                                         lp->pauseMs = pause;
                                         lp->pausedUntil = nowMs() + pause;
                                     }
                                     if (generation == generation_) {
                                         if (!taken) {
                                             // Set before the count drops and the thread wakes, so
                                             // that the drain() this allows already sees it.
                                             lp->rewind = true;
                                         }
                                         --lp->inFlight;
                                         wake();
                                     }
                                 });
            if (!sent) {
                --l.inFlight;
                return; // no connection: again once there is one
            }
            // Moved only after the event was handed over, so one that failed to go is the first of
            // the next attempt.
            l.cursor = seq;
        }
    }
}

void Link::loop() {
    while (true) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // The timeout covers what no wake announces: the end of a lane's rest after a full
            // queue and of a pause in its outbox. Both are noticed within about half a second.
            cv_.wait_for(lock, std::chrono::milliseconds(500),
                         [this] { return woken_ || stopping_; });
            // Cleared before the work, so a wake during this pass brings on another one.
            woken_ = false;
            if (stopping_) {
                return;
            }
        }
        if (online_ && justConnected_.exchange(false)) {
            connected();
        }
        for (auto &l : lanes_) {
            std::optional<LinkRequest> next;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The running flag keeps a lane to one request at a time, which preserves their
                // order, while other lanes go on independently.
                if (!l->running && !l->pending.empty() && nowMs() >= l->notBefore) {
                    l->running = true;
                    // Copied, not removed: the entry stays at the front until replied() has a
                    // final answer.
                    next = l->pending.front();
                }
            }
            if (next) {
                // Called without mutex_, which replied() takes; if the host replies before handle
                // returns, holding it here would deadlock.
                run(*l, *next);
            }
            if (online_) {
                drain(*l, generation_);
            }
        }
    }
}

} // namespace service::broker
