// The library's settings: device name, line speed, time-outs and retry counts,
// read through the one table of korvan/settings_table.h, from the environment
// or from an explicit settings block. Parsing is pure: the environment comes
// in as a lookup.
#pragma once

#include "korvan/settings_table.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvan {

// The defaults are the table's.
struct Timing {
    int answerTimeoutMs = int(setting(SettingId::AnswerTimeout).defaultValue);
    int overallLimitMs = int(setting(SettingId::OverallLimit).defaultValue);
    int retries = int(setting(SettingId::Retries).defaultValue);
    int nakRetries = int(setting(SettingId::NakRetries).defaultValue);
    int writeTimeoutMs = int(setting(SettingId::WriteTimeout).defaultValue);
    int connectTimeoutMs = int(setting(SettingId::ConnectTimeout).defaultValue);
};

struct Settings {
    std::string device; // KORVAN_PORT<N>, else the platform's default name
    int baud = int(setting(SettingId::Baud).defaultValue);
    Timing timing;
    std::string traceFile; // KORVAN_TRACE; empty: no trace
};

// The field that a numeric setting (SettingKind::Speed or Number) fills;
// nullptr for the others.
int *numberField(SettingId id, Settings &s);

using Lookup = std::function<const char *(const char *name)>;

// The default device name of port N (1..255) on this platform; defined by the
// port backend.
std::string defaultDeviceName(uint8_t port);

// Reads the settings for port N (1..255) from the environment; nullopt when
// one of them is invalid. An empty value counts as not set, but for the
// device, whose empty name is invalid.
std::optional<Settings> readSettings(uint8_t port, const Lookup &lookup);

// Reads an explicit settings block (see InitCommWithSettings in korvan.h):
// lines NAME=value under the table's keys; what the block does not name
// keeps its default, the environment is not read. nullopt for a null
// pointer, a block longer than kMaxSettingsBlock, a line without '=', an
// unknown or repeated name, an invalid value, or no device.
std::optional<Settings> readSettingsBlock(const char *block);

} // namespace korvan
