// The program's one loop: a message from the broker is read, then stored
// (or counted as rejected) in the database, and only then acknowledged.
// While the database is away the message is tried again, so it is never
// acknowledged before it is committed.
#pragma once

#include "store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace central {

struct Backoff {
    std::chrono::milliseconds first{100}, max{5000};
};

struct Counters {
    std::atomic<uint64_t> stored{0}, duplicates{0}, rejected{0}, retries{0};
};

class Central {
public:
    using Log = std::function<void(const std::string &)>;

    Central(Store &store, std::string prefix, size_t maxMessageBytes, Log log,
            Backoff backoff = {});

    // True once the message is in the database: stored, a repeat of one
    // stored before, or counted in the rejects table. False only after
    // stop(): the message is not in the database and must not be
    // acknowledged.
    bool handle(std::string_view topic, std::string_view payload);

    // Ends a wait for the database; handle() returns false from then on
    // when it cannot finish.
    void stop();
    bool stopping() const { return stopping_; }

    const Counters &counters() const { return counters_; }

private:
    // Runs `attempt` until it is not Unavailable (or stop()).
    bool untilAnswered(const std::function<StoreResult()> &attempt, StoreResult &result);
    bool rejectMessage(std::string_view topic, RejectReason reason, const std::string &detail,
                       std::string_view payload);

    Store &store_;
    std::string prefix_;
    size_t maxBytes_;
    Log log_;
    Backoff backoff_;
    Counters counters_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool away_ = false; // the database was unavailable at the last attempt
};

} // namespace central
