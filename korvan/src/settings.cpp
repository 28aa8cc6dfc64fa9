/*
 * Turns setting texts into a Settings value, either from an environment lookup or from one text
 * block. Both readers start from the defaults and pass the texts they find to the same take, which
 * checks each one against its table row and stores it, numbers by way of numberField. A value is
 * therefore judged alike wherever it comes from. The first invalid one ends the reading with
 * nullopt, so a partly filled Settings never gets out.
 */
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

namespace korvan {

namespace {

// A whole decimal number in [lo, hi]: digits only, nothing around them.
bool parseWhole(std::string_view text, int64_t lo, int64_t hi, int64_t &out) {
    // from_chars takes a leading minus sign by itself, so without this check "-0" would pass as 0.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing text: for "96x" the parse stops at the x. A number too large
    // for int64_t comes back as an error in ec.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Takes `value` for the setting of `row` into `s`; false when it is invalid.
// An empty value keeps the default, but for a device.
bool take(const SettingRow &row, std::string_view value, Settings &s) {
    if (value.empty()) {
        return row.kind != SettingKind::Device;
    }
    int64_t number = 0;
    switch (row.kind) {
    case SettingKind::Device:
        s.device = value;
        return true;
    case SettingKind::File:
        s.traceFile = value;
        return true;
    case SettingKind::Speed:
        // The last entry of kBaudRates serves as the upper bound, so the highest rate has to stand
        // last; a higher one placed earlier would be refused here.
        if (!parseWhole(value, 1, std::end(kBaudRates)[-1], number) ||
            std::find(std::begin(kBaudRates), std::end(kBaudRates), number) ==
                std::end(kBaudRates)) {
            return false;
        }
        *numberField(row.id, s) = static_cast<int>(number);
        return true;
    case SettingKind::Number:
        if (!parseWhole(value, row.min, row.max, number)) {
            return false;
        }
        *numberField(row.id, s) = static_cast<int>(number);
        return true;
    }
    return false;
}

} // namespace

// take writes through this pointer without a null check, so each Speed or Number row of the table
// needs a case here that returns a field.
int *numberField(SettingId id, Settings &s) {
    switch (id) {
    case SettingId::Baud:
        return &s.baud;
    case SettingId::AnswerTimeout:
        return &s.timing.answerTimeoutMs;
    case SettingId::OverallLimit:
        return &s.timing.overallLimitMs;
    case SettingId::Retries:
        return &s.timing.retries;
    case SettingId::NakRetries:
        return &s.timing.nakRetries;
    case SettingId::WriteTimeout:
        return &s.timing.writeTimeoutMs;
    case SettingId::ConnectTimeout:
        return &s.timing.connectTimeoutMs;
    case SettingId::Port:
    case SettingId::Trace:
        break;
    }
    return nullptr;
}

std::optional<Settings> readSettings(uint8_t port, const Lookup &lookup) {
    Settings s;
    s.device = defaultDeviceName(port);
    for (const SettingRow &row : kSettings) {
        const char *value = lookup(environmentName(row, port).c_str());
        // The port's own value, else (not set or empty) the common one.
        if (row.commonFallback && (value == nullptr || *value == '\0')) {
            value = lookup(row.key);
        }
        if (value != nullptr && !take(row, value, s)) {
            return std::nullopt;
        }
    }
    return s;
}

std::optional<Settings> readSettingsBlock(const char *block) {
    if (block == nullptr) {
        return std::nullopt;
    }
    // Never look further than one byte past the longest block.
    const size_t length = strnlen(block, kMaxSettingsBlock + 1);
    if (length > kMaxSettingsBlock) {
        return std::nullopt;
    }
    std::string_view rest(block, length);
    if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
    }
    Settings s;
    bool named[std::size(kSettings)] = {};
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // Without a line break the rest becomes empty, which ends the loop after this line.
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (lf != std::string_view::npos && rest.empty()) {
            return std::nullopt; // an empty last line: two line breaks at the end
        }
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Only the first '=' divides the line, so a value may hold more of them.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return std::nullopt;
        }
        const SettingRow *row = settingByKey(line.substr(0, eq));
        if (row == nullptr || named[row - kSettings]) {
            return std::nullopt;
        }
        // The distance from the start of kSettings is the row's index, which holds only while
        // settingByKey returns a pointer into that array.
        named[row - kSettings] = true;
        if (!take(*row, line.substr(eq + 1), s)) {
            return std::nullopt;
        }
    }
    if (s.device.empty()) {
        return std::nullopt; // KORVAN_PORT is required
    }
    return s;
}

} // namespace korvan
