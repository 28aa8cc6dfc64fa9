// The setting guard: sets or removes an environment setting for its life and
// restores what was there, a value or its absence.
#include "support/setting_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using test_support::SettingGuard;

const char *const kName = "TEST_SUPPORT_GUARDED";

// The leading equals sign keeps an empty value, shown as "=", apart from a missing one, shown as
// "absent".
std::string current() {
    const char *v = std::getenv(kName);
    return v != nullptr ? std::string("=") + v : "absent";
}

TEST(SettingGuard, SetsOrRemovesThenRestoresWhatWasThere) {
    struct Case {
        const char *before; // nullptr: absent
        const char *value;  // nullptr: removed
        std::string during;
        std::string after;
    };
    // The last row starts from a setting that is present but empty, which must come back as empty
    // and not as absent.
    const Case cases[] = {
        {nullptr, "on", "=on", "absent"},
        {nullptr, nullptr, "absent", "absent"},
        {"old", "new", "=new", "=old"},
        {"old", nullptr, "absent", "=old"},
        {"", "x", "=x", "="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.during + " over " + (c.before != nullptr ? c.before : "absent"));
        // Each case sets up its own starting state, because the one before may have left a value
        // behind.
        if (c.before != nullptr) {
            setenv(kName, c.before, 1);
        } else {
            unsetenv(kName);
        }
        {
            SettingGuard guard(kName, c.value);
            EXPECT_EQ(current(), c.during);
            {
                // A nested guard must restore the outer guard's state, not the first one. The
                // third case goes =old, =new, =inner, =new, =old.
                SettingGuard inner(kName, "inner");
                EXPECT_EQ(current(), "=inner");
            }
            EXPECT_EQ(current(), c.during);
        }
        EXPECT_EQ(current(), c.after);
    }
    unsetenv(kName);
}

} // namespace
