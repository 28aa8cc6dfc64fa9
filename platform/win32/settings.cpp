// Settings on Windows are environment variables, read through the Unicode API
// and handed on as UTF-8.
#include "platform/settings.h"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<std::string> readSetting(const char *name) {
    std::wstring wideName;
    for (const char *p = name; *p != '\0'; ++p) {
        wideName.push_back(static_cast<unsigned char>(*p)); // setting names are ASCII
    }
    SetLastError(ERROR_SUCCESS);
    DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string(); // set but empty
    }
    std::vector<wchar_t> value(needed);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (length == 0 || length >= needed) {
        return std::nullopt; // changed between the two calls
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), out.data(), bytes,
                            nullptr, nullptr);
    }
    return out;
}

} // namespace platform
