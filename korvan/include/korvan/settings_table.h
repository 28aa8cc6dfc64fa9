// The serial library's settings in one table: for each, its name in the
// environment and in an explicit settings block (InitCommWithSettings), its
// default, the values it takes, its unit and what it does. The library reads
// its settings through this table; the documentation, the service's
// configuration and the tool's options are checked against it. Header-only:
// readable without linking the library.
//
// A new setting is one more row here and, in the library, the field it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

// What the library does with a setting's value.
enum class SettingId {
    Port,
    Baud,
    AnswerTimeout,
    OverallLimit,
    Retries,
    NakRetries,
    WriteTimeout,
    ConnectTimeout,
    Trace,
};

// How a value is read.
enum class SettingKind {
    Device, // a device name, a stable name or tcp://HOST:PORT; an empty value is invalid
    Speed,  // one of kBaudRates
    Number, // a whole decimal number from min to max, digits only
    File,   // a file name
};

// The line speeds the library supports, in bits per second.
inline constexpr int64_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

struct SettingRow {
    SettingId id;
    // The name in the environment; "<N>" at its end stands for the port
    // number (KORVAN_PORT<N> is KORVAN_PORT1 for port 1).
    const char *environment;
    // The environment's name for every port (the key below), read when the
    // port's own name is not set.
    bool commonFallback;
    // The name in a settings block: the environment's name without "<N>".
    const char *key;
    SettingKind kind;
    int64_t defaultValue;    // Speed and Number
    const char *defaultText; // the default as the documentation writes it
    int64_t min, max;        // Number
    const char *values;      // Device and File: the values taken, in words
    const char *unit;        // "" when the value has none
    const char *meaning;     // what it does, one English sentence
};

inline constexpr SettingRow kSettings[] = {
    {SettingId::Port, "KORVAN_PORT<N>", false, "KORVAN_PORT", SettingKind::Device, 0,
     "Linux /dev/ttyS<N-1>, Windows COM<N>", 0, 0,
     "a device name (/dev/ttyUSB0, COM7), a stable name (/dev/serial/by-id/...) or "
     "tcp://HOST:PORT (HOST a name, an IPv4 address or an IPv6 address in brackets)",
     "",
     "The device of port N, or the network printer or serial device server that serves it "
     "in raw TCP mode."},
    {SettingId::Baud, "KORVAN_BAUD<N>", true, "KORVAN_BAUD", SettingKind::Speed, 9600, "9600", 0, 0,
     nullptr, "baud",
     "The line speed, 8 data bits, no parity, 1 stop bit, no flow control (the port's own "
     "KORVAN_BAUD<N> wins over KORVAN_BAUD; network ports have none)."},
    {SettingId::AnswerTimeout, "KORVAN_ANSWER_TIMEOUT_MS", false, "KORVAN_ANSWER_TIMEOUT_MS",
     SettingKind::Number, 500, "500", 1, 600000, nullptr, "ms",
     "How long to wait for the first byte of an answer; every busy byte the printer sends "
     "starts the wait again."},
    {SettingId::OverallLimit, "KORVAN_OVERALL_LIMIT_MS", false, "KORVAN_OVERALL_LIMIT_MS",
     SettingKind::Number, 300000, "300000", 1, 86400000, nullptr, "ms",
     "The longest one exchange may last, however long the printer says it is busy (long "
     "enough for a daily report)."},
    {SettingId::Retries, "KORVAN_RETRIES", false, "KORVAN_RETRIES", SettingKind::Number, 3, "3", 0,
     100, nullptr, "resends",
     "How often a packet is sent again after the answer wait ran out, before "
     "KORVAN_E_TIMEOUT."},
    {SettingId::NakRetries, "KORVAN_NAK_RETRIES", false, "KORVAN_NAK_RETRIES", SettingKind::Number,
     3, "3", 0, 100, nullptr, "resends",
     "How often a packet is sent again after a \"not acknowledged\" byte, before "
     "KORVAN_E_NOT_ACKNOWLEDGED."},
    {SettingId::WriteTimeout, "KORVAN_WRITE_TIMEOUT_MS", false, "KORVAN_WRITE_TIMEOUT_MS",
     SettingKind::Number, 2000, "2000", 1, 600000, nullptr, "ms",
     "The longest wait for the line to take a packet, before KORVAN_E_LINE."},
    {SettingId::ConnectTimeout, "KORVAN_CONNECT_TIMEOUT_MS", false, "KORVAN_CONNECT_TIMEOUT_MS",
     SettingKind::Number, 3000, "3000", 1, 600000, nullptr, "ms",
     "The longest wait for a network connection (tcp://) to be set up, before "
     "KORVAN_E_CONNECT_TIMEOUT."},
    {SettingId::Trace, "KORVAN_TRACE", false, "KORVAN_TRACE", SettingKind::File, 0, "off", 0, 0,
     "a file name", "",
     "The file the wire trace is appended to: every packet sent and byte received, and each "
     "call's code with its meaning, the operator password masked."},
};

// The longest settings block InitCommWithSettings takes, in bytes without
// its terminating zero.
inline constexpr size_t kMaxSettingsBlock = 4096;

// True when the setting has a name of its own per port ("<N>").
constexpr bool perPort(const SettingRow &row) {
    return std::string_view(row.environment).ends_with("<N>");
}

// The environment's name of the setting for port N ("KORVAN_PORT3").
inline std::string environmentName(const SettingRow &row, int port) {
    std::string_view name(row.environment);
    if (!perPort(row)) {
        return std::string(name);
    }
    name.remove_suffix(3);
    return std::string(name) + std::to_string(port);
}

// The row whose block key is `key`; nullptr when there is none.
constexpr const SettingRow *settingByKey(std::string_view key) {
    for (const SettingRow &row : kSettings) {
        if (key == row.key) {
            return &row;
        }
    }
    return nullptr;
}

// The row of `id` (every id has one).
constexpr const SettingRow &setting(SettingId id) {
    for (const SettingRow &row : kSettings) {
        if (row.id == id) {
            return row;
        }
    }
    return kSettings[0];
}

// The values a setting takes, as the documentation writes them: "1 to
// 600000", the list of speeds "1200, 2400, ...", or the words of the row.
inline std::string allowedValues(const SettingRow &row) {
    switch (row.kind) {
    case SettingKind::Number:
        return std::to_string(row.min) + " to " + std::to_string(row.max);
    case SettingKind::Speed: {
        std::string out;
        for (int64_t rate : kBaudRates) {
            out += (out.empty() ? "" : ", ") + std::to_string(rate);
        }
        return out;
    }
    case SettingKind::Device:
    case SettingKind::File:
        break;
    }
    return row.values;
}

} // namespace korvan
