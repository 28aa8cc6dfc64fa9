/*
 * Turns bytes from the line into replies. The deframer fills events_, answerEvents() walks them,
 * and answer() draws a fault for a packet, runs its command and frames the result into last_, from
 * which deliver() copies the reply. last_ also serves repeats of the same sequence number, so
 * injected damage touches the copy alone. An exchange not yet written is marked by exchangeWaits_
 * until flush().
 */
#include "line_session.h"

namespace emu {

namespace kf = korvan::frame;

LineSession::LineSession(FiscalPrinter &printer, FaultOptions faults)
    : printer_(printer), opt_(faults), rng_(faults.seed) {
    if (const auto &kept = printer_.lastExchange()) {
        haveLast_ = true;
        last_ = *kept;
    }
}

LineSession::Fault LineSession::draw() {
    const FaultRates &r = opt_.rates;
    if (r.lost + r.corrupt + r.nak + r.busy + r.garbage <= 0) {
        return Fault::None;
    }
    // 53 random bits: the same seed gives the same faults on every platform.
    double u = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
    double edge = r.nak;
    if (u < edge) {
        return Fault::Nak;
    }
    if (u < (edge += r.lost)) {
        return Fault::Lost;
    }
    if (u < (edge += r.corrupt)) {
        return Fault::Corrupt;
    }
    if (u < (edge += r.busy)) {
        return Fault::Busy;
    }
    if (u < (edge += r.garbage)) {
        return Fault::Garbage;
    }
    return Fault::None;
}

std::vector<Reply> LineSession::receive(std::span<const uint8_t> bytes) {
    std::vector<Reply> out;
    receive(bytes, out);
    return out;
}

void LineSession::receive(std::span<const uint8_t> bytes, std::vector<Reply> &out) {
    events_.clear();
    deframer_.feed(bytes, events_);
    answerEvents(out);
}

void LineSession::receive(std::span<const uint8_t> bytes, int64_t nowMs, std::vector<Reply> &out) {
    events_.clear();
    deframer_.feed(bytes, nowMs, events_);
    answerEvents(out);
}

void LineSession::expire(int64_t nowMs, std::vector<Reply> &out) {
    events_.clear();
    deframer_.expire(nowMs, events_);
    answerEvents(out);
}

void LineSession::answerEvents(std::vector<Reply> &out) {
    size_t n = 0; // replies so far; the elements behind them are spare
    auto next = [&out, &n]() -> Reply & {
        if (n == out.size()) {
            out.emplace_back();
        }
        Reply &r = out[n++];
        r.busyMs = 0;
        r.bytes.clear();
        return r;
    };
    for (const auto &e : events_) {
        // Tested for each event because answer() can set dead_ midway; the rest of the batch is
        // then swallowed uncounted.
        if (dead_) {
            continue;
        }
        if (e.kind == kf::EventKind::Malformed) {
            ++malformed_;
            next().bytes.push_back(kf::kNak);
        } else if (e.kind == kf::EventKind::Dropped) {
            ++dropped_;
        } else if (e.kind == kf::EventKind::Packet) {
            Reply &r = next();
            answer(e.request, r);
            if (r.busyMs <= 0 && r.bytes.empty()) {
                --n; // nothing to send
            }
        }
    }
    // Cuts off replies left in `out` by an earlier, longer batch.
    out.resize(n);
}

void LineSession::answer(const kf::Request &req, Reply &r) {
    Fault f = draw();
    // Refused before the duplicate test and the command, so last_ keeps its value and a new packet
    // is still new when the host repeats it.
    if (f == Fault::Nak) {
        ++counts_.nak;
        r.bytes.push_back(kf::kNak);
        return;
    }
    if (haveLast_ && req.seq == last_.seq) {
        // Already executed: the last answer once more, nothing is done again.
        ++duplicates_;
        // No working time, but the fault was drawn afresh, so a repeat can be lost or damaged too.
        deliver(last_.packet, 0, f, r);
        return;
    }
    // With deadAfter 3, three commands are answered and the fourth new one gets silence. Repeats
    // are handled above and do not count.
    if (opt_.deadAfter >= 0 && executed_ >= static_cast<uint64_t>(opt_.deadAfter)) {
        dead_ = true;
        return;
    }
    command_.clear();
    command_.push_back(req.cmd);
    command_.insert(command_.end(), req.data.begin(), req.data.end());
    CommandAnswer &a = answer_;
    printer_.run(command_, a);
    ++executed_;
    last_.seq = req.seq;
    frame(req, a);
    if (printer_.changed()) {
        // The state and the exchange in one transaction, before the answer.
        if (!printer_.commit(a, &last_)) {
            frame(req, a); // the refusal instead
        }
        exchangeWaits_ = false;
    } else {
        // Nothing the answer tells needs keeping: the exchange is written once
        // the answer is out (flush()).
        printer_.commit(a, nullptr);
        exchangeWaits_ = true;
    }
    haveLast_ = true;
    deliver(last_.packet, a.workMs, f, r);
}

// When one batch held several packets, only the newest exchange is written. A failed write leaves
// the flag set, so the next call tries again.
void LineSession::flush() {
    if (exchangeWaits_ && printer_.keepExchange(last_)) {
        exchangeWaits_ = false;
    }
}

void LineSession::frame(const kf::Request &req, CommandAnswer &a) {
    if (a.data.size() > kf::kMaxResponseData) {
        // Shortens the answer itself, so commit() afterwards sees the cut data too.
        a.data.resize(kf::kMaxResponseData);
    }
    if (!kf::buildResponse(req.seq, req.cmd, a.data, a.status, last_.packet)) {
        last_.packet.clear(); // cannot happen: the data is cut to fit, the number was checked
    }
}

void LineSession::deliver(const Bytes &packet, int workMs, Fault f, Reply &r) {
    r.busyMs = workMs;
    r.bytes.assign(packet.begin(), packet.end());
    switch (f) {
    case Fault::Lost:
        ++counts_.lost;
        // busyMs stays, so busy bytes may still precede the silence.
        r.bytes.clear();
        break;
    case Fault::Corrupt: {
        ++counts_.corrupt;
        // One checksum nibble off by one (still a valid nibble character).
        size_t at = r.bytes.size() - 2 - rng_() % 4;
        // 0x34 becomes 0x35, and 0x3F wraps round to 0x30.
        r.bytes[at] = static_cast<uint8_t>(0x30 + ((r.bytes[at] - 0x30 + 1) & 0x0F));
        break;
    }
    case Fault::Busy:
        ++counts_.busy;
        r.busyMs += opt_.busyMs;
        break;
    case Fault::Garbage: {
        ++counts_.garbage;
        const size_t count = 1 + rng_() % 16;
        r.bytes.insert(r.bytes.begin(), count, 0);
        for (size_t i = 0; i < count; ++i) {
            uint8_t b;
            // Bytes with a meaning of their own on the line are drawn again, so the noise cannot
            // pass for a packet start, a refusal or a busy sign.
            do {
                b = static_cast<uint8_t>(rng_());
            } while (b == kf::kStart || b == kf::kNak || b == kf::kBusy);
            r.bytes[i] = b;
        }
        break;
    }
    case Fault::Nak:
    case Fault::None:
        break;
    }
}

} // namespace emu
