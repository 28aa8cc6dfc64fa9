// The opt-in support trace: every packet sent and every byte received, in hex
// and as text. Formatting is pure; the sink writes the lines somewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvan {

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void line(const std::string &text) = 0;
};

// A sink appending to a file (with a wall-clock time stamp per line); null
// when the file cannot be opened.
std::unique_ptr<TraceSink> openTraceFile(const std::string &path);

// Which bytes of a request packet must not appear in a trace: the operator
// password field of the receipt-opening commands "0" and "U" (data
// "1,<password>,1") and, since it reveals the password's digit sum, the
// packet's checksum. Same length as the packet.
std::vector<bool> secretBytes(std::span<const uint8_t> requestPacket);

// "<dir> 01 24 30 4A ... |.$0J...|" with masked bytes shown as "**" and "*".
std::string formatBytes(char dir, std::span<const uint8_t> bytes, const std::vector<bool> &mask);

// Collects the trace of one device; all methods do nothing without a sink.
class Tracer {
public:
    explicit Tracer(std::unique_ptr<TraceSink> sink) : sink_(std::move(sink)) {}
    void sent(std::span<const uint8_t> packet);
    void received(std::span<const uint8_t> bytes);
    void note(const std::string &text);
    // An answer that is not the answer to the packet sent, by its number and command.
    void passedOver(uint8_t seq, uint8_t cmd);
    // What one of the C functions returned, with the code's name and
    // meaning: "# WriteCommand: KORVAN_E_TIMEOUT (-1) time-out: ...". A
    // handle from InitComm or InitCommWithSettings is written as such.
    void result(const char *function, int32_t code);
    void flush(); // writes a pending run of busy bytes

private:
    std::unique_ptr<TraceSink> sink_;
    size_t busyRun_ = 0;
};

} // namespace korvan
