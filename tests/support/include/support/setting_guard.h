// Sets an environment setting for the life of the guard (nullptr: removes it),
// then restores what was there before.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class SettingGuard {
public:
    SettingGuard(const char *name, const char *value);
    ~SettingGuard();
    SettingGuard(const SettingGuard &) = delete;
    SettingGuard &operator=(const SettingGuard &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

} // namespace test_support
