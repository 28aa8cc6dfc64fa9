// Settings on POSIX are environment variables.
#include "platform/settings.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> readSetting(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace platform
