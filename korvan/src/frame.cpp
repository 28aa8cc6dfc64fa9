// Wire framing: builders and the incremental deframer. Pure functions over bytes.
#include "korvan/frame.h"

#include <algorithm>
#include <functional>

namespace korvan::frame {

namespace {

// Bytes from LEN to 05 inclusive around an empty data part.
constexpr size_t kRequestOverhead = 4;                 // LEN SEQ CMD 05
constexpr size_t kResponseOverhead = 5 + kStatusBytes; // LEN SEQ CMD 04 S0..S5 05
// Bytes outside the LEN..05 part: 01 in front, BCC x4 and 03 behind.
constexpr size_t kOuter = 1 + 4 + 1;

bool seqValid(uint8_t seq) {
    return seq >= kSeqMin && seq <= kSeqMax;
}

void appendTail(Bytes &pkt) {
    // pkt holds 01 LEN ... 05; the checksum covers everything after the 01.
    const uint16_t sum = checksum(std::span<const uint8_t>(pkt).subspan(1));
    for (uint8_t b : encodeChecksum(sum)) {
        pkt.push_back(b);
    }
    pkt.push_back(kEnd);
}

// True when `in` lies in the storage of `out`: a packet built in place would
// overwrite its own input.
bool overlaps(std::span<const uint8_t> in, const Bytes &out) {
    const std::less<const uint8_t *> before;
    const uint8_t *b = out.data();
    return !in.empty() && b != nullptr && before(in.data(), b + out.capacity()) &&
           before(b, in.data() + in.size());
}

} // namespace

uint16_t checksum(std::span<const uint8_t> bytes) {
    uint16_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint16_t>(sum + b);
    }
    return sum;
}

std::array<uint8_t, 4> encodeChecksum(uint16_t sum) {
    return {static_cast<uint8_t>(0x30 + ((sum >> 12) & 0x0F)),
            static_cast<uint8_t>(0x30 + ((sum >> 8) & 0x0F)),
            static_cast<uint8_t>(0x30 + ((sum >> 4) & 0x0F)),
            static_cast<uint8_t>(0x30 + (sum & 0x0F))};
}

bool buildRequest(uint8_t seq, std::span<const uint8_t> command, Bytes &out) {
    if (command.empty() || command.size() > kMaxCommand || !seqValid(seq)) {
        return false;
    }
    if (overlaps(command, out)) {
        const Bytes copy(command.begin(), command.end());
        return buildRequest(seq, copy, out);
    }
    Bytes &pkt = out; // checked above: from here on it is built in place
    pkt.clear();
    pkt.reserve(command.size() + 2 + kOuter + 1);
    pkt.push_back(kStart);
    // LEN SEQ CMD DATA 05: the command text stands for CMD DATA.
    pkt.push_back(static_cast<uint8_t>(kLenOffset + kRequestOverhead - 1 + command.size()));
    pkt.push_back(seq);
    pkt.insert(pkt.end(), command.begin(), command.end());
    pkt.push_back(kPostamble);
    appendTail(pkt);
    return true;
}

bool buildResponse(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data, const Status &status,
                   Bytes &out) {
    if (data.size() > kMaxResponseData || !seqValid(seq)) {
        return false;
    }
    if (overlaps(data, out)) {
        const Bytes copy(data.begin(), data.end());
        return buildResponse(seq, cmd, copy, status, out);
    }
    Bytes &pkt = out; // checked above: from here on it is built in place
    pkt.clear();
    pkt.reserve(data.size() + kResponseOverhead + kOuter);
    pkt.push_back(kStart);
    pkt.push_back(static_cast<uint8_t>(kLenOffset + kResponseOverhead + data.size()));
    pkt.push_back(seq);
    pkt.push_back(cmd);
    pkt.insert(pkt.end(), data.begin(), data.end());
    pkt.push_back(kStatusSep);
    pkt.insert(pkt.end(), status.begin(), status.end());
    pkt.push_back(kPostamble);
    appendTail(pkt);
    return true;
}

void Deframer::reset() {
    buf_.clear();
}

void Deframer::feed(std::span<const uint8_t> bytes, int64_t nowMs, std::vector<Event> &out) {
    lastMs_ = nowMs;
    run(bytes, out);
}

// Each round takes away the start byte of the packet it drops, so the rounds
// end; what they look at again comes from one packet buffer.
void Deframer::expire(int64_t nowMs, std::vector<Event> &out) {
    while (inPacket() && nowMs >= lastMs_ + kFrameGapMs) {
        out.push_back(Event{EventKind::Dropped, {}, {}});
        Bytes rest(buf_.begin() + 1, buf_.end());
        buf_.clear();
        run(rest, out);
    }
}

// One byte through the state machine; a broken packet is reported and its
// bytes after the start byte are run through the machine again, so that a
// packet start hidden inside it is still found. The bytes to run again always
// come from one packet buffer, so they stay bounded by one packet's length.
void Deframer::run(std::span<const uint8_t> bytes, std::vector<Event> &out) {
    Bytes again;
    size_t pos = 0;
    auto step = [&](uint8_t b) {
        if (buf_.empty()) {
            if (b == kStart) {
                buf_.push_back(b);
            } else if (b == kBusy) {
                out.push_back(Event{EventKind::Busy, {}, {}});
            } else if (b == kNak) {
                out.push_back(Event{EventKind::Nak, {}, {}});
            } else {
                ++skipped_;
            }
            return;
        }
        buf_.push_back(b);
        tryParse(out);
        if (!buf_.empty() && buf_.front() != kStart) {
            // tryParse marks a broken packet by clearing its start byte.
            Bytes rest(buf_.begin() + 1, buf_.end());
            rest.insert(rest.end(), again.begin() + static_cast<std::ptrdiff_t>(pos), again.end());
            again = std::move(rest);
            pos = 0;
            buf_.clear();
        }
    };
    for (size_t i = 0; i < bytes.size();) {
        if (const size_t k = takeBody(bytes.subspan(i)); k > 0) {
            i += k;
            continue;
        }
        step(bytes[i++]);
        while (pos < again.size()) {
            if (const size_t k = takeBody(std::span<const uint8_t>(again).subspan(pos)); k > 0) {
                pos += k;
                continue;
            }
            step(again[pos++]);
        }
        again.clear();
        pos = 0;
    }
}

// Once a packet's length and number have passed their checks, the machine
// looks at nothing until the packet's last byte: the bytes before it are
// taken in one go, exactly as many as one by one would leave unlooked-at.
size_t Deframer::takeBody(std::span<const uint8_t> bytes) {
    if (buf_.size() < 3) {
        return 0;
    }
    const size_t total = static_cast<size_t>(buf_[1] - kLenOffset) + kOuter;
    if (buf_.size() + 1 >= total) {
        return 0;
    }
    const size_t k = std::min(bytes.size(), total - 1 - buf_.size());
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
    return k;
}

void Deframer::tryParse(std::vector<Event> &out) {
    const bool responses = expect_ == Expect::Responses;
    const size_t minBody = responses ? kResponseOverhead : kRequestOverhead;
    auto broken = [&] {
        out.push_back(Event{EventKind::Malformed, {}, {}});
        buf_.front() = 0; // tells feed() to resynchronise
    };
    const size_t n = buf_.size();
    if (n == 2) {
        if (buf_[1] < kLenOffset + minBody) {
            broken();
        }
        return;
    }
    if (n == 3) {
        if (!seqValid(buf_[2])) {
            broken();
        }
        return;
    }
    const size_t body = buf_[1] - kLenOffset; // bytes from LEN to 05
    const size_t total = body + kOuter;
    if (n < total) {
        return;
    }
    // Complete: 01 [LEN .. 05] BCC BCC BCC BCC 03
    const std::span<const uint8_t> covered(buf_.data() + 1, body);
    const auto bcc = encodeChecksum(checksum(covered));
    bool ok = buf_[body] == kPostamble && buf_[total - 1] == kEnd;
    for (size_t i = 0; ok && i < 4; ++i) {
        ok = buf_[body + 1 + i] == bcc[i];
    }
    if (ok && responses) {
        ok = buf_[body - 1 - kStatusBytes] == kStatusSep;
    }
    if (!ok) {
        broken();
        return;
    }
    Event ev{EventKind::Packet, {}, {}};
    if (responses) {
        const size_t sep = body - 1 - kStatusBytes;
        ev.response.seq = buf_[2];
        ev.response.cmd = buf_[3];
        ev.response.data.swap(spare_);
        ev.response.data.assign(buf_.begin() + 4, buf_.begin() + static_cast<std::ptrdiff_t>(sep));
        for (size_t i = 0; i < kStatusBytes; ++i) {
            ev.response.status[i] = buf_[sep + 1 + i];
        }
    } else {
        ev.request.seq = buf_[2];
        ev.request.cmd = buf_[3];
        ev.request.data.swap(spare_);
        ev.request.data.assign(buf_.begin() + 4, buf_.begin() + static_cast<std::ptrdiff_t>(body));
    }
    out.push_back(std::move(ev));
    buf_.clear();
}

} // namespace korvan::frame
