// The emulator's control commands: lines a test, a tool or a person sends on
// the control socket (--control) to change what is otherwise fixed at start,
// such as the paper. Pure: a line and the current settings in, the new
// settings and the reply line out.
#pragma once

#include "fiscal_printer.h"

#include <string>
#include <string_view>

namespace emu {

// "ok", "near-end", "out": the paper states as the command line, the control
// commands and the state file write them.
const char *paperStateName(PaperState s);
bool parsePaperState(std::string_view s, PaperState &out);

struct ControlSettings {
    PaperState paper = PaperState::Ok;
    PaperState journal = PaperState::Ok;
    bool dead = false; // the line reads and answers nothing
    bool operator==(const ControlSettings &) const = default;
};

// One line (without its LF; a trailing CR is ignored):
//   paper ok|near-end|out     the receipt paper
//   journal ok|near-end|out   the journal paper
//   dead on|off               the line goes dead, or comes back
//   status                    changes nothing
// The reply is "ok paper=S journal=S dead=on|off" with the settings after the
// line, or "error " and what was wrong (nothing changes then). An empty or
// blank line changes nothing and is answered as "status" is: every line gets
// its reply, so a client waiting for one never waits in vain.
std::string applyControl(std::string_view line, ControlSettings &settings);

} // namespace emu
