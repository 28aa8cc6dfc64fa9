/*
 * Turns the JSON configuration into a checked Config, and stops at the first problem with a
 * ConfigError that names the key. loadConfig() reads the file and parseConfig() checks it through
 * one Section per object; an optional key that is absent keeps the value already in Config.
 * Secrets are handled in two steps: parsing records only where a secret is, and readSecret()
 * fetches it later, so a configuration can be checked where its secrets are not present.
 */
#include "config.h"

#include "json_input.h"
#include "topic.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace central {

namespace {

using nlohmann::json;

// One object of the file with its place in it ("broker."): each key read as
// one type, unknown keys refused.
class Section {
public:
    // Keeps a reference to `obj`, so the parsed document must outlive the Section. Unknown keys
    // are refused here, before any value is read, so a misspelt optional key is reported instead
    // of silently leaving its default.
    Section(const json &obj, std::string where, const std::set<std::string> &known)
        : obj_(obj), where_(std::move(where)) {
        if (!obj_.is_object()) {
            throw ConfigError("configuration key \"" + where_.substr(0, where_.size() - 1) +
                              "\" must be an object");
        }
        for (auto it = obj_.begin(); it != obj_.end(); ++it) {
            if (known.count(it.key()) == 0) {
                throw ConfigError("configuration key \"" + where_ + it.key() + "\": unknown key");
            }
        }
    }
    bool has(const char *key) const { return obj_.contains(key); }
    const json &at(const char *key) const { return obj_.at(key); }
    // An absent key leaves `into` as it was, which is how defaults survive. A key that is present
    // but empty is an error, so it cannot be used to clear a default.
    void text(const char *key, std::string &into) const {
        if (!has(key)) {
            return;
        }
        if (!at(key).is_string() || at(key).get_ref<const std::string &>().empty()) {
            fail(key, "must be a text that is not empty");
        }
        into = at(key).get<std::string>();
    }
    template <typename T>
    void whole(const char *key, T &into, long long lo, long long hi) const {
        if (!has(key)) {
            return;
        }
        const json &v = at(key);
        // 1.0 and 1e3 are floating-point numbers to the JSON library and are refused. An unsigned
        // number above the long long range turns negative in get, so it falls below `lo` as long
        // as `lo` is not negative. The caller must choose bounds that fit T, because the cast
        // below does not check.
        if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi) {
            fail(key,
                 "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        }
        into = static_cast<T>(v.get<long long>());
    }
    // "<name>_file" or "<name>_env", not both.
    SecretSource secret(const std::string &name) const {
        // With neither key the result is empty, and the caller decides whether that is allowed: it
        // is for the password, not for the database.
        SecretSource s;
        text((name + "_file").c_str(), s.file);
        text((name + "_env").c_str(), s.env);
        if (!s.file.empty() && !s.env.empty()) {
            throw ConfigError("configuration keys \"" + where_ + name + "_file\" and \"" + where_ +
                              name + "_env\": give one of them");
        }
        return s;
    }
    [[noreturn]] void fail(const std::string &key, const std::string &why) const {
        throw ConfigError("configuration key \"" + where_ + key + "\" " + why);
    }

private:
    const json &obj_;
    std::string where_;
};

std::string hostName() {
    // The array is zeroed and its last byte is kept from gethostname, so a name that was cut still
    // ends in a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "host";
    }
    std::string out;
    for (const char *p = name; *p != '\0'; ++p) {
        // Each character is tested alone as a one-letter id, so the dot in node.lan becomes '-'.
        out += isId(std::string_view(p, 1)) ? *p : '-';
    }
    return out;
}

} // namespace

std::string clientUri(const std::string &url) {
    for (const auto &[scheme, library] :
         {std::pair<const char *, const char *>{"mqtt://", "tcp://"}, {"mqtts://", "ssl://"}}) {
        const std::string s = scheme;
        // A path, query, user name or space after the scheme is refused, and so is a scheme with
        // nothing behind it.
        if (url.compare(0, s.size(), s) == 0 && url.size() > s.size() &&
            url.find_first_of("/?#@ ", s.size()) == std::string::npos) {
            return library + url.substr(s.size());
        }
    }
    return "";
}

Config parseConfig(const std::string &text) {
    service::JsonError error;
    const std::optional<json> doc = service::parseJson(text, error);
    if (!doc) {
        throw ConfigError("the configuration is not JSON: " + error.message + " (byte " +
                          std::to_string(error.byte) + ")");
    }
    Config c;
    const Section top(*doc, "", {"broker", "database", "max_message_bytes"});
    if (!top.has("broker") || !top.has("database")) {
        throw ConfigError("the configuration needs \"broker\" and \"database\"");
    }
    top.whole("max_message_bytes", c.maxMessageBytes, 256, 16 * 1024 * 1024);

    const Section b(top.at("broker"), "broker.",
                    {"url", "client_id", "group", "shared", "prefix", "username", "password_file",
                     "password_env", "ca_file", "cert_file", "key_file", "keep_alive_s",
                     "session_expiry_s"});
    BrokerConfig &k = c.broker;
    b.text("url", k.url);
    if (clientUri(k.url).empty()) {
        b.fail("url", "must be mqtts://HOST:PORT (TLS) or mqtt://HOST:PORT");
    }
    b.text("group", k.group);
    if (b.has("shared")) {
        if (!b.at("shared").is_boolean()) {
            b.fail("shared", "must be true or false");
        }
        k.shared = b.at("shared").get<bool>();
    }
    if (!isGroup(k.group)) {
        b.fail("group", "must be 1 to 64 letters, digits, '-' or '_'");
    }
    // The default is set before the key is read, so client_id replaces it and the check below
    // covers both. The fixed part has 14 characters, so a host name over 50 breaks the limit of 64
    // and client_id must then be given.
    k.clientId = "kasix-central-" + hostName();
    b.text("client_id", k.clientId);
    if (!isId(k.clientId)) {
        b.fail("client_id", "must be 1 to 64 letters, digits, '-' or '_'");
    }
    b.text("prefix", k.prefix);
    if (!isPrefix(k.prefix)) {
        b.fail("prefix", "must be levels of letters, digits, '-', '_' or '.' between '/'");
    }
    b.text("username", k.username);
    k.password = b.secret("password");
    if (!k.password.empty() && k.username.empty()) {
        b.fail("username", "is needed with a password");
    }
    b.text("ca_file", k.caFile);
    b.text("cert_file", k.certFile);
    b.text("key_file", k.keyFile);
    // True when exactly one of the two is given. The error names the absent one: with only
    // key_file set, it says that cert_file must come with it.
    if (k.certFile.empty() != k.keyFile.empty()) {
        b.fail(k.certFile.empty() ? "cert_file" : "key_file",
               "must come with broker." +
                   std::string(k.certFile.empty() ? "key_file" : "cert_file"));
    }
    // key_file needs no test of its own, since the check above has made sure that it comes with
    // cert_file.
    if (clientUri(k.url).rfind("tcp://", 0) == 0 && !(k.caFile.empty() && k.certFile.empty())) {
        b.fail("url", "must be mqtts:// for the TLS files to be used");
    }
    b.whole("keep_alive_s", k.keepAliveS, 5, 3600);
    b.whole("session_expiry_s", k.sessionExpiryS, 60, 0x7fffffff);

    const Section d(top.at("database"), "database.", {"conninfo_file", "conninfo_env"});
    c.database = d.secret("conninfo");
    if (c.database.empty()) {
        throw ConfigError("configuration key \"database\": give conninfo_file or conninfo_env, "
                          "the file or environment variable that holds the connection string");
    }
    return c;
}

Config loadConfig(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError("cannot read the configuration file " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return parseConfig(s.str());
}

std::string readSecret(const SecretSource &s, const std::string &what) {
    std::string value;
    if (!s.file.empty()) {
        std::ifstream in(s.file, std::ios::binary);
        if (!in) {
            throw ConfigError("cannot read " + what + " from the file " + s.file);
        }
        std::ostringstream text;
        text << in.rdbuf();
        value = text.str();
        // Editors and echo end a file with a line break that is not part of the secret: "abc\r\n"
        // becomes "abc". Spaces stay, and a value from the environment is taken as it is.
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
            value.pop_back();
        }
    } else if (!s.env.empty()) {
        const char *v = std::getenv(s.env.c_str());
        if (v == nullptr) {
            throw ConfigError("the environment variable " + s.env + " (" + what + ") is not set");
        }
        value = v;
    }
    // Also catches a source with neither a file nor a variable, and a file that held only line
    // breaks. The messages name the source, not the value.
    if (value.empty()) {
        throw ConfigError(what + " is empty");
    }
    return value;
}

} // namespace central
