#include "control_commands.h"

#include "fields.h"

namespace emu {

const char *paperStateName(PaperState s) {
    switch (s) {
    case PaperState::Ok:
        return "ok";
    case PaperState::NearEnd:
        return "near-end";
    case PaperState::Out:
        return "out";
    }
    return "ok";
}

bool parsePaperState(std::string_view s, PaperState &out) {
    for (PaperState p : {PaperState::Ok, PaperState::NearEnd, PaperState::Out}) {
        if (s == paperStateName(p)) {
            out = p;
            return true;
        }
    }
    return false;
}

std::string applyControl(std::string_view line, ControlSettings &settings) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::vector<std::string_view> words;
    for (std::string_view w : split(line, ' ')) {
        if (!w.empty()) {
            words.push_back(w);
        }
    }
    ControlSettings next = settings;
    const std::string_view what = words.empty() ? "status" : words[0];
    if ((what == "paper" || what == "journal") && words.size() == 2) {
        if (!parsePaperState(words[1], what == "paper" ? next.paper : next.journal)) {
            return "error " + std::string(what) + " takes ok, near-end or out";
        }
    } else if (what == "dead" && words.size() == 2) {
        if (words[1] != "on" && words[1] != "off") {
            return "error dead takes on or off";
        }
        next.dead = words[1] == "on";
    } else if (what != "status" || words.size() > 1) {
        return "error unknown command: " + std::string(line) +
               " (paper S, journal S, dead on|off, status)";
    }
    settings = next;
    return std::string("ok paper=") + paperStateName(settings.paper) +
           " journal=" + paperStateName(settings.journal) +
           " dead=" + (settings.dead ? "on" : "off");
}

} // namespace emu
