// The serial library as the driver reaches it, the same on every platform:
// the library loaded at the first call of one of its functions, each
// function looked up by name at its own first call, nothing kept after a
// failure. Loading and looking up are the operating system's
// (serial_library_os.h, one file per OS).
#include "platform/serial_library.h"

#include "platform/failure.h"
#include "serial_library_os.h"

#include "korvan/korvan.h"

#include <atomic>
#include <string>

namespace platform {
namespace {

// The functions' types as the library declares them (__stdcall on Windows).
using InitCommFn = decltype(&::InitComm);
using InitCommWithSettingsFn = decltype(&::InitCommWithSettings);
using WriteCommandFn = decltype(&::WriteCommand);
using CloseCommFn = decltype(&::CloseComm);

class LoadedSerialLibrary final : public SerialLibrary {
public:
    int32_t InitComm(uint8_t port) override {
        return entry<InitCommFn>(initComm_, "InitComm")(port);
    }
    int32_t InitCommWithSettings(const char *settings) override {
        return entry<InitCommWithSettingsFn>(initCommWithSettings_,
                                             "InitCommWithSettings")(settings);
    }
    int16_t WriteCommand(int32_t handle, uint8_t seq, char *command, char *data,
                         char *status) override {
        return entry<WriteCommandFn>(writeCommand_, "WriteCommand")(handle, seq, command, data,
                                                                    status);
    }
    int16_t CloseComm(int32_t handle) override {
        return entry<CloseCommFn>(closeComm_, "CloseComm")(handle);
    }

private:
    void *library() {
        void *handle = library_.load(std::memory_order_acquire);
        if (handle != nullptr) {
            return handle;
        }
        handle = serial_library_os::load();
        if (handle == nullptr) {
            throw Failure(FailureCode::LibraryNotFound,
                          std::string("The serial library ") + serialLibraryName() +
                              " could not be loaded" + serial_library_os::whereLooked());
        }
        void *expected = nullptr;
        if (!library_.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
            // Another thread was first; the loader counts references.
            serial_library_os::release(handle);
            handle = expected;
        }
        return handle;
    }

    template <typename Fn>
    Fn entry(std::atomic<void *> &slot, const char *name) {
        void *address = slot.load(std::memory_order_acquire);
        if (address == nullptr) {
            address = serial_library_os::find(library(), name);
            if (address == nullptr) {
                throw Failure(FailureCode::EntryPointNotFound, std::string("The serial library ") +
                                                                   serialLibraryName() +
                                                                   " has no function " + name);
            }
            slot.store(address, std::memory_order_release);
        }
        return reinterpret_cast<Fn>(address);
    }

    std::atomic<void *> library_{nullptr};
    std::atomic<void *> initComm_{nullptr};
    std::atomic<void *> initCommWithSettings_{nullptr};
    std::atomic<void *> writeCommand_{nullptr};
    std::atomic<void *> closeComm_{nullptr};
};

} // namespace

SerialLibrary &systemSerialLibrary() {
    static LoadedSerialLibrary library;
    return library;
}

} // namespace platform
