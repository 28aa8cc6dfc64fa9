#include "support/setting_guard.h"

#include <cstdlib>

namespace test_support {

SettingGuard::SettingGuard(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
        old_ = std::string(old);
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

SettingGuard::~SettingGuard() {
    if (old_) {
        setenv(name_, old_->c_str(), 1);
    } else {
        unsetenv(name_);
    }
}

} // namespace test_support
