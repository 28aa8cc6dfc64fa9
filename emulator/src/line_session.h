// The printer's side of the line protocol: requests are deframed, executed by
// the FiscalPrinter and answered in the wire framing, with the duplicate rule
// and the fault injection. Pure: bytes in, replies out; the I/O loop sends them.
// A packet that changes the printer's state is committed, with its answer as
// the line's last exchange, before its reply is handed out; after one that
// changes nothing the exchange alone is written by flush(), once the reply is
// sent, so that reads are not slowed down. The duplicate rule starts from the
// exchange the printer's memory kept, so it holds across a restart.
#pragma once

#include "fiscal_printer.h"

#include <korvan/frame.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace emu {

// Probability per received request packet of each injected fault.
struct FaultRates {
    double lost = 0;    // executed, but the answer is dropped
    double corrupt = 0; // executed, the answer's checksum is wrong
    double nak = 0;     // not executed, answered with 0x15
    double busy = 0;    // executed after a long busy period
    double garbage = 0; // executed, noise bytes before the answer
};

struct FaultOptions {
    FaultRates rates;
    uint64_t seed = 1;
    int busyMs = 2000;      // length of a long busy period
    int64_t deadAfter = -1; // the line goes dead after this many executed commands
};

struct FaultCounts {
    uint64_t lost = 0, corrupt = 0, nak = 0, busy = 0, garbage = 0;
};

struct Reply {
    int busyMs = 0; // busy bytes about every 60 ms for this long first
    Bytes bytes;    // then these bytes (empty: nothing)
};

class LineSession {
public:
    LineSession(FiscalPrinter &printer, FaultOptions faults = {});

    // Bytes read from the line; the replies to send, in order.
    std::vector<Reply> receive(std::span<const uint8_t> bytes);
    // The same into `out`, whose elements (and their byte buffers) are reused.
    void receive(std::span<const uint8_t> bytes, std::vector<Reply> &out);
    // The same for bytes read at `nowMs` (a monotonic clock in milliseconds).
    void receive(std::span<const uint8_t> bytes, int64_t nowMs, std::vector<Reply> &out);
    // While a request has started: the time by which its next byte is due.
    std::optional<int64_t> deadline() const { return deframer_.deadline(); }
    // The line brought nothing up to `nowMs`: a request that stopped arriving
    // is dropped without an answer (it may be noise), and a packet among the
    // bytes after its start is answered into `out`.
    void expire(int64_t nowMs, std::vector<Reply> &out);
    // A new connection: a request the last one left unfinished is forgotten.
    void restartLine() { deframer_.reset(); }

    // Writes the exchange of the last packet if it waits (see above): called
    // once the replies are sent.
    void flush();

    void setDead(bool dead) { dead_ = dead; }
    bool dead() const { return dead_; }

    // Sequence number of the last executed packet; -1 before the first.
    int lastSeq() const { return haveLast_ ? last_.seq : -1; }
    uint64_t executed() const { return executed_; }
    uint64_t duplicates() const { return duplicates_; }
    uint64_t malformed() const { return malformed_; }
    // Requests that stopped arriving and were dropped.
    uint64_t dropped() const { return dropped_; }
    const FaultCounts &faults() const { return counts_; }

private:
    enum class Fault { None, Lost, Corrupt, Nak, Busy, Garbage };
    Fault draw();
    // The replies to the events in events_ into `out`.
    void answerEvents(std::vector<Reply> &out);
    // The reply to one packet into `r`, which comes in empty; left empty with no
    // busy time when there is nothing to send.
    void answer(const korvan::frame::Request &req, Reply &r);
    void deliver(const Bytes &packet, int workMs, Fault f, Reply &r);
    // The answer `a` to `req` framed into last_.packet.
    void frame(const korvan::frame::Request &req, CommandAnswer &a);

    FiscalPrinter &printer_;
    FaultOptions opt_;
    std::mt19937_64 rng_;
    korvan::frame::Deframer deframer_{korvan::frame::Deframer::Expect::Requests};
    std::vector<korvan::frame::Event> events_; // reused by every receive()
    Bytes command_;                            // reused by every answer()
    CommandAnswer answer_;                     // reused by every answer()
    bool dead_ = false;
    bool haveLast_ = false;
    LastExchange last_;          // the packet's number and the answer sent
    bool exchangeWaits_ = false; // last_ is not written yet
    uint64_t executed_ = 0, duplicates_ = 0, malformed_ = 0, dropped_ = 0;
    FaultCounts counts_;
};

} // namespace emu
