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
    std::string link;       // symbolic link to the pty's device
    std::string listen;     // --listen HOST:PORT: serve TCP clients instead of a pty
    int paceBaud = 0;       // --pace: as slow as a line of this speed; 0: as fast as it goes
    int64_t dropAfter = -1; // --drop-after: close the client after this many executed commands
    std::string db = "fiscal-memory.sqlite";
    std::string paper = "paper-roll.txt";
    std::string stateFile;
    std::string pidFile;
    std::string control; // the control socket's path; empty: none
    PrinterOptions printer;
    FaultOptions faults;
    bool help = false;
    bool version = false;
};

// "HOST:PORT" of --listen taken apart: HOST a name, an address or an IPv6
// address in brackets (given without them), empty for every address; PORT
// 0 (a free one) to 65535, in decimal. False when it is not of that form.
bool splitListenAddress(const std::string &hostPort, std::string &host, std::string &port);

// False with a message in `error` for an unknown option, a missing or bad
// value (an empty path among them), or an argument that is no option.
bool parseArgs(const std::vector<std::string> &args, Config &cfg, std::string &error);
const char *usage();
// "fiscal-emulator 1.0\n": the project's version.
const char *version();

} // namespace emu
