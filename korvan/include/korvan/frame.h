// Wire framing of the fiscal printer protocol: pure functions over bytes, no I/O.
// Shared by the serial library (host side) and the printer emulator (printer side).
//
// Host to printer:   01 LEN SEQ CMD DATA... 05 BCC BCC BCC BCC 03
// Printer to host:   01 LEN SEQ CMD DATA... 04 S0..S5 05 BCC BCC BCC BCC 03
//   LEN = 0x20 + number of bytes from LEN to 05 inclusive (at most 0xFF)
//   BCC = 16-bit sum of the bytes from LEN to 05 inclusive, four bytes,
//         most significant nibble first, each nibble + 0x30
// Single bytes outside a packet: 0x16 busy, 0x15 not acknowledged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvan::frame {

inline constexpr uint8_t kStart = 0x01;     // SOH
inline constexpr uint8_t kEnd = 0x03;       // ETX
inline constexpr uint8_t kStatusSep = 0x04; // EOT: data part ends, status follows
inline constexpr uint8_t kPostamble = 0x05; // ENQ: end of the checksummed part
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kBusy = 0x16;
inline constexpr uint8_t kSeqMin = 0x20;
inline constexpr uint8_t kSeqMax = 0x7F;
inline constexpr uint8_t kLenOffset = 0x20;
inline constexpr size_t kStatusBytes = 6;

// A packet that has started and then gets no byte for this long has stopped
// arriving: line noise that looked like a start byte and a length, or a
// packet cut off. A real line has no such pause inside a frame: at the
// slowest speed (1200 baud) a byte takes 8.3 ms, USB adapters hand over what
// they have every 16 ms, and a sender writes a packet in one go. It is
// shorter than the default answer wait (500 ms), so the packet behind the
// noise is still answered within the first wait.
inline constexpr int64_t kFrameGapMs = 200;

// Longest command text (code + data) a request can carry: LEN <= 0xFF.
inline constexpr size_t kMaxCommand = 0xFF - kLenOffset - 3;
// Longest data part a response can carry: LEN SEQ CMD DATA 04 S0..S5 05 with LEN <= 0xFF.
inline constexpr size_t kMaxResponseData = 0xFF - kLenOffset - 5 - kStatusBytes;

using Bytes = std::vector<uint8_t>;
using Status = std::array<uint8_t, kStatusBytes>;

// 16-bit sum of the bytes.
uint16_t checksum(std::span<const uint8_t> bytes);
// The four checksum bytes of a sum.
std::array<uint8_t, 4> encodeChecksum(uint16_t sum);

// A request packet; false (out untouched) when the command is empty, longer
// than kMaxCommand, or seq lies outside 0x20..0x7F.
bool buildRequest(uint8_t seq, std::span<const uint8_t> command, Bytes &out);
// A response packet; false (out untouched) when data is longer than
// kMaxResponseData or seq lies outside 0x20..0x7F.
bool buildResponse(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data, const Status &status,
                   Bytes &out);

struct Request {
    uint8_t seq = 0;
    uint8_t cmd = 0;
    Bytes data; // the command text after its first byte
};

struct Response {
    uint8_t seq = 0;
    uint8_t cmd = 0;
    Bytes data;
    Status status{};
};

// What the deframer recognised in the byte stream.
enum class EventKind {
    Busy,      // a 0x16 outside a packet
    Nak,       // a 0x15 outside a packet
    Packet,    // a well-formed packet of the expected direction
    Malformed, // a packet start whose packet turned out broken (length, layout, checksum)
    Dropped,   // a packet start whose packet stopped arriving (kFrameGapMs)
};

struct Event {
    EventKind kind;
    Request request;   // Packet, when the deframer expects requests
    Response response; // Packet, when the deframer expects responses
};

// Incremental deframer, safe for any byte stream of any length: memory stays
// bounded by one packet, every byte is looked at a bounded number of times, and
// bytes before a packet start (garbage) are skipped and counted. After a
// malformed packet it resynchronises at the next start byte after the broken
// packet's start, so a good packet hidden inside garbage is still found.
//
// A packet that stops arriving is dropped the same way once the line has been
// quiet for kFrameGapMs: the caller, which owns the clock, gives the time of
// each feed and calls expire() when a wait until deadline() brought nothing.
// Only a quiet line drops a packet, never the time a byte arrives at: a host
// that was slow to read finds the bytes of a whole packet waiting.
class Deframer {
public:
    enum class Expect { Requests, Responses };
    explicit Deframer(Expect expect) : expect_(expect) {}

    // Appends the events found in `bytes`, received at `nowMs` (a monotonic
    // clock), to `out`, in stream order.
    void feed(std::span<const uint8_t> bytes, int64_t nowMs, std::vector<Event> &out);
    // The same for a caller without a clock: the bytes count as received at
    // the time of the last timed feed.
    void feed(std::span<const uint8_t> bytes, std::vector<Event> &out) {
        feed(bytes, lastMs_, out);
    }
    // While a packet has started: the time by which its next byte is due.
    std::optional<int64_t> deadline() const {
        return inPacket() ? std::optional<int64_t>(lastMs_ + kFrameGapMs) : std::nullopt;
    }
    // The line brought nothing up to `nowMs`: a packet due before then is
    // dropped (a Dropped event) and the bytes after its start byte are looked
    // at again, their events appended to `out`.
    void expire(int64_t nowMs, std::vector<Event> &out);
    // Forgets a partly received packet.
    void reset();
    // Takes back the storage of a packet's data part that the caller is done
    // with: the next packet's data is read into it, so a host that hands
    // every answer's storage back allocates nothing per packet.
    void recycle(Bytes &&storage) { spare_ = std::move(storage); }
    // Bytes skipped outside packets since construction or reset.
    size_t skipped() const { return skipped_; }
    // True while a packet has started but not yet ended.
    bool inPacket() const { return !buf_.empty(); }

private:
    void tryParse(std::vector<Event> &out);
    size_t takeBody(std::span<const uint8_t> bytes);
    void run(std::span<const uint8_t> bytes, std::vector<Event> &out);

    Expect expect_;
    Bytes buf_;
    Bytes spare_; // storage for the next packet's data part
    size_t skipped_ = 0;
    int64_t lastMs_ = 0; // when the last bytes were fed
};

} // namespace korvan::frame
