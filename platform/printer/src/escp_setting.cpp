// The setting LISTAR_ESCP (see platform/escp_setting.h): a pure parser.
#include "platform/escp_setting.h"

namespace platform::printer::escp {

namespace {

// Gives back a view into the caller's text, not a copy, and an empty view for blank input;
// newlines are not stripped here.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Reads one option into the entry and returns false for one it does not know. A repeated key
// overwrites the earlier value, so the last one wins.
bool readOption(std::string_view option, SettingEntry &entry) {
    // Only the first '=' splits, so "device=a=b" gives the value "a=b"; without one, substr takes
    // the whole option as the key.
    const size_t eq = option.find('=');
    const std::string_view key = trim(option.substr(0, eq));
    if (eq != std::string_view::npos) {
        const std::string_view value = trim(option.substr(eq + 1));
        if (value.empty()) {
            return false;
        }
        if (key == "device") {
            entry.device = value;
            return true;
        }
        if (key == "file") {
            entry.folder = value;
            return true;
        }
        if (key == "carriage" && (value == "80" || value == "136")) {
            entry.carriageColumns = value == "80" ? kNarrowCarriage : kWideCarriage;
            return true;
        }
        return false;
    }
    if (const auto d = dialectByName(key)) {
        entry.dialect = d;
        return true;
    }
    if (const auto t = charTableByName(key)) {
        entry.table = t;
        return true;
    }
    if (key == "reverse") {
        entry.reverseFeed = true;
        return true;
    }
    if (key == "pdf") {
        entry.keepPdf = true;
        return true;
    }
    return false;
}

} // namespace

// The first entry of that name wins over later duplicates. The pointer goes into entries, so it
// holds only while that list is unchanged.
const SettingEntry *ParsedSetting::find(std::string_view name) const {
    for (const SettingEntry &e : entries) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

std::string ParsedSetting::problem() const {
    if (badEntry == 0) {
        return {};
    }
    return "entry " + std::to_string(badEntry) +
           " of the setting LISTAR_ESCP cannot be read: each entry is "
           "<printer>=<option>,... with the options escp, escp2, pc437, pc852, pc855, pc866, "
           "reverse, carriage=80, carriage=136, device=<path>, file=<folder> and pdf";
}

// What the entry sets wins; the dialect falls back to the argument, the table and the carriage to
// the StreamOptions defaults.
StreamOptions streamOptions(const SettingEntry &entry, Dialect dialect) {
    StreamOptions options;
    options.dialect = entry.dialect.value_or(dialect);
    options.table = entry.table.value_or(options.table);
    options.reverseFeed = entry.reverseFeed;
    options.carriageColumns = entry.carriageColumns.value_or(options.carriageColumns);
    return options;
}

// Bad entries are left out while parsing goes on, so good ones after them still count; only the
// first bad one's number is kept.
ParsedSetting parseSetting(std::string_view text) {
    ParsedSetting parsed;
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find_first_of(";\n");
        const std::string_view raw = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (raw.empty()) {
            continue;
        }
        // Blank pieces are not counted: in "a=escp;;b=foo" the bad entry is number 2.
        ++number;
        SettingEntry entry;
        const size_t eq = raw.find('=');
        entry.name = trim(raw.substr(0, eq));
        bool good = !entry.name.empty();
        std::string_view options = eq == std::string_view::npos ? "" : raw.substr(eq + 1);
        // Stops at the first bad option. A name without options is accepted, and so is a trailing
        // comma, as only blank text is left after it.
        while (good && !trim(options).empty()) {
            const size_t comma = options.find(',');
            good = readOption(options.substr(0, comma), entry);
            options = comma == std::string_view::npos ? "" : options.substr(comma + 1);
        }
        // Checked once all options are read, so their order does not matter: device and file
        // exclude each other, and pdf excludes both.
        good = good && (entry.device.empty() || entry.folder.empty()) &&
               !(entry.keepPdf && (!entry.device.empty() || !entry.folder.empty()));
        if (!good) {
            if (parsed.badEntry == 0) {
                parsed.badEntry = number;
            }
            continue;
        }
        parsed.entries.push_back(std::move(entry));
    }
    return parsed;
}

} // namespace platform::printer::escp
