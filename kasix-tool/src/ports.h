// The serial ports of this machine and what the system knows of them; one
// backend file per operating system.
#pragma once

#include <string>
#include <vector>

namespace tool {

struct SerialPort {
    std::string device; // /dev/ttyUSB0, COM3
    std::string kind;   // "built-in", "USB serial", "USB modem (ACM)", "extra", ...
    std::vector<std::string> stableNames; // /dev/serial/by-id/..., by-path/...
    std::string vendorId, productId;      // USB, hexadecimal
    std::string manufacturer, product, serial;
    std::string driver;
};

// Every serial port the system lists, then those of KASIX_TOOL_EXTRA_PORTS.
std::vector<SerialPort> listPorts();

// The text `ports` prints for them.
std::string describePorts(const std::vector<SerialPort> &ports);

// Appends the ports of KASIX_TOOL_EXTRA_PORTS, split at `separator`.
void appendExtraPorts(std::vector<SerialPort> &ports, char separator);

} // namespace tool
