// Serial ports on Linux, from sysfs: /sys/class/tty/ttyS* with a UART behind
// them, ttyUSB* and ttyACM* with their USB device and driver, and the stable
// names udev makes under /dev/serial/. Read by hand: the few files are plain
// text, and sysfs is where every library gets them from.
#include "ports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace tool {

namespace fs = std::filesystem;

namespace {

fs::path root(const char *variable, const char *fallback) {
    const char *v = std::getenv(variable);
    return v != nullptr && *v != '\0' ? fs::path(v) : fs::path(fallback);
}

std::string firstLine(const fs::path &p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// The links under dev/serial/by-id and by-path that lead to `name`.
std::vector<std::string> stableNames(const fs::path &dev, const std::string &name) {
    std::vector<std::string> out;
    for (const char *sub : {"serial/by-id", "serial/by-path"}) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dev / sub, ec)) {
            std::error_code lec;
            const fs::path target = fs::read_symlink(e.path(), lec);
            if (!lec && target.filename() == name) {
                out.push_back(e.path().string());
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The USB device (the folder with idVendor) above the tty's device folder.
void usbDetails(const fs::path &ttyDir, SerialPort &p) {
    std::error_code ec;
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    if (ec) {
        return;
    }
    const fs::path driver = fs::read_symlink(ttyDir / "device" / "driver", ec);
    if (!ec) {
        p.driver = driver.filename().string();
    }
    for (int up = 0; up < 6 && !dir.empty() && dir != dir.root_path(); ++up) {
        if (fs::exists(dir / "idVendor")) {
            p.vendorId = firstLine(dir / "idVendor");
            p.productId = firstLine(dir / "idProduct");
            p.manufacturer = firstLine(dir / "manufacturer");
            p.product = firstLine(dir / "product");
            p.serial = firstLine(dir / "serial");
            return;
        }
        dir = dir.parent_path();
    }
}

} // namespace

std::vector<SerialPort> listPorts() {
    const fs::path sys = root("KASIX_TOOL_SYSFS", "/sys");
    const fs::path dev = root("KASIX_TOOL_DEV", "/dev");
    static const std::regex kName("tty(S|USB|ACM)[0-9]+");
    std::vector<SerialPort> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(sys / "class" / "tty", ec)) {
        const std::string name = e.path().filename().string();
        std::smatch m;
        if (!std::regex_match(name, m, kName)) {
            continue;
        }
        SerialPort p;
        p.device = (dev / name).string();
        if (m[1] == "S") {
            // Every possible UART has a ttyS entry; type 0 is none behind it.
            const std::string type = firstLine(e.path() / "type");
            if (type.empty() || type == "0") {
                continue;
            }
            p.kind = "built-in serial port";
        } else {
            p.kind = m[1] == "USB" ? "USB serial adapter" : "USB modem-class device (ACM)";
            usbDetails(e.path(), p);
        }
        if (p.driver.empty()) {
            std::error_code dec;
            const fs::path driver = fs::read_symlink(e.path() / "device" / "driver", dec);
            if (!dec) {
                p.driver = driver.filename().string();
            }
        }
        p.stableNames = stableNames(dev, name);
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(),
              [](const SerialPort &a, const SerialPort &b) { return a.device < b.device; });
    appendExtraPorts(out, ':');
    return out;
}

} // namespace tool
