// The serial library on Windows: Korvan.dll from the folder of the module that
// contains this code (the component DLL, Kasix.dll), loaded by its full path,
// and GetProcAddress.
//
// A COM server is loaded into a host whose executable and current directory
// have nothing to do with the server's folder: a bare LoadLibrary("Korvan.dll")
// would not find the neighbour DLL, and a search that reaches the current
// directory would let anyone plant a Korvan.dll there. So the library is only
// ever looked for beside the component, and the DLLs it imports itself are
// resolved from its own folder and the system folders.
#include "platform/serial_library.h"
#include "serial_library_os.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {
namespace {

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

} // namespace

const char *serialLibraryName() {
    return "Korvan.dll";
}

namespace serial_library_os {

void *load() {
    const std::wstring path = libraryPath();
    if (path.empty()) {
        return nullptr;
    }
    // The full path is never searched for; LOAD_WITH_ALTERED_SEARCH_PATH makes
    // Korvan.dll's own imports resolve from its folder first.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void *find(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void release(void *library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

const char *whereLooked() {
    return " from the component's folder";
}

} // namespace serial_library_os
} // namespace platform
