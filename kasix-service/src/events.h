// The events the service tells its clients (Server-Sent Events on /events):
// printer states, job progress, receipts closed, reports done, problems.
// Each is kept in its printer's journal first, with an id; the id a client
// sees is the cursor of every printer's last event ("p1:12,p2:7"), so a
// client that comes back with it (Last-Event-ID) gets exactly what it missed.
#pragma once

#include "http/server.h"
#include "journal.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service {

class EventHub {
public:
    // The journals of the printers, in the order of the configuration.
    EventHub(std::vector<std::pair<std::string, Journal *>> journals);

    // Keeps the event in the printer's journal and sends it to every stream.
    // `body` gets "printer" and "id" (the printer's event id).
    void publish(const std::string &printer, const std::string &type, nlohmann::json body);
    // An event for the streams open now, kept nowhere and without an id (a
    // job's progress: a client that comes back asks for the job itself).
    void tell(const std::string &printer, const std::string &type, nlohmann::json body);
    // A new stream: the events after `lastEventId` (a cursor this hub gave;
    // empty or unreadable: none from the past), then every new one.
    void subscribe(std::shared_ptr<http::EventStream> stream, const std::string &lastEventId);
    // A comment to every stream, so that proxies keep them open; closed ones
    // are dropped.
    void heartbeat();
    size_t streams() const;
    // Heard after every event kept (under the hub's lock: it must not call
    // the hub). For the broker's link.
    using Listener = std::function<void(const std::string &printer, const JournalEvent &)>;
    void listen(Listener l);

    // The SSE text of one event.
    static std::string message(const std::string &cursor, const JournalEvent &e);

private:
    std::string cursorLocked() const;
    void publishLocked(const std::string &printer, Journal &journal, const std::string &type,
                       nlohmann::json body);

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Journal *>> journals_;
    std::map<std::string, int64_t> last_;
    std::vector<std::shared_ptr<http::EventStream>> streams_;
    std::vector<Listener> listeners_;
};

} // namespace service
