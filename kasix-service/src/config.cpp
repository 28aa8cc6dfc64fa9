#include "config.h"

#include "json_input.h"

#include <korvan/settings_table.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace service {
namespace {

using nlohmann::json;

// A value as the message shows it: numbers as they were written, texts
// quoted and cut, arrays and objects by their kind (they may be huge).
std::string shown(const json &v) {
    if (auto n = numberText(v)) {
        return *n;
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        return json(s.size() > 60 ? s.substr(0, 60) + "..." : s).dump();
    }
    if (v.is_array() || v.is_object()) {
        return typeName(v);
    }
    return v.dump();
}

[[noreturn]] void fail(const std::string &key, const json &value, const std::string &why) {
    throw ConfigError("configuration key \"" + key + "\" = " + shown(value) + ": " + why);
}

void onlyKeys(const json &obj, const std::string &where, const std::set<std::string> &known) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (known.count(it.key()) == 0) {
            fail(where.empty() ? it.key() : where + "." + it.key(), it.value(), "unknown key");
        }
    }
}

std::string text(const json &obj, const std::string &where, const char *key,
                 const std::string &fallback) {
    if (!obj.contains(key)) {
        return fallback;
    }
    const json &v = obj.at(key);
    if (!v.is_string()) {
        fail(where + key, v, "must be a string");
    }
    return v.get<std::string>();
}

long long number(const json &obj, const std::string &where, const char *key, long long fallback,
                 long long lo, long long hi) {
    if (!obj.contains(key)) {
        return fallback;
    }
    const json &v = obj.at(key);
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi) {
        fail(where + key, v,
             "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v.get<long long>();
}

PrinterConfig printer(const json &p, size_t index) {
    const std::string where = "printers[" + std::to_string(index) + "].";
    if (!p.is_object()) {
        fail("printers[" + std::to_string(index) + "]", p, "must be an object");
    }
    onlyKeys(p, where.substr(0, where.size() - 1), {"id", "port", "serial"});
    PrinterConfig out;
    if (!p.contains("id")) {
        fail(where + "id", nullptr, "is required");
    }
    out.id = text(p, where, "id", "");
    static const std::regex idForm("[A-Za-z0-9_-]{1,32}");
    if (!std::regex_match(out.id, idForm)) {
        fail(where + "id", p.at("id"), "must be 1 to 32 letters, digits, '-' or '_'");
    }
    if (!p.contains("port")) {
        fail(where + "port", nullptr, "is required");
    }
    out.port = text(p, where, "port", "");
    if (out.port.empty()) {
        fail(where + "port", p.at("port"), "must name the printer's device");
    }
    if (p.contains("serial")) {
        const json &s = p.at("serial");
        if (!s.is_object()) {
            fail(where + "serial", s, "must be an object");
        }
        for (auto it = s.begin(); it != s.end(); ++it) {
            const korvan::SettingRow *row = nullptr;
            for (const korvan::SettingRow &r : korvan::kSettings) {
                if (r.id != korvan::SettingId::Port && serialConfigKey(r.key) == it.key()) {
                    row = &r;
                }
            }
            const std::string key = where + "serial." + it.key();
            if (row == nullptr) {
                fail(key, it.value(), "unknown key");
            }
            const json &v = it.value();
            switch (row->kind) {
            case korvan::SettingKind::Speed: {
                bool known = false;
                for (int64_t rate : korvan::kBaudRates) {
                    known = known || (v.is_number_integer() && v.get<long long>() == rate);
                }
                if (!known) {
                    fail(key, v, "must be one of " + korvan::allowedValues(*row));
                }
                out.serial[row->key] = v.dump();
                break;
            }
            case korvan::SettingKind::Number:
                if (!v.is_number_integer() || v.get<long long>() < row->min ||
                    v.get<long long>() > row->max) {
                    fail(key, v, "must be a whole number from " + korvan::allowedValues(*row));
                }
                out.serial[row->key] = v.dump();
                break;
            case korvan::SettingKind::Device:
            case korvan::SettingKind::File:
                if (!v.is_string() || v.get<std::string>().empty()) {
                    fail(key, v, std::string("must be ") + row->values);
                }
                out.serial[row->key] = v.get<std::string>();
                break;
            }
        }
    }
    return out;
}

} // namespace

std::string serialConfigKey(const char *tableKey) {
    std::string k = tableKey;
    if (k == "KORVAN_PORT") {
        return "";
    }
    k.erase(0, std::string("KORVAN_").size());
    for (char &c : k) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return k;
}

bool isLoopback(const std::string &a) {
    return a == "localhost" || a == "::1" || a.rfind("127.", 0) == 0;
}

Config parseConfig(const std::string &textOfFile) {
    JsonError error;
    const std::optional<json> parsed = parseJson(textOfFile, error);
    if (!parsed) {
        throw ConfigError("the configuration is not valid JSON (byte " +
                          std::to_string(error.byte) + "): " + error.message);
    }
    const json &j = *parsed;
    if (!j.is_object()) {
        fail("(top level)", j, "must be an object");
    }
    onlyKeys(j, "",
             {"listen", "token", "allowed_origins", "queue_limit", "max_body_bytes",
              "default_wait_ms", "max_wait_ms", "journal_dir", "printers"});
    Config c;
    if (j.contains("listen")) {
        const json &l = j.at("listen");
        if (!l.is_object()) {
            fail("listen", l, "must be an object");
        }
        onlyKeys(l, "listen", {"address", "port"});
        c.address = text(l, "listen.", "address", c.address);
        if (c.address.empty()) {
            fail("listen.address", l.at("address"), "must not be empty");
        }
        c.port = static_cast<int>(number(l, "listen.", "port", c.port, 0, 65535));
    }
    c.token = text(j, "", "token", "");
    if (!c.token.empty() && c.token.size() < 16) {
        fail("token", "(hidden)", "must have at least 16 characters");
    }
    if (j.contains("allowed_origins")) {
        const json &o = j.at("allowed_origins");
        if (!o.is_array()) {
            fail("allowed_origins", o, "must be an array of origins");
        }
        static const std::regex originForm(R"(https?://[A-Za-z0-9.\-\[\]:]+)");
        for (size_t i = 0; i < o.size(); ++i) {
            if (!o[i].is_string() || !std::regex_match(o[i].get<std::string>(), originForm)) {
                fail("allowed_origins[" + std::to_string(i) + "]", o[i],
                     "must be an origin such as \"http://localhost:3000\" (no path)");
            }
            c.allowedOrigins.push_back(o[i].get<std::string>());
        }
    }
    c.queueLimit = static_cast<size_t>(number(j, "", "queue_limit", 32, 1, 100000));
    c.maxBodyBytes =
        static_cast<size_t>(number(j, "", "max_body_bytes", 64 * 1024, 256, 16 * 1024 * 1024));
    c.defaultWaitMs = static_cast<int>(number(j, "", "default_wait_ms", 30000, 0, 3600000));
    c.maxWaitMs = static_cast<int>(number(j, "", "max_wait_ms", 600000, 0, 3600000));
    c.journalDir = text(j, "", "journal_dir", c.journalDir);
    if (c.journalDir.empty()) {
        fail("journal_dir", j.at("journal_dir"), "must name a folder");
    }
    if (!j.contains("printers")) {
        fail("printers", nullptr, "is required: the list of printers");
    }
    const json &ps = j.at("printers");
    if (!ps.is_array() || ps.empty() || ps.size() > 64) {
        fail("printers", ps, "must be an array of 1 to 64 printers");
    }
    std::set<std::string> ids;
    for (size_t i = 0; i < ps.size(); ++i) {
        PrinterConfig p = printer(ps[i], i);
        if (!ids.insert(p.id).second) {
            fail("printers[" + std::to_string(i) + "].id", p.id, "is used twice");
        }
        c.printers.push_back(std::move(p));
    }
    return c;
}

Config loadConfig(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError("cannot read the configuration file \"" + path + "\"");
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return parseConfig(ss.str());
}

void checkConfig(const Config &c) {
    if (!isLoopback(c.address) && c.token.empty()) {
        fail("listen.address", c.address,
             "is not a loopback address: the key \"token\" must then be set");
    }
}

} // namespace service
