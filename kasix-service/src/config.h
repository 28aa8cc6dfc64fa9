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
    std::vector<PrinterConfig> printers;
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

// The configuration key of a setting of the serial library's table
// ("answer_timeout_ms" for KORVAN_ANSWER_TIMEOUT_MS); empty for the port,
// which is the printer's "port".
std::string serialConfigKey(const char *tableKey);

} // namespace service
