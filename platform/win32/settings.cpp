// Settings on Windows are environment variables, read through the Unicode API
// and handed on as UTF-8.
#include "platform/settings.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<std::string> readSetting(const char *name) {
    const std::wstring wideName = win::wide(std::string_view(name));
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
    return win::utf8(std::wstring_view(value.data(), length));
}

} // namespace platform
