// The service's configuration file (JSON): the listen address, the browser
// origins, the access token, the bounds, the journal and the printers.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace service {

// Default listen address and port.
inline constexpr const char *kDefaultAddress = "127.0.0.1";
inline constexpr int kDefaultPort = 8460;

struct PrinterConfig {
    std::string id;
    std::string port; // the device path, stable name or tcp://HOST:PORT
    // The serial library's settings for this printer, by their names in the
    // library's settings table (KORVAN_BAUD, KORVAN_ANSWER_TIMEOUT_MS, ...),
    // to their values; the others take the library's defaults.
    std::map<std::string, std::string> serial;
};

// The link to an MQTT 5 broker (the "broker" section): off while url is
// empty. The password is never in the file itself: password_file names a
// file that holds it, password_env an environment variable; resolvePassword
// reads it.
struct BrokerConfig {
    std::string url;  // mqtts://HOST[:PORT], or mqtt:// for a broker on this machine
    bool tls = true;  // mqtts
    std::string host; // as written ([::1] with its brackets)
    int port = 8883;
    std::string site, till;
    std::string username, passwordFile, passwordEnv;
    std::string password; // filled by resolvePassword; never shown
    std::string caFile, certificateFile, keyFile;
    std::string prefix = "kasix";
    int keepAliveS = 30;
    int sessionExpiryS = 7 * 24 * 3600;
    // Unsent events a printer's journal keeps while the broker is away.
    size_t outboxLimit = 100000;
    int reconnectMinMs = 500;
    int reconnectMaxMs = 30000;
    bool enabled() const { return !url.empty(); }
};

struct Config {
    std::string address = kDefaultAddress;
    int port = kDefaultPort;
    std::string token;
    std::vector<std::string> allowedOrigins;
    size_t queueLimit = 32;
    size_t maxBodyBytes = 64 * 1024;
    int defaultWaitMs = 30000;
    int maxWaitMs = 600000;
    // The journal's folder: one SQLite file per printer, "<id>.sqlite", so that
    // the printers' durable writes do not wait for each other.
    std::string journalDir = "kasix-service-journal";
    // A receipt without an Idempotency-Key is refused (a retry of it would
    // print twice) unless this is set, for hosts that cannot send one.
    bool allowReceiptsWithoutKey = false;
    // HTTPS: a certificate and its key (PEM files), or one made at the first
    // start and kept in <journal_dir>/tls (selfSigned); neither: plain HTTP.
    std::string certificateFile, keyFile;
    bool selfSigned = false;
    size_t maxConnections = 256;
    // A status request after this long without a request; 0: none.
    int statusPollMs = 5000;
    std::vector<PrinterConfig> printers;
    BrokerConfig broker;
};

// A bad configuration: the message names the key and the value.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the text of a configuration file; throws ConfigError.
Config parseConfig(const std::string &text);
Config loadConfig(const std::string &path);
// Checks what depends on more than one key (a non-loopback address needs a
// token); throws ConfigError. Run after command-line overrides.
void checkConfig(const Config &c);

bool isLoopback(const std::string &address);

// Reads the broker's password from its file or its environment variable
// (a file's last line break is not part of it); throws ConfigError naming
// the file or the variable, never the password.
void resolvePassword(BrokerConfig &b);

// The configuration key of a setting of the serial library's table
// ("answer_timeout_ms" for KORVAN_ANSWER_TIMEOUT_MS); empty for the port,
// which is the printer's "port".
std::string serialConfigKey(const char *tableKey);

} // namespace service
