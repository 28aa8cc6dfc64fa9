// Serial ports on Windows: the COM ports the system lists under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (device name -> COMn).
#include "ports.h"

#include <windows.h>

#include <algorithm>

namespace tool {

std::vector<SerialPort> listPorts() {
    std::vector<SerialPort> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // The index rises until a call fails, which is also how the end of the list shows.
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD nameLen = sizeof name;
            BYTE data[256];
            // One byte is held back so that the zero written at data[dataLen] stays inside the
            // buffer even when 255 bytes were read.
            DWORD dataLen = sizeof data - 1;
            DWORD type = 0;
            if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data, &dataLen) !=
                ERROR_SUCCESS) {
                break;
            }
            if (type != REG_SZ) {
                continue;
            }
            // A registry string may be stored without its ending zero, and the cast to a C string
            // below needs one.
            data[dataLen] = 0;
            SerialPort p;
            p.device = reinterpret_cast<const char *>(data);
            p.kind = "serial port";
            p.driver = name; // the kernel device behind it, e.g. \Device\Serial0
            out.push_back(std::move(p));
        }
        RegCloseKey(key);
    }
    // Shorter names come first, so COM9 precedes COM10; comparing the text alone would reverse
    // them. The extra ports are appended after the sort and keep the order of the variable.
    std::sort(out.begin(), out.end(), [](const SerialPort &a, const SerialPort &b) {
        return a.device.size() != b.device.size() ? a.device.size() < b.device.size()
                                                  : a.device < b.device;
    });
    appendExtraPorts(out, ';');
    return out;
}

} // namespace tool
