// kasix-central's configuration file (JSON): the broker, the database and
// the bound of a message. Secrets (the broker's password, the database's
// connection string) are never in the file itself: the file names another
// file or an environment variable that holds them.
#pragma once

#include "message.h"

#include <stdexcept>
#include <string>

namespace central {

// Where a secret is read from: a file (its text without the line end) or
// an environment variable.
struct SecretSource {
    std::string file, env;
    bool empty() const { return file.empty() && env.empty(); }
};

struct BrokerConfig {
    // mqtt://host:port (plain, for a loopback or a private network) or
    // mqtts://host:port (TLS).
    std::string url;
    // The session's name at the broker: stable across restarts, so that the
    // broker keeps what was not acknowledged; each copy of the program has
    // its own.
    std::string clientId;
    // The shared subscription's group: the copies in one group share the
    // messages, each message goes to one of them.
    std::string group = "kasix-central";
    // Off: plain subscriptions, which a broker keeps in the session across
    // its own restart (mosquitto 2.0 does not keep shared ones: what the
    // services publish after the broker's restart, before this program has
    // subscribed again, has no subscriber and is dropped). Every copy then
    // gets every message; the database stores each event once all the same.
    bool shared = true;
    std::string prefix = "kasix";
    std::string username;
    SecretSource password;
    // TLS: the authorities that sign the broker's certificate, and this
    // program's certificate and key when the broker asks for one.
    std::string caFile, certFile, keyFile;
    int keepAliveS = 30;
    // How long the broker keeps the session (and its queue) while the
    // program is away.
    int sessionExpiryS = 7 * 24 * 3600;
};

struct Config {
    BrokerConfig broker;
    // The libpq connection string or URI.
    SecretSource database;
    size_t maxMessageBytes = kDefaultMaxMessageBytes;
};

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ConfigError naming the key and what is wrong.
Config parseConfig(const std::string &text);
Config loadConfig(const std::string &path);

// The secret's text; throws ConfigError (naming the file or the variable,
// never the value) when it cannot be read or is empty.
std::string readSecret(const SecretSource &s, const std::string &what);

// "mqtt://h:p" -> "tcp://h:p", "mqtts://h:p" -> "ssl://h:p" (the client
// library's names); "" for any other form.
std::string clientUri(const std::string &url);

} // namespace central
