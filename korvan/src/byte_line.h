// The byte line under the exchange: a serial device, a pseudo-terminal or an
// in-memory fake. Everything the exchange needs from the outside world.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvan {

enum class IoResult {
    Ok,      // done (read: at least one byte, or none when the wait was cut short)
    Timeout, // nothing happened within the time given
    Error,   // the line failed (hang-up, device gone)
    Lost,    // the network connection was closed or reset by the other end
};

class ByteLine {
public:
    virtual ~ByteLine() = default;
    // Writes all bytes, waiting at most timeoutMs for the line to take them.
    virtual IoResult write(std::span<const uint8_t> bytes, int timeoutMs) = 0;
    // Waits at most timeoutMs for bytes and reads what is there into buf.
    virtual IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) = 0;
    // Drops bytes received but not yet read (stale answers of an earlier exchange).
    virtual void discardInput() = 0;
    // A monotonic clock in milliseconds.
    virtual int64_t nowMs() = 0;
};

} // namespace korvan
