// kasix-tool's command line and exit codes. Pure: words in, an invocation or
// a message out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

// Exit codes (documented in --help and the README).
enum Exit : int {
    kOk = 0,          // done
    kRefused = 1,     // the printer answered and refused the command or reports an error
    kUsage = 2,       // bad command line
    kNoPort = 3,      // the port could not be opened (or the serial library is missing)
    kNoAnswer = 4,    // the exchange with the printer failed (no answer, line failure)
    kNotFound = 5,    // probe: no fiscal printer answered on any port
    kNotConfirmed = 6 // z-report: not confirmed
};

struct Invocation {
    std::string command;           // ports, probe, status, x-report, z-report, clock, ...
    std::vector<std::string> args; // probe: ports; raw: the command text
    bool help = false;             // --help: of `command`, or of the tool when empty
    bool version = false;
    int port = 1;            // --port N
    std::string device;      // --device NAME: KORVAN_PORT<N> for this run
    int baud = 0;            // --baud N: KORVAN_BAUD<N> for this run
    bool yes = false;        // --yes
    std::vector<int> speeds; // probe --speeds (empty: every supported speed)
    int timeoutMs = 300;     // probe --timeout-ms
};

// The command line without the program name; nullopt with `error` set when it
// is not valid.
std::optional<Invocation> parse(const std::vector<std::string> &words, std::string &error);

// The tool's help, or one command's; empty for an unknown command.
std::string helpText(const std::string &command);

// Speeds the serial library supports, in the order probe tries them.
const std::vector<int> &probeSpeeds();

} // namespace tool
