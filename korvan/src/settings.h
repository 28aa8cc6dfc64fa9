// The library's settings: device name, line speed, time-outs and retry counts,
// all in one place. Parsing is pure: the environment comes in as a lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvan {

struct Timing {
    int answerTimeoutMs = 500;   // KORVAN_ANSWER_TIMEOUT_MS: first byte of an answer
    int overallLimitMs = 300000; // KORVAN_OVERALL_LIMIT_MS: one whole exchange
    int retries = 3;             // KORVAN_RETRIES: resends after a time-out
    int nakRetries = 3;          // KORVAN_NAK_RETRIES: resends after "not acknowledged"
    int writeTimeoutMs = 2000;   // KORVAN_WRITE_TIMEOUT_MS: line takes one packet
    int connectTimeoutMs = 3000; // KORVAN_CONNECT_TIMEOUT_MS: network connection set up
};

struct Settings {
    std::string device; // KORVAN_PORT<N>, else the platform's default name
    int baud = 9600;    // KORVAN_BAUD<N>, else KORVAN_BAUD
    Timing timing;
    std::string traceFile; // KORVAN_TRACE; empty: no trace
};

using Lookup = std::function<const char *(const char *name)>;

// The default device name of port N (1..255) on this platform; defined by the
// port backend.
std::string defaultDeviceName(uint8_t port);

// Reads the settings for port N (1..255); nullopt when one of them is invalid.
std::optional<Settings> readSettings(uint8_t port, const Lookup &lookup);

// True for the line speeds the library supports.
bool supportedBaud(long baud);

} // namespace korvan
