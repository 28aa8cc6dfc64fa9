/*
 * Turns the words of the command line into an Invocation, or into an error message, and holds the
 * help texts. A single pass from left to right sorts words into options, the command and its
 * arguments and checks each value as it comes. Only after that pass does the code check whether
 * the options and arguments suit the command, because options may stand before or after it. The
 * command stays a plain string, which is then compared by name here and in helpText.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>

namespace tool {

namespace {

// The words parse accepts as a command. A new name also needs its line in kToolHelp and its branch
// in helpText, which otherwise returns an empty text for it.
const char *const kCommands[] = {"ports", "probe",      "status", "x-report", "z-report",
                                 "clock", "day-totals", "raw",    "help"};

bool known(const std::string &c) {
    return std::find(std::begin(kCommands), std::end(kCommands), c) != std::end(kCommands);
}

// Accepts decimal digits only, so signs, spaces and "0x10" are refused, while "007" gives 7. `out`
// is written only on success, so a failed call leaves the default in place.
bool toInt(const std::string &s, long lo, long hi, int &out) {
    // Nine digits are at most 999999999, which fits a 32-bit int. That is why strtol cannot
    // overflow and the cast below loses nothing.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool supported(int baud) {
    const auto &s = probeSpeeds();
    return std::find(s.begin(), s.end(), baud) != s.end();
}

// Folded by hand, and written apart from the code it describes: the exit codes repeat enum Exit,
// and the commands and options repeat what parse accepts. A change there has to be made here as
// well.
const char kToolHelp[] =
    "usage: kasix-tool [options] COMMAND [ARGS]\n"
    "\n"
    "Finds fiscal printers and reads their state.\n"
    "\n"
    "Commands:\n"
    "  ports              the serial ports of this machine and what the system knows of them\n"
    "  probe [PORT...]    where a fiscal printer answers a status request, and at which speed\n"
    "  status             the printer's status lines\n"
    "  x-report           prints the X report (the day so far)\n"
    "  z-report [--yes]   prints the Z report and closes the fiscal day\n"
    "  clock              the printer's date and time\n"
    "  day-totals         the day's totals by tax group\n"
    "  raw CMD            sends one command text and prints the answer\n"
    "  help [COMMAND]     this text, or a command's\n"
    "\n"
    "Options of the printer commands:\n"
    "  --port N           the serial library's port N (default 1), as KORVAN_PORT<N> names it\n"
    "  --device NAME      use NAME for that port in this run: /dev/ttyUSB0, a /dev/serial/by-id/\n"
    "                     name, COM3 or tcp://HOST:PORT\n"
    "  --baud N           the port's speed in this run (KORVAN_BAUD<N>)\n"
    "  --help, --version\n"
    "\n"
    "Exit status:\n"
    "  0 done; 1 the printer refused the command or reports an error; 2 bad command line;\n"
    "  3 the port could not be opened; 4 no answer from the printer (or the line failed);\n"
    "  5 probe found no printer; 6 z-report not confirmed.\n";

} // namespace

// The order matters to probe, while supported() only asks whether a speed is in the list. Both
// --baud and --speeds are checked against it.
const std::vector<int> &probeSpeeds() {
    static const std::vector<int> s = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
    return s;
}

// "help" gets the same text as no command at all. The usage lines of the printer commands show
// --port, --device and --baud, while those of ports and probe do not, in line with the checks in
// parse.
std::string helpText(const std::string &command) {
    if (command.empty() || command == "help") {
        return kToolHelp;
    }
    if (command == "ports") {
        return "usage: kasix-tool ports\n"
               "Lists the serial ports of this machine. On Linux: /dev/ttyS* that have a UART,\n"
               "/dev/ttyUSB* and /dev/ttyACM* with their stable names (/dev/serial/by-id/...,\n"
               "which survive re-plugging: use it in KORVAN_PORT<N>), the USB vendor and product\n"
               "and the driver, read from sysfs. On Windows: the COM ports the system lists.\n"
               "Ports named in KASIX_TOOL_EXTRA_PORTS (separated by ':' on Linux, ';' on\n"
               "Windows) are listed too, for tests and for ports the system does not list.\n"
               "Tests may point the tool at another tree with KASIX_TOOL_SYSFS (default /sys)\n"
               "and KASIX_TOOL_DEV (default /dev).\n";
    }
    if (command == "probe") {
        return "usage: kasix-tool probe [--speeds LIST] [--timeout-ms N] [PORT...]\n"
               "On each PORT (a device, a stable name, COM3 or tcp://HOST:PORT; default: every\n"
               "port that `ports` lists) and at each speed (default 9600, 19200, 38400, 57600,\n"
               "115200, 4800, 2400, 1200; LIST like 9600,19200) sends a status request under\n"
               "the serial library's rules, with an answer wait of N ms (default 300) and no\n"
               "resend, and stops at the first speed that answers. Prints where a fiscal\n"
               "printer answered, at which speed, and its status lines. Sends nothing but\n"
               "status requests. Exit 0 when a printer was found, else 5.\n";
    }
    if (command == "status") {
        return "usage: kasix-tool [--port N] [--device NAME] [--baud N] status\n"
               "Asks the printer for its status and prints its status lines.\n";
    }
    if (command == "x-report") {
        return "usage: kasix-tool [--port N] [--device NAME] [--baud N] x-report\n"
               "Prints the X report (the day so far; the day stays open).\n";
    }
    if (command == "z-report") {
        return "usage: kasix-tool [--port N] [--device NAME] [--baud N] z-report [--yes]\n"
               "Prints the Z report and closes the fiscal day in the fiscal memory, which\n"
               "cannot be undone. Asks for confirmation on the terminal unless --yes is given;\n"
               "anything but \"y\" or \"yes\" (or no terminal) cancels it with exit status 6.\n";
    }
    if (command == "clock") {
        return "usage: kasix-tool [--port N] [--device NAME] [--baud N] clock\n"
               "Prints the printer's date and time.\n";
    }
    if (command == "day-totals") {
        return "usage: kasix-tool [--port N] [--device NAME] [--baud N] day-totals\n"
               "Prints the day's sales total and the totals of tax groups A and B.\n";
    }
    if (command == "raw") {
        return "usage: kasix-tool [--port N] [--device NAME] [--baud N] raw CMD\n"
               "Sends CMD (the command code, then its data) and prints the answer's data and\n"
               "the printer's status lines. Any command can be sent this way, a closure too.\n";
    }
    return "";
}

std::optional<Invocation> parse(const std::vector<std::string> &words, std::string &error) {
    Invocation inv;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        // Takes the next word as the value of option w. It moves the loop's own index, captured by
        // reference, so the loop does not read the value again as a command. The value is taken
        // whatever it looks like: in `--device --help` the device is named "--help". If the option
        // is the last word, it sets the error and returns false.
        auto value = [&](std::string &out) {
            if (i + 1 >= words.size()) {
                error = "option " + w + " needs a value";
                return false;
            }
            out = words[++i];
            return true;
        };
        std::string v;
        if (w == "--help" || w == "-h") {
            inv.help = true;
        } else if (w == "--version") {
            inv.version = true;
        } else if (w == "--yes" || w == "-y") {
            inv.yes = true;
        } else if (w == "--port") {
            if (!value(v)) {
                return std::nullopt;
            }
            // The value goes through v so that the message can quote it as typed.
            if (!toInt(v, 1, 255, inv.port)) {
                error = "--port needs a number from 1 to 255, not " + v;
                return std::nullopt;
            }
        } else if (w == "--device") {
            if (!value(inv.device)) {
                return std::nullopt;
            }
            if (inv.device.empty()) {
                error = "--device needs a name";
                return std::nullopt;
            }
        } else if (w == "--baud") {
            if (!value(v)) {
                return std::nullopt;
            }
            // toInt only makes sure that it is a number that fits, and supported() makes the real
            // choice. The lower limit of 1 keeps 0 free to mean that --baud was not given.
            if (!toInt(v, 1, 4000000, inv.baud) || !supported(inv.baud)) {
                error = "unsupported speed " + v;
                return std::nullopt;
            }
        } else if (w == "--timeout-ms") {
            if (!value(v)) {
                return std::nullopt;
            }
            if (!toInt(v, 1, 600000, inv.timeoutMs)) {
                error = "--timeout-ms needs a number from 1 to 600000, not " + v;
                return std::nullopt;
            }
        } else if (w == "--speeds") {
            if (!value(v)) {
                return std::nullopt;
            }
            // A second --speeds replaces the first list and does not add to it.
            inv.speeds.clear();
            size_t at = 0;
            // The loop runs once more when `at` equals the length, so an empty item is seen and
            // refused: "9600," fails at its second item, and an empty list at its first. For
            // "9600,19200" the items start at 0 and 5, and then at = 11 is past the length of 10.
            while (at <= v.size()) {
                // npos, the result when no comma is left, is larger than any length, so the min
                // gives the end of the text.
                const size_t comma = std::min(v.find(',', at), v.size());
                int baud = 0;
                if (!toInt(v.substr(at, comma - at), 1, 4000000, baud) || !supported(baud)) {
                    error = "unsupported speed in --speeds: " + v;
                    return std::nullopt;
                }
                inv.speeds.push_back(baud);
                at = comma + 1;
            }
        } else if (w.size() > 1 && w[0] == '-') {
            error = "unknown option " + w;
            return std::nullopt;
        } else if (inv.command.empty()) {
            // The first word that is not an option must be a command. Later ones become its
            // arguments without a check here, since their number depends on the command.
            if (!known(w)) {
                error = "unknown command " + w;
                return std::nullopt;
            }
            inv.command = w;
        } else {
            inv.args.push_back(w);
        }
    }
    // The word after help takes the place of the command and is checked here, because the loop
    // stored it as an argument. Further words are ignored. `help help` passes too, as "help" is in
    // kCommands.
    if (inv.command == "help") {
        inv.help = true;
        inv.command = inv.args.empty() ? "" : inv.args.front();
        if (!inv.command.empty() && !known(inv.command)) {
            error = "unknown command " + inv.command;
            return std::nullopt;
        }
        return inv;
    }
    // Returns before the checks below, so `--help raw` works without a command text. An empty
    // command is fine here and means the help of the tool itself.
    if (inv.help || inv.version) {
        return inv;
    }
    if (inv.command.empty()) {
        error = "no command given";
        return std::nullopt;
    }
    // A command text with spaces has to arrive as one word, so it needs quotes in the shell.
    if (inv.command == "raw" && inv.args.size() != 1) {
        error = "raw needs exactly one command text";
        return std::nullopt;
    }
    if (inv.command != "raw" && inv.command != "probe" && !inv.args.empty()) {
        error = inv.command + " takes no argument: " + inv.args.front();
        return std::nullopt;
    }
    // 300 is the default from Invocation, and comparing with it is how a given --timeout-ms is
    // noticed. The two numbers have to stay equal.
    if ((!inv.speeds.empty() || inv.timeoutMs != 300) && inv.command != "probe") {
        error = "--speeds and --timeout-ms are options of probe";
        return std::nullopt;
    }
    // An option counts as given when it differs from its default: an empty device, speed 0 and
    // port 1. The check for ports below uses the same test.
    if (inv.command == "probe" && (!inv.device.empty() || inv.baud != 0 || inv.port != 1)) {
        error = "probe takes its ports as arguments and tries every speed: not --port, --device "
                "or --baud";
        return std::nullopt;
    }
    if (inv.command == "ports" && (!inv.device.empty() || inv.baud != 0 || inv.port != 1)) {
        error = "--port, --device and --baud are options of the printer commands";
        return std::nullopt;
    }
    // Refusing --yes elsewhere keeps it tied to the one command that asks for confirmation.
    if (inv.yes && inv.command != "z-report") {
        error = "--yes is an option of z-report";
        return std::nullopt;
    }
    return inv;
}

} // namespace tool
