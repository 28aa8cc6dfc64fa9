// An in-memory line with a virtual clock: the test's peer sees every write
// and schedules bytes to arrive at given times; waiting costs no real time.
#pragma once

#include "byte_line.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

namespace korvan::test {

class FakeLine : public korvan::ByteLine {
public:
    using Bytes = std::vector<uint8_t>;
    std::function<void(FakeLine &, const Bytes &)> onWrite;
    std::vector<Bytes> writes;
    int64_t now = 0;
    bool failWrites = false;
    bool failReads = false;
    int discards = 0; // calls of discardInput

    void deliver(int64_t atMs, Bytes bytes) {
        // pending_ stays sorted by arrival time, which lets read() look at the front chunk alone.
        // upper_bound puts a chunk behind those already due at the same time, so equal times are
        // read in the order they were delivered.
        auto at = std::upper_bound(pending_.begin(), pending_.end(), atMs,
                                   [](int64_t t, const Chunk &c) { return t < c.at; });
        pending_.insert(at, Chunk{atMs, std::move(bytes)});
    }

    korvan::IoResult write(std::span<const uint8_t> bytes, int) override {
        if (failWrites) {
            return korvan::IoResult::Error;
        }
        writes.emplace_back(bytes.begin(), bytes.end());
        if (onWrite) {
            // The peer runs inside write() and may call deliver() here. Its reference points into
            // writes and dies if the callback makes writes grow.
            onWrite(*this, writes.back());
        }
        return korvan::IoResult::Ok;
    }

    korvan::IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) override {
        got = 0;
        if (failReads) {
            return korvan::IoResult::Error;
        }
        // A chunk due exactly at the end of the wait still counts: with now 100 and a time-out of
        // 50, one at 150 is read, while one at 151 gives Timeout and leaves now at 150.
        if (pending_.empty() || pending_.front().at > now + timeoutMs) {
            now += timeoutMs;
            return korvan::IoResult::Timeout;
        }
        Chunk &c = pending_.front();
        now = std::max(now, c.at);
        got = std::min(buf.size(), c.bytes.size());
        std::copy_n(c.bytes.begin(), got, buf.begin());
        // What did not fit in buf stays in front with its old time, so the next read gets it
        // without waiting.
        c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(got));
        if (c.bytes.empty()) {
            pending_.pop_front();
        }
        return korvan::IoResult::Ok;
    }

    void discardInput() override {
        ++discards;
        std::erase_if(pending_, [this](const Chunk &c) { return c.at <= now; });
    }

    int64_t nowMs() override { return now; }

private:
    struct Chunk {
        int64_t at;
        Bytes bytes;
    };
    std::deque<Chunk> pending_;
};

} // namespace korvan::test
