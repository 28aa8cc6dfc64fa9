// The serial library on Windows: Korvan.dll from the folder of the module that
// contains this code (the component DLL, Kasix.dll), loaded by its full path at
// the first call of one of its functions; GetProcAddress of each function at
// its own first call.
//
// A COM server is loaded into a host whose executable and current directory
// have nothing to do with the server's folder: a bare LoadLibrary("Korvan.dll")
// would not find the neighbour DLL, and a search that reaches the current
// directory would let anyone plant a Korvan.dll there. So the library is only
// ever looked for beside the component, and the DLLs it imports itself are
// resolved from its own folder and the system folders.
#include "platform/serial_library.h"

#include "platform/failure.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace platform {
namespace {

using InitCommFn = int32_t(__stdcall *)(uint8_t);
using InitCommWithSettingsFn = int32_t(__stdcall *)(const char *);
using WriteCommandFn = int16_t(__stdcall *)(int32_t, uint8_t, char *, char *, char *);
using CloseCommFn = int16_t(__stdcall *)(int32_t);

const wchar_t kLibraryFile[] = L"Korvan.dll";

// The full path of Korvan.dll beside the module that holds this function, or
// an empty text when that module's path cannot be found.
std::wstring libraryPath() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&libraryPath), &self)) {
        return {};
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos) {
                return {};
            }
            return path.substr(0, slash + 1) + kLibraryFile;
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

class Win32SerialLibrary final : public SerialLibrary {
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
    HMODULE library() {
        HMODULE handle = library_.load(std::memory_order_acquire);
        if (handle != nullptr) {
            return handle;
        }
        std::wstring path = libraryPath();
        if (!path.empty()) {
            // The full path is never searched for; LOAD_WITH_ALTERED_SEARCH_PATH
            // makes Korvan.dll's own imports resolve from its folder first.
            handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        if (handle == nullptr) {
            throw Failure(FailureCode::LibraryNotFound,
                          std::string("The serial library ") + serialLibraryName() +
                              " could not be loaded from the component's folder");
        }
        HMODULE expected = nullptr;
        if (!library_.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
            FreeLibrary(handle); // another thread was first; the loader counts references
            handle = expected;
        }
        return handle;
    }

    template <typename Fn>
    Fn entry(std::atomic<FARPROC> &slot, const char *name) {
        FARPROC address = slot.load(std::memory_order_acquire);
        if (address == nullptr) {
            address = GetProcAddress(library(), name);
            if (address == nullptr) {
                throw Failure(FailureCode::EntryPointNotFound, std::string("The serial library ") +
                                                                   serialLibraryName() +
                                                                   " has no function " + name);
            }
            slot.store(address, std::memory_order_release);
        }
        return reinterpret_cast<Fn>(reinterpret_cast<void *>(address));
    }

    std::atomic<HMODULE> library_{nullptr};
    std::atomic<FARPROC> initComm_{nullptr};
    std::atomic<FARPROC> initCommWithSettings_{nullptr};
    std::atomic<FARPROC> writeCommand_{nullptr};
    std::atomic<FARPROC> closeComm_{nullptr};
};

} // namespace

const char *serialLibraryName() {
    return "Korvan.dll";
}

SerialLibrary &systemSerialLibrary() {
    static Win32SerialLibrary library;
    return library;
}

} // namespace platform
