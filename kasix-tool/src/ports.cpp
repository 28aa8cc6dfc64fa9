/*
 * Adds the ports named in an environment variable to a port list, and turns such a list into
 * indented text for the user. The caller owns the list: one function appends to it, the other just
 * reads it.
 */
#include "ports.h"

#include <cstdlib>

namespace tool {

// With ';' the value "COM7;;COM9" gives two entries, as empty pieces are skipped. Just device and
// kind are filled in, so describePorts prints a single line for such a port.
void appendExtraPorts(std::vector<SerialPort> &ports, char separator) {
    const char *v = std::getenv("KASIX_TOOL_EXTRA_PORTS");
    if (v == nullptr) {
        return;
    }
    const std::string s = v;
    size_t at = 0;
    while (at <= s.size()) {
        size_t end = s.find(separator, at);
        if (end == std::string::npos) {
            end = s.size();
        }
        if (end > at) {
            SerialPort p;
            p.device = s.substr(at, end - at);
            p.kind = "from KASIX_TOOL_EXTRA_PORTS";
            ports.push_back(std::move(p));
        }
        // After the last piece end is s.size(), so at becomes s.size() + 1 and the loop ends.
        at = end + 1;
    }
}

std::string describePorts(const std::vector<SerialPort> &ports) {
    if (ports.empty()) {
        return "no serial ports found\n";
    }
    std::string out;
    for (const SerialPort &p : ports) {
        out += p.device + "  (" + p.kind + ")\n";
        for (const std::string &n : p.stableNames) {
            out += "    stable name: " + n + "\n";
        }
        if (!p.vendorId.empty() || !p.productId.empty()) {
            out += "    USB id:      " + p.vendorId + ":" + p.productId + "\n";
        }
        if (!p.manufacturer.empty() || !p.product.empty()) {
            out += "    USB device:  " + p.manufacturer +
                   (p.manufacturer.empty() || p.product.empty() ? "" : " ") + p.product + "\n";
        }
        if (!p.serial.empty()) {
            out += "    serial no.:  " + p.serial + "\n";
        }
        if (!p.driver.empty()) {
            out += "    driver:      " + p.driver + "\n";
        }
    }
    return out;
}

} // namespace tool
