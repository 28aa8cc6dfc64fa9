/*
 * Brings each message to a final database answer. handle() decodes it and stores it; what cannot
 * be decoded, or what the database refuses, goes to rejectMessage() instead. Both paths reach the
 * store through untilAnswered(), the one place that waits and retries. stop() may come from
 * another thread, but away_ has no lock, so handle() must run on one thread at a time.
 */
#include "central.h"

namespace central {

namespace {

// A topic as a log line shows it: cut, and only printable ASCII.
std::string shown(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 160)) {
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s.size() > 160 ? out + "..." : out;
}

} // namespace

Central::Central(Store &store, std::string prefix, size_t maxMessageBytes, Log log, Backoff backoff)
    : store_(store), prefix_(std::move(prefix)), maxBytes_(maxMessageBytes), log_(std::move(log)),
      backoff_(backoff) {}

void Central::stop() {
    {
        // Without the lock, the flag could be set between a waiter's check and its sleep, and the
        // notification would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

bool Central::untilAnswered(const std::function<StoreResult()> &attempt, StoreResult &result) {
    // Each call starts afresh: by default 100, 200, 400 ms and so on to 3200, then 5000.
    std::chrono::milliseconds delay = backoff_.first;
    while (!stopping_) {
        result = attempt();
        if (result.outcome != Outcome::Unavailable) {
            // away_ outlives the call, so an outage gives one log line at each end, not one per
            // attempt.
            if (away_) {
                log_("the database is back");
                away_ = false;
            }
            return true;
        }
        if (!away_) {
            log_("the database is unavailable (" + result.detail + "); trying again");
            away_ = true;
        }
        ++counters_.retries;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, delay, [this] { return stopping_.load(); });
        delay = std::min(delay * 2, backoff_.max);
    }
    return false;
}

bool Central::rejectMessage(std::string_view topic, RejectReason reason, const std::string &detail,
                            std::string_view payload) {
    log_(std::string("rejected a message on ") + shown(topic) + " (" + reasonCode(reason) +
         "): " + shown(detail));
    StoreResult r;
    if (!untilAnswered([&] { return store_.reject(topic, reason, detail, payload); }, r)) {
        return false;
    }
    if (r.outcome == Outcome::Refused) {
        // The reject's own row cannot be refused for its values (they are
        // cut and made printable); if it is, the log line above is all.
        log_("the rejects table refused the row: " + r.detail);
    }
    // A refused row counts too, and true lets the message be acknowledged; false would hold back
    // one that can never be stored.
    ++counters_.rejected;
    return true;
}

bool Central::handle(std::string_view topic, std::string_view payload) {
    const Decoded d = decode(topic, payload, prefix_, maxBytes_);
    if (!d.message) {
        return rejectMessage(topic, d.reason, d.detail, payload);
    }
    StoreResult r;
    if (!untilAnswered([&] { return store_.store(*d.message); }, r)) {
        return false;
    }
    switch (r.outcome) {
    case Outcome::Stored:
        ++counters_.stored;
        return true;
    case Outcome::Duplicate:
        ++counters_.duplicates;
        return true;
    case Outcome::Refused:
        return rejectMessage(topic, RejectReason::DatabaseRefused, r.detail, payload);
    case Outcome::Unavailable:
        break;
    }
    return false;
}

} // namespace central
