#include "exchange.h"

#include "korvan/korvan.h"

#include <algorithm>
#include <array>

namespace korvan {

namespace {

constexpr uint8_t kStatusCommand = 'J';
// The numbers the guard's status requests use. The driver's own numbers run
// 32..126, so its commands never collide with the first of them.
constexpr uint8_t kGuardSeq = 0x7F;
constexpr uint8_t kGuardSeqAlt = 0x7E;

// The code of a failed read or write.
int lineFailure(IoResult r) {
    return r == IoResult::Lost ? KORVAN_E_CONNECTION_LOST : KORVAN_E_LINE;
}

} // namespace

// The empty test also protects exchange, which reads command[0]. The size limit is 0xFF - 0x20 - 3
// = 220 bytes, so 221 is refused as too long, but a bad seq is reported first.
int checkCommand(uint8_t seq, std::span<const uint8_t> command) {
    if (command.empty() || seq < frame::kSeqMin || seq > frame::kSeqMax) {
        return KORVAN_E_BAD_ARGUMENT;
    }
    if (command.size() > frame::kMaxCommand) {
        return KORVAN_E_TOO_LONG;
    }
    return KORVAN_OK;
}

int exchange(ByteLine &line, const Timing &timing, Tracer &tracer, uint8_t seq,
             std::span<const uint8_t> command, bool anyCommand, ExchangeAnswer &answer) {
    LineState state;
    return exchange(line, timing, tracer, seq, command, anyCommand, answer, state);
}

int exchange(ByteLine &line, const Timing &timing, Tracer &tracer, uint8_t seq,
             std::span<const uint8_t> command, bool anyCommand, ExchangeAnswer &answer,
             LineState &state) {
    if (int rc = checkCommand(seq, command); rc != KORVAN_OK) {
        return rc;
    }
    frame::Bytes &packet = state.packet;
    if (!frame::buildRequest(seq, command, packet)) {
        return KORVAN_E_BAD_ARGUMENT;
    }
    const uint8_t cmd = command[0];

    if (!state.quiet) {
        line.discardInput();
    }
    state.quiet = false; // until this exchange ends clean
    frame::Deframer &deframer = state.deframer;
    std::vector<frame::Event> &events = state.events;
    std::array<uint8_t, 512> &buf = state.input;
    const size_t skippedBefore = deframer.skipped();

    const int64_t overallEnd = line.nowMs() + timing.overallLimitMs;
    int transmissions = 0;
    int timeouts = 0;
    int naks = 0;
    bool rejected = false; // an unusable answer arrived since the last transmission
    bool lastBusy = false; // the printer's last sign of life was a busy byte
    int64_t waitEnd = 0;
    int failure = KORVAN_E_LINE; // the code when a write failed

    auto transmit = [&]() -> bool {
        tracer.sent(packet);
        const IoResult w = line.write(packet, timing.writeTimeoutMs);
        if (w != IoResult::Ok) {
            tracer.note(w == IoResult::Lost ? "connection lost" : "write failed");
            tracer.flush();
            failure = lineFailure(w);
            return false;
        }
        ++transmissions;
        deframer.reset();
        rejected = false;
        waitEnd = line.nowMs() + timing.answerTimeoutMs;
        return true;
    };

    if (!transmit()) {
        return failure;
    }
    for (;;) {
        const int64_t now = line.nowMs();
        if (now >= overallEnd) {
            tracer.note("overall limit reached");
            tracer.flush();
            return lastBusy ? KORVAN_E_BUSY_LIMIT : rejected ? KORVAN_E_FRAMING : KORVAN_E_TIMEOUT;
        }
        if (now >= waitEnd) {
            if (timeouts < timing.retries) {
                ++timeouts;
                tracer.note("no answer in time, sending again");
                if (!transmit()) {
                    return failure;
                }
                continue;
            }
            tracer.note("no answer, giving up");
            tracer.flush();
            return rejected ? KORVAN_E_FRAMING : KORVAN_E_TIMEOUT;
        }
        size_t got = 0;
        int64_t until = std::min(waitEnd, overallEnd);
        if (const auto due = deframer.deadline()) {
            until = std::min(until, *due); // an answer on its way: its next byte
        }
        const IoResult r = line.read(buf, static_cast<int>(std::max<int64_t>(until - now, 0)), got);
        if (r == IoResult::Error || r == IoResult::Lost) {
            tracer.note(r == IoResult::Lost ? "connection lost" : "read failed");
            tracer.flush();
            return lineFailure(r);
        }
        events.clear();
        const bool received = r == IoResult::Ok && got > 0;
        if (received) {
            const std::span<const uint8_t> chunk(buf.data(), got);
            tracer.received(chunk);
            deframer.feed(chunk, line.nowMs(), events);
        } else {
            // Nothing came: an answer that stopped arriving is dropped, and
            // what came after its start is looked at again.
            deframer.expire(line.nowMs(), events);
        }
        bool alive = false;
        bool resend = false;
        for (frame::Event &ev : events) {
            switch (ev.kind) {
            case frame::EventKind::Busy:
                alive = true;
                lastBusy = true;
                break;
            case frame::EventKind::Nak:
                resend = true;
                break;
            case frame::EventKind::Packet:
                lastBusy = false;
                if (ev.response.seq == seq && (anyCommand || ev.response.cmd == cmd)) {
                    tracer.flush();
                    state.quiet = transmissions == 1 && !rejected &&
                                  deframer.skipped() == skippedBefore && &ev == &events.back() &&
                                  !deframer.inPacket();
                    // Copied into the caller's storage; the packet's storage
                    // goes back to the deframer for the next answer.
                    answer.data.assign(ev.response.data.begin(), ev.response.data.end());
                    answer.status = ev.response.status;
                    deframer.recycle(std::move(ev.response.data));
                    return KORVAN_OK;
                }
                tracer.passedOver(ev.response.seq, ev.response.cmd);
                rejected = true;
                break;
            case frame::EventKind::Malformed:
            case frame::EventKind::Dropped:
                lastBusy = false;
                tracer.note(ev.kind == frame::EventKind::Dropped
                                ? "answer that stopped arriving passed over"
                                : "broken answer passed over");
                rejected = true;
                break;
            }
            if (resend) {
                break;
            }
        }
        if (resend) {
            if (naks >= timing.nakRetries) {
                tracer.note("not acknowledged, giving up");
                tracer.flush();
                return KORVAN_E_NOT_ACKNOWLEDGED;
            }
            ++naks;
            tracer.note("not acknowledged, sending again");
            if (!transmit()) {
                return failure;
            }
            continue;
        }
        if (received && (alive || deframer.inPacket())) {
            // A busy byte, or an answer on its way: the answer wait starts over.
            waitEnd = line.nowMs() + timing.answerTimeoutMs;
        }
    }
}

PortSession::PortSession(std::unique_ptr<ByteLine> line, Timing timing, Tracer tracer)
    : line_(std::move(line)), timing_(timing), tracer_(std::move(tracer)) {}

int PortSession::statusRequest(uint8_t seq) {
    static const uint8_t status[] = {kStatusCommand};
    ExchangeAnswer ignored;
    // Whether the printer executes it or repeats its last answer because that
    // answer carried this number, afterwards its last number is `seq`.
    const int rc = exchange(*line_, timing_, tracer_, seq, status, true, ignored, state_);
    if (rc == KORVAN_OK) {
        printerLast_ = seq;
    } else {
        printerLast_.reset();
    }
    return rc;
}

int PortSession::probe() {
    return statusRequest(kGuardSeq);
}

int PortSession::command(uint8_t seq, std::span<const uint8_t> command, ExchangeAnswer &answer) {
    if (int rc = checkCommand(seq, command); rc != KORVAN_OK) {
        return rc;
    }
    if (!printerLast_ || *printerLast_ == seq) {
        tracer_.note(printerLast_
                         ? "sequence number equals the printer's last: status request first"
                         : "printer's last number unknown: status request first");
        const int rc = statusRequest(seq == kGuardSeq ? kGuardSeqAlt : kGuardSeq);
        if (rc != KORVAN_OK) {
            return rc;
        }
    }
    const int rc = exchange(*line_, timing_, tracer_, seq, command, false, answer, state_);
    if (rc == KORVAN_OK) {
        printerLast_ = seq;
    } else {
        // The printer may or may not have executed it: its last number is
        // either this one or the one before.
        printerLast_.reset();
    }
    return rc;
}

} // namespace korvan
