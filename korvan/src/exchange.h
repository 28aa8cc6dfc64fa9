// One exchange with the printer and the per-device guard against a new
// command being taken for a repetition. No OS headers: runs over any ByteLine.
#pragma once

#include "byte_line.h"
#include "korvan/frame.h"
#include "settings.h"
#include "trace.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvan {

struct ExchangeAnswer {
    frame::Bytes data;
    frame::Status status{};
};

// KORVAN_OK when `command` can be sent under `seq`, else the code refusing it
// (KORVAN_E_BAD_ARGUMENT, KORVAN_E_TOO_LONG). Nothing is sent either way.
int checkCommand(uint8_t seq, std::span<const uint8_t> command);

// What one line keeps from one exchange to the next: whether it is quiet, and
// the buffers every exchange on it reuses.
struct LineState {
    // True when the last exchange ended clean: one transmission, and its
    // answer the last thing received, with no garbage, rejected answer or
    // partial packet around it. The printer answers in order, so then nothing
    // stale can be waiting and the input is not discarded before the next
    // packet; otherwise bytes received but not read are dropped first.
    bool quiet = false;
    frame::Bytes packet;
    frame::Deframer deframer{frame::Deframer::Expect::Responses};
    std::vector<frame::Event> events;
    std::array<uint8_t, 512> input;
};

// Sends `command` under `seq` and waits for its answer: busy bytes restart the
// answer wait, "not acknowledged" resends at once, a time-out resends, garbage
// and answers that are not the answer to this packet are passed over, all
// within the overall limit. With anyCommand an answer under `seq` is taken
// whatever command it echoes (a status request may meet the printer's
// repetition of its last answer). Returns KORVAN_OK or a negative KORVAN_E_*.
int exchange(ByteLine &line, const Timing &timing, Tracer &tracer, uint8_t seq,
             std::span<const uint8_t> command, bool anyCommand, ExchangeAnswer &answer,
             LineState &state);
// The same with nothing known of the line: the input is always discarded first.
int exchange(ByteLine &line, const Timing &timing, Tracer &tracer, uint8_t seq,
             std::span<const uint8_t> command, bool anyCommand, ExchangeAnswer &answer);

// One open device: its line, its settings, its trace and what the library
// knows of the printer's last executed sequence number.
class PortSession {
public:
    PortSession(std::unique_ptr<ByteLine> line, Timing timing, Tracer tracer);

    // The status request sent when the device is opened.
    int probe();
    // One command, with the guard: when the printer's last number is unknown
    // or equals `seq`, a status request under another number goes first.
    int command(uint8_t seq, std::span<const uint8_t> command, ExchangeAnswer &answer);

    // The printer's last executed sequence number, when known.
    std::optional<uint8_t> printerLast() const { return printerLast_; }

    // Writes what a function of the library returned into the trace.
    void traceResult(const char *function, int32_t code) { tracer_.result(function, code); }

private:
    int statusRequest(uint8_t seq);

    std::unique_ptr<ByteLine> line_;
    Timing timing_;
    Tracer tracer_;
    std::optional<uint8_t> printerLast_;
    LineState state_;
};

} // namespace korvan
