#include "settings.h"

#include <cerrno>
#include <cstdlib>

namespace korvan {

namespace {

// A whole decimal number in [lo, hi], nothing else around it.
bool parseInt(const char *text, long lo, long hi, long &out) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Unset keeps the default; set but invalid fails.
bool readInt(const Lookup &lookup, const char *name, long lo, long hi, int &target) {
    const char *v = lookup(name);
    if (v == nullptr) {
        return true;
    }
    long parsed = 0;
    if (!parseInt(v, lo, hi, parsed)) {
        return false;
    }
    target = static_cast<int>(parsed);
    return true;
}

} // namespace

bool supportedBaud(long baud) {
    switch (baud) {
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200:
        return true;
    default:
        return false;
    }
}

std::optional<Settings> readSettings(uint8_t port, const Lookup &lookup) {
    Settings s;
    const std::string portVar = "KORVAN_PORT" + std::to_string(port);
    const char *dev = lookup(portVar.c_str());
    if (dev != nullptr) {
        if (*dev == '\0') {
            return std::nullopt;
        }
        s.device = dev;
    } else {
        s.device = defaultDeviceName(port);
    }
    // The port's own speed wins over the common one.
    const std::string baudVar = "KORVAN_BAUD" + std::to_string(port);
    const char *b = lookup(baudVar.c_str());
    if (b == nullptr) {
        b = lookup("KORVAN_BAUD");
    }
    if (b != nullptr) {
        long baud = 0;
        if (!parseInt(b, 1, 4000000, baud) || !supportedBaud(baud)) {
            return std::nullopt;
        }
        s.baud = static_cast<int>(baud);
    }
    Timing &t = s.timing;
    if (!readInt(lookup, "KORVAN_ANSWER_TIMEOUT_MS", 1, 600000, t.answerTimeoutMs) ||
        !readInt(lookup, "KORVAN_OVERALL_LIMIT_MS", 1, 86400000, t.overallLimitMs) ||
        !readInt(lookup, "KORVAN_RETRIES", 0, 100, t.retries) ||
        !readInt(lookup, "KORVAN_NAK_RETRIES", 0, 100, t.nakRetries) ||
        !readInt(lookup, "KORVAN_WRITE_TIMEOUT_MS", 1, 600000, t.writeTimeoutMs) ||
        !readInt(lookup, "KORVAN_CONNECT_TIMEOUT_MS", 1, 600000, t.connectTimeoutMs)) {
        return std::nullopt;
    }
    if (const char *tr = lookup("KORVAN_TRACE")) {
        s.traceFile = tr;
    }
    return s;
}

} // namespace korvan
