// The C functions: handle table, exclusive use within the process, and the
// guarantee that no exception crosses them.
#include "korvan/korvan.h"

#include "exchange.h"
#include "port.h"
#include "settings.h"
#include "tcp_address.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

namespace korvan {
namespace {

struct Entry {
    std::mutex mutex; // one exchange at a time on a device
    std::unique_ptr<PortSession> session;
    std::string identity;
    ExchangeAnswer answer; // each exchange's answer, in storage kept from one to the next
};

struct Table {
    std::mutex mutex;
    std::map<int32_t, std::shared_ptr<Entry>> handles;
    std::set<std::string> devices; // identities of the open devices
    int32_t next = 1;              // handles are never reused
};

Table &table() {
    static Table *t = new Table; // never destroyed: usable until the process ends
    return *t;
}

std::shared_ptr<Entry> find(int32_t handle) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.handles.find(handle);
    return it == t.handles.end() ? nullptr : it->second;
}

void releaseDevice(const std::string &identity) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.devices.erase(identity);
}

// Opens the device the settings name, for the C function `function` (the
// name its trace lines carry).
int32_t openDevice(const Settings &settings, const char *function) {
    // The trace starts before the device is opened, so that it tells why an
    // open failed.
    Tracer tracer(settings.traceFile.empty() ? nullptr : openTraceFile(settings.traceFile));
    OpenedPort opened = isTcpPortName(settings.device)
                            ? openTcpPort(settings.device, settings.timing.connectTimeoutMs)
                            : openPort(settings.device, settings.baud);
    if (opened.status != KORVAN_OK) {
        tracer.result(function, opened.status);
        return opened.status;
    }
    Table &t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.devices.insert(opened.identity).second) {
            tracer.result(function, KORVAN_E_PORT_BUSY);
            return KORVAN_E_PORT_BUSY;
        }
    }
    auto entry = std::make_shared<Entry>();
    entry->identity = opened.identity;
    try {
        if (!opened.peer.empty()) {
            tracer.note("connected to " + opened.peer);
        }
        entry->session = std::make_unique<PortSession>(std::move(opened.line), settings.timing,
                                                       std::move(tracer));
        // The printer's last number: whatever the outcome the port stays
        // open; when unknown it is asked again before the first command.
        if (entry->session->probe() == KORVAN_E_CONNECTION_LOST) {
            // Taken and closed at once: the device serves another client.
            entry->session->traceResult(function, KORVAN_E_DEVICE_REFUSED);
            entry->session.reset();
            releaseDevice(entry->identity);
            return KORVAN_E_DEVICE_REFUSED;
        }
    } catch (...) {
        entry->session.reset();
        releaseDevice(entry->identity);
        throw;
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.next <= 0) {
        entry->session.reset();
        t.devices.erase(entry->identity);
        return KORVAN_E_INTERNAL; // more than two thousand million opens
    }
    const int32_t handle = t.next++;
    entry->session->traceResult(function, handle);
    t.handles.emplace(handle, std::move(entry));
    return handle;
}

int32_t initComm(uint8_t port) {
    if (port == 0) {
        return KORVAN_E_NO_DEVICE;
    }
    const auto settings = readSettings(port, [](const char *name) { return std::getenv(name); });
    if (!settings) {
        return KORVAN_E_BAD_SETTINGS;
    }
    return openDevice(*settings, "InitComm");
}

int32_t initCommWithSettings(const char *block) {
    const auto settings = readSettingsBlock(block);
    if (!settings) {
        return KORVAN_E_BAD_SETTINGS;
    }
    return openDevice(*settings, "InitCommWithSettings");
}

// An answer part into the caller's buffer of 512 bytes: at most 511 bytes
// and the zero.
void copyOut(std::span<const uint8_t> bytes, char *out) {
    constexpr size_t kRoom = 511;
    const size_t n = std::min(bytes.size(), kRoom);
    std::memcpy(out, bytes.data(), n);
    out[n] = '\0';
}

int16_t writeCommand(int32_t handle, uint8_t seq, const char *command, char *data, char *status) {
    std::shared_ptr<Entry> entry = find(handle);
    if (!entry) {
        return KORVAN_E_BAD_HANDLE;
    }
    if (command == nullptr || data == nullptr || status == nullptr) {
        return KORVAN_E_BAD_ARGUMENT;
    }
    // Never look further than one byte past the longest command.
    const size_t len = strnlen(command, frame::kMaxCommand + 1);
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t *>(command), len);
    std::lock_guard<std::mutex> lock(entry->mutex);
    if (!entry->session) {
        return KORVAN_E_BAD_HANDLE; // closed while this call waited
    }
    ExchangeAnswer &answer = entry->answer;
    const int rc = entry->session->command(seq, text, answer);
    entry->session->traceResult("WriteCommand", rc);
    if (rc != KORVAN_OK) {
        return static_cast<int16_t>(rc);
    }
    copyOut(answer.data, data);
    copyOut(answer.status, status);
    return KORVAN_OK;
}

int16_t closeComm(int32_t handle) {
    std::shared_ptr<Entry> entry;
    {
        Table &t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.handles.find(handle);
        if (it == t.handles.end()) {
            return KORVAN_E_BAD_HANDLE;
        }
        entry = std::move(it->second);
        t.handles.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->session.reset(); // closes the device
    }
    releaseDevice(entry->identity);
    return KORVAN_OK;
}

} // namespace
} // namespace korvan

extern "C" {

KORVAN_API int32_t KORVAN_CALL InitComm(uint8_t port) {
    try {
        return korvan::initComm(port);
    } catch (...) {
        return KORVAN_E_INTERNAL;
    }
}

KORVAN_API int32_t KORVAN_CALL InitCommWithSettings(const char *settings) {
    try {
        return korvan::initCommWithSettings(settings);
    } catch (...) {
        return KORVAN_E_INTERNAL;
    }
}

KORVAN_API int16_t KORVAN_CALL WriteCommand(int32_t handle, uint8_t seq, char *command, char *data,
                                            char *status) {
    try {
        return korvan::writeCommand(handle, seq, command, data, status);
    } catch (...) {
        return KORVAN_E_INTERNAL;
    }
}

KORVAN_API int16_t KORVAN_CALL CloseComm(int32_t handle) {
    try {
        return korvan::closeComm(handle);
    } catch (...) {
        return KORVAN_E_INTERNAL;
    }
}

} // extern "C"
