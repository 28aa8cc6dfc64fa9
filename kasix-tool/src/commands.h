// kasix-tool's commands in one table, from which its command line (CLI11),
// its help, its dispatch and its manual page are all made; and the exit
// codes. Pure: words in, an invocation or a message out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool {

// Exit codes (in the help, the manual page and the README).
enum Exit : int {
    kOk = 0,          // done
    kRefused = 1,     // the printer answered and refused the command or reports an error
    kUsage = 2,       // bad command line
    kNoPort = 3,      // the port could not be opened (or the serial library is missing)
    kNoAnswer = 4,    // the exchange with the printer failed (no answer, line failure)
    kNotFound = 5,    // probe: no fiscal printer answered on any port
    kNotConfirmed = 6 // z-report: not confirmed
};

// What a command needs.
enum class Kind {
    Ports,   // nothing but the system's list of ports
    Probe,   // its ports as arguments, every speed
    Printer, // one printer, on --port / --device and the line's options
};

struct Command {
    const char *name;
    const char *arguments; // "" or "[PORT...]", "CMD"
    const char *summary;   // one line, for the list of commands
    const char *help;      // what it does, a paragraph
    Kind kind;
};

// Every command, in the order the help lists them.
std::span<const Command> commands();
const Command *findCommand(const std::string &name);

// The exit codes in words, for the help and the manual.
const char *exitStatusText();

struct Invocation {
    const Command *command = nullptr; // null with help or version alone
    std::vector<std::string> args;    // probe: ports; raw: the command text
    bool help = false;                // help of `command`, or of the tool
    bool version = false;
    int port = 1;       // --port N
    std::string device; // --device NAME
    // The line's settings given on the command line, by their names in the
    // serial library's settings table (KORVAN_BAUD, KORVAN_RETRIES, ...).
    std::map<std::string, std::string> line;
    bool yes = false;        // z-report --yes
    std::vector<int> speeds; // probe --speeds (empty: every supported speed)
    int timeoutMs = 300;     // probe --timeout-ms
};

// The command line without the program name; nothing, with `error` set, when
// it is not valid.
std::optional<Invocation> parse(const std::vector<std::string> &words, std::string &error);

// The tool's help, or a command's (null: the tool's).
std::string helpText(const Command *command);

// The option that sets a line setting of the serial library's table
// ("--answer-timeout-ms" for KORVAN_ANSWER_TIMEOUT_MS); empty for the port.
std::string lineOption(const char *tableKey);

// The manual page's COMMANDS, OPTIONS and EXIT STATUS sections (roff), made
// from the same table.
std::string manualSections();

// Speeds the serial library supports, in the order probe tries them.
const std::vector<int> &probeSpeeds();

} // namespace tool
