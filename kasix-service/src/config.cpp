/*
 * Turns the JSON text of the configuration into a Config, and stops at the first fault with an
 * exception that names the key. loadConfig reads the file and hands it to parseConfig, which walks
 * the sections and leaves the nested ones to printer and broker; these fetch their values through
 * text and number, which supply the defaults. Two steps are left to the caller, as parseConfig
 * runs neither: resolvePassword, which fetches the broker's password from where the configuration
 * says it is, and checkConfig, which weighs the listening address against the token.
 */
#include "config.h"

#include "json_input.h"

#include <korvan/settings_table.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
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

// Never returns, and the callers rely on it: the code after a failed check takes the value as
// valid. Callers pass nullptr, which becomes a JSON null, where a key is missing and there is no
// value to show.
[[noreturn]] void fail(const std::string &key, const json &value, const std::string &why) {
    throw ConfigError("configuration key \"" + key + "\" = " + shown(value) + ": " + why);
}

// Refuses a misspelt key, which would otherwise go unnoticed while its default applied. Here where
// comes without a final dot ("broker"), whereas text and number want it with the dot ("broker."),
// because they append the key directly.
void onlyKeys(const json &obj, const std::string &where, const std::set<std::string> &known) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (known.count(it.key()) == 0) {
            fail(where.empty() ? it.key() : where + "." + it.key(), it.value(), "unknown key");
        }
    }
}

// The fallback stands in for a missing key only. An empty string in the file is returned as it is,
// so callers that need a value test for emptiness themselves, and a null is refused as not being a
// string.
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

// The range applies to a value from the file; the fallback is returned without a check, so it has
// to be sensible by itself.
long long number(const json &obj, const std::string &where, const char *key, long long fallback,
                 long long lo, long long hi) {
    if (!obj.contains(key)) {
        return fallback;
    }
    const json &v = obj.at(key);
    // The type is tested first because get would throw on a text. Keep lo at 0 or above: an
    // unsigned number too large for long long turns negative in the conversion, and the lower
    // bound is then what refuses it.
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi) {
        fail(where + key, v,
             "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v.get<long long>();
}

// Reads one entry of the list; index serves only to name the entry in messages, as in
// "printers[0].port".
PrinterConfig printer(const json &p, size_t index) {
    const std::string where = "printers[" + std::to_string(index) + "].";
    if (!p.is_object()) {
        fail("printers[" + std::to_string(index) + "]", p, "must be an object");
    }
    onlyKeys(p, where.substr(0, where.size() - 1), {"id", "port", "serial"});
    PrinterConfig out;
    // Tested before text is called: its fallback would turn a missing id into an empty one, and
    // p.at("id") in the next check would then throw a JSON exception instead of a ConfigError.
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
            // The keys allowed under "serial" are not listed here but come from the library's
            // settings table, compared in their short form. The port's row is passed over because
            // the port has its own key beside "serial".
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
                    // The type test has to stay on the left of &&: get would throw for a speed
                    // written as a text.
                    known = known || (v.is_number_integer() && v.get<long long>() == rate);
                }
                if (!known) {
                    fail(key, v, "must be one of " + korvan::allowedValues(*row));
                }
                // Stored under the table's full key, not the short one of the file, and as text:
                // the number 9600 becomes "9600".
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

// The "broker" section.
BrokerConfig broker(const json &b) {
    if (!b.is_object()) {
        fail("broker", b, "must be an object");
    }
    onlyKeys(b, "broker",
             {"url", "site", "till", "username", "password_file", "password_env", "ca_file",
              "certificate_file", "key_file", "topic_prefix", "keepalive_s", "session_expiry_s",
              "outbox_limit", "reconnect_min_ms", "reconnect_max_ms"});
    BrokerConfig out;
    for (const char *key : {"url", "site", "till"}) {
        if (!b.contains(key)) {
            fail(std::string("broker.") + key, nullptr, "is required");
        }
    }
    out.url = text(b, "broker.", "url", "");
    static const std::regex urlForm(
        R"((mqtts?)://([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:]+\])(:([0-9]{1,5}))?/?)");
    std::smatch m;
    if (!std::regex_match(out.url, m, urlForm)) {
        fail("broker.url", b.at("url"),
             "must be mqtts://HOST[:PORT] (or mqtt:// for a loopback test)");
    }
    out.tls = m[1] == "mqtts";
    out.host = m[2];
    out.port = m[4].matched ? std::stoi(m[4]) : (out.tls ? 8883 : 1883);
    if (out.port < 1 || out.port > 65535) {
        fail("broker.url", b.at("url"), "has a port out of 1 to 65535");
    }
    // isLoopback compares with "::1" without brackets, so they are taken off for the test;
    // out.host keeps them. The pattern guarantees a host that is not empty, so front() is valid.
    const std::string bare =
        out.host.front() == '[' ? out.host.substr(1, out.host.size() - 2) : out.host;
    if (!out.tls && !isLoopback(bare)) {
        fail("broker.url", b.at("url"),
             "mqtt:// is unencrypted: only for a broker on this machine; use mqtts://");
    }
    static const std::regex idForm("[A-Za-z0-9_-]{1,64}");
    for (const char *key : {"site", "till"}) {
        // Both names become levels of the broker's topics, so the form leaves out '/', '+' and
        // '#', which would add a level or act as a wildcard.
        const std::string v = text(b, "broker.", key, "");
        if (!std::regex_match(v, idForm)) {
            fail(std::string("broker.") + key, b.at(key),
                 "must be 1 to 64 letters, digits, '-' or '_'");
        }
        (std::string(key) == "site" ? out.site : out.till) = v;
    }
    out.username = text(b, "broker.", "username", "");
    out.passwordFile = text(b, "broker.", "password_file", "");
    out.passwordEnv = text(b, "broker.", "password_env", "");
    // Two sources are refused here because resolvePassword looks at the file first and would
    // silently pass over the variable.
    if (!out.passwordFile.empty() && !out.passwordEnv.empty()) {
        fail("broker.password_env", b.at("password_env"),
             "cannot be set together with broker.password_file");
    }
    if (out.username.empty() && (!out.passwordFile.empty() || !out.passwordEnv.empty())) {
        fail("broker.username", nullptr, "is required with a password");
    }
    static const std::regex envForm("[A-Za-z_][A-Za-z0-9_]{0,127}");
    if (!out.passwordEnv.empty() && !std::regex_match(out.passwordEnv, envForm)) {
        fail("broker.password_env", b.at("password_env"),
             "must name an environment variable (letters, digits, '_')");
    }
    out.caFile = text(b, "broker.", "ca_file", "");
    out.certificateFile = text(b, "broker.", "certificate_file", "");
    out.keyFile = text(b, "broker.", "key_file", "");
    // The certificate and its key are given together or not at all; the message names the one that
    // is missing.
    if (out.certificateFile.empty() != out.keyFile.empty()) {
        fail(out.keyFile.empty() ? "broker.key_file" : "broker.certificate_file", nullptr,
             "is required with broker." +
                 std::string(out.keyFile.empty() ? "certificate_file" : "key_file"));
    }
    // The key file needs no test of its own: after the check above it is set only if the
    // certificate is.
    if (!out.tls && (!out.caFile.empty() || !out.certificateFile.empty())) {
        fail("broker.url", b.at("url"), "is mqtt://: TLS files need mqtts://");
    }
    // The default is passed through the pattern below like a value from the file. It must fit it,
    // since the message reads topic_prefix with at(), which throws when the key is missing.
    out.prefix = text(b, "broker.", "topic_prefix", out.prefix);
    // Topic levels without the wildcards, and not the broker's own "$" topics.
    static const std::regex prefixForm("[A-Za-z0-9_.-]{1,64}(/[A-Za-z0-9_.-]{1,64}){0,3}");
    if (!std::regex_match(out.prefix, prefixForm)) {
        fail("broker.topic_prefix", b.at("topic_prefix"),
             "must be 1 to 4 topic levels of letters, digits, '.', '-' or '_'");
    }
    // The upper bounds of the numbers cast to int from here on, the longest being a year in
    // seconds (31536000), all fit in an int, so the casts do not cut a value from the file.
    out.keepAliveS = static_cast<int>(number(b, "broker.", "keepalive_s", out.keepAliveS, 2, 3600));
    out.sessionExpiryS = static_cast<int>(
        number(b, "broker.", "session_expiry_s", out.sessionExpiryS, 0, 365LL * 24 * 3600));
    out.outboxLimit =
        static_cast<size_t>(number(b, "broker.", "outbox_limit", 100000, 100, 10000000));
    out.reconnectMinMs =
        static_cast<int>(number(b, "broker.", "reconnect_min_ms", out.reconnectMinMs, 50, 600000));
    // Has to be read after reconnect_min_ms, whose value is the lower bound here: with a minimum
    // of 5000, a maximum of 2000 in the file is refused.
    out.reconnectMaxMs = static_cast<int>(
        number(b, "broker.", "reconnect_max_ms", out.reconnectMaxMs, out.reconnectMinMs, 3600000));
    return out;
}

} // namespace

// Fills in b.password from the file or the environment variable, and leaves it as it is when
// neither is named. The messages name the file or the variable, never what was read from it.
void resolvePassword(BrokerConfig &b) {
    if (!b.passwordFile.empty()) {
        std::ifstream in(b.passwordFile, std::ios::binary);
        if (!in) {
            throw ConfigError("cannot read the broker's password file \"" + b.passwordFile + "\"");
        }
        std::stringstream ss;
        ss << in.rdbuf();
        b.password = ss.str();
        // Takes off one line end, as editors leave it, and nothing more: "abc\r\n" becomes "abc",
        // while "abc\n\n" keeps a newline and blanks stay part of the password. A file with only a
        // line end then counts as empty.
        if (!b.password.empty() && b.password.back() == '\n') {
            b.password.pop_back();
            if (!b.password.empty() && b.password.back() == '\r') {
                b.password.pop_back();
            }
        }
        if (b.password.empty()) {
            throw ConfigError("the broker's password file \"" + b.passwordFile + "\" is empty");
        }
    } else if (!b.passwordEnv.empty()) {
        const char *v = std::getenv(b.passwordEnv.c_str());
        // A variable that is set but empty is treated as not set, just as an empty file is refused
        // above. Its value is taken whole, with no line end removed.
        if (v == nullptr || *v == '\0') {
            throw ConfigError("the environment variable " + b.passwordEnv +
                              " (broker.password_env) is not set");
        }
        b.password = v;
    }
}

// The name a setting has in the configuration file: the table's key without "KORVAN_" and in small
// letters. The port gives an empty text, as it has no key under "serial". Each table key must
// begin with that prefix, because its length is cut off without a look at it.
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

// Takes the text and not a path, so it touches no file: the files named in the configuration are
// neither opened nor looked for here.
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
              "default_wait_ms", "max_wait_ms", "journal_dir", "printers",
              "allow_receipts_without_key", "https", "max_connections", "status_poll_ms",
              "broker"});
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
        // A fixed text is passed in place of the value, so that a token that is too short does not
        // appear in the message.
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
    if (j.contains("allow_receipts_without_key")) {
        if (!j.at("allow_receipts_without_key").is_boolean()) {
            fail("allow_receipts_without_key", j.at("allow_receipts_without_key"),
                 "must be true or false");
        }
        c.allowReceiptsWithoutKey = j.at("allow_receipts_without_key").get<bool>();
    }
    // One key with two forms, so a self-signed certificate and one from files cannot be asked for
    // together. Without the key, these fields keep their defaults.
    if (j.contains("https")) {
        const json &h = j.at("https");
        if (h.is_string() && h.get<std::string>() == "self-signed") {
            c.selfSigned = true;
        } else if (h.is_object()) {
            onlyKeys(h, "https", {"certificate", "key"});
            c.certificateFile = text(h, "https.", "certificate", "");
            c.keyFile = text(h, "https.", "key", "");
            if (c.certificateFile.empty() || c.keyFile.empty()) {
                fail("https", h, "needs both \"certificate\" and \"key\" (PEM files)");
            }
        } else {
            fail("https", h, "must be \"self-signed\" or {\"certificate\": FILE, \"key\": FILE}");
        }
    }
    c.maxConnections = static_cast<size_t>(number(j, "", "max_connections", 256, 4, 100000));
    c.statusPollMs = static_cast<int>(number(j, "", "status_poll_ms", 5000, 0, 3600000));
    // This relies on the default folder in Config not being empty: an empty one then comes from
    // the file, and at() finds the key it reports.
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
        // insert reports false for an id that is already there. The comparison is exact, so "Bar"
        // and "bar" are two printers.
        if (!ids.insert(p.id).second) {
            fail("printers[" + std::to_string(i) + "].id", p.id, "is used twice");
        }
        c.printers.push_back(std::move(p));
    }
    // Comes after the printers because it looks at their ids again. Without a broker section,
    // "till" and "answers" remain usable as ids.
    if (j.contains("broker")) {
        c.broker = broker(j.at("broker"));
        for (size_t i = 0; i < c.printers.size(); ++i) {
            // Words of the broker's topics: <site>/till/... and <site>/answers/...
            const std::string &id = c.printers[i].id;
            // With a printer called "answers", its requests topic <prefix>/<site>/answers/requests
            // would itself lie under the prefix that answers are sent to.
            if (id == "till" || id == "answers") {
                fail("printers[" + std::to_string(i) + "].id", id,
                     "is a word of the broker's topics: choose another id");
            }
        }
    }
    return c;
}

// Opened in binary mode, so that line ends are not converted and the byte given for a JSON error
// counts the bytes of the file.
Config loadConfig(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError("cannot read the configuration file \"" + path + "\"");
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return parseConfig(ss.str());
}

// Judges the address and the token as they stand at the call, so it belongs after the last change
// to either; loadConfig does not call it.
void checkConfig(const Config &c) {
    if (!isLoopback(c.address) && c.token.empty()) {
        fail("listen.address", c.address,
             "is not a loopback address: the key \"token\" must then be set");
    }
}

} // namespace service
