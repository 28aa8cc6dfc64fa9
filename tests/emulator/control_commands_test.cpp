// The control commands: what each line does to the settings and answers.
#include "control_commands.h"

#include <gtest/gtest.h>

namespace emu::test {
namespace {

TEST(ControlCommands, EachLineSetsWhatItNamesAndAnswersTheSettings) {
    // `after` is compared as a whole, so a line that also changed a setting it did not name would
    // fail. An empty {} stands for the defaults, which is also what a refused line must leave.
    struct Case {
        const char *line;
        ControlSettings after;
        const char *reply;
    } cases[] = {
        {"status", {}, "ok paper=ok journal=ok dead=off"},
        {"paper out", {PaperState::Out}, "ok paper=out journal=ok dead=off"},
        {"paper near-end\r", {PaperState::NearEnd}, "ok paper=near-end journal=ok dead=off"},
        {"  journal   out ", {.journal = PaperState::Out}, "ok paper=ok journal=out dead=off"},
        {"dead on", {.dead = true}, "ok paper=ok journal=ok dead=on"},
        {"dead off", {}, "ok paper=ok journal=ok dead=off"},
        {"", {}, "ok paper=ok journal=ok dead=off"},
        {"   \r", {}, "ok paper=ok journal=ok dead=off"},
        {"paper", {}, "error unknown command: paper (paper S, journal S, dead on|off, status)"},
        {"paper wet", {}, "error paper takes ok, near-end or out"},
        {"journal Out", {}, "error journal takes ok, near-end or out"},
        {"dead maybe", {}, "error dead takes on or off"},
        {"paper out now",
         {},
         "error unknown command: paper out now (paper S, journal S, dead "
         "on|off, status)"},
        {"reboot", {}, "error unknown command: reboot (paper S, journal S, dead on|off, status)"},
    };
    for (const auto &c : cases) {
        // Each line starts from fresh defaults, so the order of the cases does not matter.
        ControlSettings s;
        EXPECT_EQ(applyControl(c.line, s), c.reply) << c.line;
        EXPECT_EQ(s, c.after) << c.line;
    }
    // A refused line leaves earlier settings alone.
    ControlSettings s{PaperState::Out, PaperState::NearEnd, true};
    applyControl("journal wet", s);
    EXPECT_EQ(s, (ControlSettings{PaperState::Out, PaperState::NearEnd, true}));
}

} // namespace
} // namespace emu::test
