// The emulator's command line.
#pragma once

#include "fiscal_printer.h"
#include "line_session.h"

#include <string>
#include <vector>

namespace emu {

struct Config {
    std::string device; // serial device; empty: a new pseudo-terminal
    int baud = 9600;
    std::string link; // symbolic link to the pty's device
    std::string db = "fiscal-memory.sqlite";
    std::string paper = "paper-roll.txt";
    std::string stateFile;
    std::string pidFile;
    PrinterOptions printer;
    FaultOptions faults;
    bool help = false;
};

// False with a message in `error` for an unknown option or a bad value.
bool parseArgs(const std::vector<std::string> &args, Config &cfg, std::string &error);
const char *usage();

} // namespace emu
