// Deployment settings (KASIX_OPERATOR_PASSWORD, KASIX_CODEPAGE, ...).
// On POSIX they are environment variables. A setting's value is never logged,
// printed or put into an error text.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of the setting, or nothing when it is not set.
std::optional<std::string> readSetting(const char *name);

} // namespace platform
