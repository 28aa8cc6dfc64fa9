// One exchange with the printer and the per-device guard against a new
// command being taken for a repetition. No OS headers: runs over any Line.
#pragma once

#include "korvan/frame.h"
#include "line.h"
#include "settings.h"
#include "trace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace korvan {

struct Answer {
    frame::Bytes data;
    frame::Status status{};
};

// KORVAN_OK when `command` can be sent under `seq`, else the code refusing it
// (KORVAN_E_BAD_ARGUMENT, KORVAN_E_TOO_LONG). Nothing is sent either way.
int checkCommand(uint8_t seq, std::span<const uint8_t> command);

// Sends `command` under `seq` and waits for its answer: busy bytes restart the
// answer wait, "not acknowledged" resends at once, a time-out resends, garbage
// and answers that are not the answer to this packet are passed over, all
// within the overall limit. With anyCommand an answer under `seq` is taken
// whatever command it echoes (a status request may meet the printer's
// repetition of its last answer). Returns KORVAN_OK or a negative KORVAN_E_*.
//
// `quiet` carries what is known of the line between exchanges. True on entry:
// nothing stale can be waiting (the last exchange ended clean), so the input is
// not discarded first; false: bytes received but not read are dropped before
// sending. On return it is true only when this exchange ended clean: one
// transmission, and its answer the last thing received, with no garbage,
// rejected answer or partial packet around it. The printer answers in order,
// so after a clean exchange nothing more is on its way.
int exchange(Line &line, const Timing &timing, Tracer &tracer, uint8_t seq,
             std::span<const uint8_t> command, bool anyCommand, Answer &answer, bool &quiet);
// The same with nothing known of the line: the input is always discarded first.
int exchange(Line &line, const Timing &timing, Tracer &tracer, uint8_t seq,
             std::span<const uint8_t> command, bool anyCommand, Answer &answer);

// One open device: its line, its settings, its trace and what the library
// knows of the printer's last executed sequence number.
class Session {
public:
    Session(std::unique_ptr<Line> line, Timing timing, std::unique_ptr<TraceSink> trace);

    // The status request sent when the device is opened.
    int probe();
    // One command, with the guard: when the printer's last number is unknown
    // or equals `seq`, a status request under another number goes first.
    int command(uint8_t seq, std::span<const uint8_t> command, Answer &answer);

    // The printer's last executed sequence number, when known.
    std::optional<uint8_t> printerLast() const { return printerLast_; }

private:
    int statusRequest(uint8_t seq);

    std::unique_ptr<Line> line_;
    Timing timing_;
    Tracer tracer_;
    std::optional<uint8_t> printerLast_;
    bool quiet_ = false; // the last exchange ended clean: no stale input to discard
};

} // namespace korvan
