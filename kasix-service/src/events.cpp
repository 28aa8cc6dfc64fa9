/*
 * Numbers each printer's events through its journal, turns them into Server-Sent Events text and
 * hands them to the open streams. One mutex guards the last ids, the streams and the listeners, so
 * events go out in the order they were numbered. publish() stores an event, moves the printer's
 * last id on, then calls the listeners and the streams. subscribe() replays missed events from the
 * journals before it adds a stream, while tell() and heartbeat() reach open streams without
 * touching journals or ids.
 */
#include "events.h"

#include <algorithm>

namespace service {

EventHub::EventHub(std::vector<std::pair<std::string, Journal *>> journals)
    : journals_(std::move(journals)) {
    for (const auto &[id, j] : journals_) {
        // Starting from the journal's last id lets the cursors go on from there after a restart.
        last_[id] = j->lastEvent();
    }
}

// Needs mutex_ held. The printers come in the order of journals_: last ids of 12 for p1 and 7 for
// p2 give "p1:12,p2:7".
std::string EventHub::cursorLocked() const {
    std::string out;
    for (const auto &[id, j] : journals_) {
        out += (out.empty() ? "" : ",") + id + ":" + std::to_string(last_.at(id));
    }
    return out;
}

std::string EventHub::message(const std::string &cursor, const JournalEvent &e) {
    // One data line: the body is JSON without line breaks.
    return "id: " + cursor + "\nevent: " + e.type + "\ndata: " + e.body + "\n\n";
}

void EventHub::publish(const std::string &printer, const std::string &type, nlohmann::json body) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(journals_.begin(), journals_.end(),
                           [&printer](const auto &p) { return p.first == printer; });
    // An event for a printer without a journal is dropped silently.
    if (it == journals_.end()) {
        return;
    }
    publishLocked(printer, *it->second, type, std::move(body));
    // An outbox past its bound dropped its oldest unsent events: that is
    // told, as an event of its own.
    if (auto d = it->second->takeDropped()) {
        nlohmann::json types = nlohmann::json::object();
        for (const auto &[t, n] : d->types) {
            types[t] = n;
        }
        publishLocked(printer, *it->second, "events-dropped",
                      {{"count", d->count},
                       {"from_seq", d->fromSeq},
                       {"to_seq", d->toSeq},
                       {"types", types},
                       {"reason", "the outbox was past its bound while the broker was away"}});
    }
}

void EventHub::listen(Listener l) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(std::move(l));
}

void EventHub::publishLocked(const std::string &printer, Journal &journal, const std::string &type,
                             nlohmann::json body) {
    body["printer"] = printer;
    JournalEvent e;
    e.type = type;
    // The id is the journal's; the body written once it is known.
    body["id"] = last_[printer] + 1;
    // Invalid UTF-8 is replaced instead of throwing, and indent -1 keeps the JSON on the one line
    // that message() needs.
    e.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    e.id = journal.addEvent(type, e.body);
    // The id in the body was a guess, as addEvent() takes the body before it gives the id. After
    // 12 the guess is 13; if the journal answers 15, the body is written again with 15.
    if (e.id != last_[printer] + 1) {
        body["id"] = e.id; // events were dropped from the journal meanwhile
        e.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // Set before cursorLocked() runs, so the cursor sent with this event already counts it.
    last_[printer] = e.id;
    for (const auto &l : listeners_) {
        l(printer, e);
    }
    const std::string text = message(cursorLocked(), e);
    // send() is called once per stream, and a stream that answers false is removed in the same
    // pass.
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [&text](const auto &s) { return !s->send(text); }),
                   streams_.end());
}

void EventHub::tell(const std::string &printer, const std::string &type, nlohmann::json body) {
    body["printer"] = printer;
    // Without an id line, a client's last event id stays the last kept one.
    const std::string text =
        "event: " + type +
        "\ndata: " + body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [&text](const auto &s) { return !s->send(text); }),
                   streams_.end());
}

void EventHub::subscribe(std::shared_ptr<http::EventStream> stream,
                         const std::string &lastEventId) {
    // Held through the replay and the final push_back, so no event published meanwhile is lost or
    // sent twice.
    std::lock_guard<std::mutex> lock(mutex_);
    // "p1:12,p2:7": the client saw every printer's events up to these.
    std::map<std::string, int64_t> seen;
    size_t at = 0;
    while (!lastEventId.empty() && at <= lastEventId.size()) {
        // With no further comma the part runs to the end: "p1:12,p2:7" is cut at 5, then at its
        // length 10, and at becomes 11, which ends the loop.
        const size_t comma = std::min(lastEventId.find(',', at), lastEventId.size());
        const std::string part = lastEventId.substr(at, comma - at);
        const size_t colon = part.find(':');
        if (colon != std::string::npos) {
            // A number that cannot be read throws before an entry is made, so that printer counts
            // as not seen.
            try {
                seen[part.substr(0, colon)] = std::stoll(part.substr(colon + 1));
            } catch (const std::exception &) {
            }
        }
        at = comma + 1;
    }
    // The events missed, printer by printer, each with the cursor as it
    // stood after it.
    std::map<std::string, int64_t> position;
    for (const auto &[id, j] : journals_) {
        // A cursor ahead of the journal is pulled back: 20 seen with 12 kept gives 12.
        position[id] = seen.count(id) ? std::min(seen[id], last_[id]) : last_[id];
    }
    for (const auto &[id, j] : journals_) {
        if (!seen.count(id)) {
            continue;
        }
        for (const JournalEvent &e : j->eventsAfter(position[id], 1000)) {
            position[id] = e.id;
            std::string cursor;
            // Uses position, not last_, since other printers' missed events may still be unsent.
            // From "p1:10,p2:5" the first replayed event carries "p1:11,p2:5", so a client cut off
            // there can resume without a gap.
            for (const auto &[other, oj] : journals_) {
                cursor +=
                    (cursor.empty() ? "" : ",") + other + ":" + std::to_string(position[other]);
            }
            if (!stream->send(message(cursor, e))) {
                return;
            }
        }
    }
    streams_.push_back(std::move(stream));
}

void EventHub::heartbeat() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A line that starts with a colon is a comment in SSE, which clients ignore.
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [](const auto &s) { return !s->send(": keep-alive\n\n"); }),
                   streams_.end());
}

size_t EventHub::streams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
}

} // namespace service
