// The serial library on POSIX: dlopen("libKorvan.so") at the first call of one
// of its functions, dlsym of each function at its own first call. The plain
// file name makes the dynamic loader search as usual (LD_LIBRARY_PATH first,
// then the caller's RUNPATH, the cache and the default folders).
#include "platform/serial_library.h"

#include "platform/failure.h"

#include <atomic>
#include <dlfcn.h>
#include <string>

namespace platform {
namespace {

using InitCommFn = int32_t (*)(uint8_t);
using InitCommWithSettingsFn = int32_t (*)(const char *);
using WriteCommandFn = int16_t (*)(int32_t, uint8_t, char *, char *, char *);
using CloseCommFn = int16_t (*)(int32_t);

class PosixSerialLibrary final : public SerialLibrary {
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
        handle = dlopen(serialLibraryName(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw Failure(FailureCode::LibraryNotFound, std::string("The serial library ") +
                                                            serialLibraryName() +
                                                            " could not be loaded");
        }
        void *expected = nullptr;
        if (!library_.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
            dlclose(handle); // another thread was first; dlopen counts references
            handle = expected;
        }
        return handle;
    }

    template <typename Fn>
    Fn entry(std::atomic<void *> &slot, const char *name) {
        void *address = slot.load(std::memory_order_acquire);
        if (address == nullptr) {
            void *handle = library();
            dlerror();
            address = dlsym(handle, name);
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

const char *serialLibraryName() {
    return "libKorvan.so";
}

SerialLibrary &systemSerialLibrary() {
    static PosixSerialLibrary library;
    return library;
}

} // namespace platform
