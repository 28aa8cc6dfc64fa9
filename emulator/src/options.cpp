/*
 * Turns the command line into a Config. parseArgs() walks the arguments, finds each option that
 * takes a value in kOptions, and lets that entry's function check and store the value through the
 * small parsers above the table. Rules that span several options are checked after the loop, so
 * they hold whatever the order of the arguments. A failure returns false with a message in
 * `error`, and the Config may be partly filled by then.
 */
#include "options.h"

#include "control_commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace emu {
namespace {

bool toLong(const std::string &s, long long min, long long max, long long &out) {
    // strtoll() would turn an empty string into 0 without complaint.
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    // strtoll() sets errno on overflow but does not clear it on success. The test matters where
    // max is INT64_MAX: an overflowing number comes back clamped to just that value and would pass
    // the range check.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

// "0.05" or "5%".
bool toRate(std::string s, double &out) {
    bool percent = !s.empty() && s.back() == '%';
    if (percent) {
        s.pop_back();
    }
    // Also catches a lone "%", which is empty by now.
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Written as !(v >= 0) so that NaN is refused too: v < 0 would be false for it.
    if (*end != '\0' || !(v >= 0)) {
        return false;
    }
    // The limit of 1 applies after the division: "5%" gives 0.05 and "100%" gives 1, while a bare
    // "5" is refused.
    v = percent ? v / 100 : v;
    if (v > 1) {
        return false;
    }
    out = v;
    return true;
}

// An option that takes a value: false when the value is bad.
struct ValueOption {
    const char *name;
    // A plain function pointer is enough because the table's lambdas capture nothing; the Config
    // to fill is passed in.
    bool (*set)(const std::string &v, Config &cfg);
};

// The cast to T is unchecked, so the bounds an entry passes must fit the type of its field.
template <typename T>
bool number(const std::string &v, long long min, long long max, T &out) {
    long long n = 0;
    if (!toLong(v, min, max, n)) {
        return false;
    }
    out = static_cast<T>(n);
    return true;
}

// A file name: never empty (an empty --db would be a temporary database that
// forgets everything, an empty --link or --control no file at all).
bool path(const std::string &v, std::string &out) {
    out = v;
    return !v.empty();
}

// Keeps the text as given; host and port are split here just to check it and are then thrown away.
bool listenAddress(const std::string &v, std::string &out) {
    std::string host, port;
    out = v;
    return splitListenAddress(v, host, port);
}

// Names are matched whole, so the order of entries is free. Options without a value are handled in
// parseArgs() instead. An option given twice keeps its last value. The --operator-password entry
// uses the comma operator to store the text and accept whatever it is.
const ValueOption kOptions[] = {
    {"--link", [](const std::string &v, Config &c) { return path(v, c.link); }},
    {"--device", [](const std::string &v, Config &c) { return path(v, c.device); }},
    {"--baud", [](const std::string &v, Config &c) { return number(v, 1, 4000000, c.baud); }},
    {"--listen", [](const std::string &v, Config &c) { return listenAddress(v, c.listen); }},
    {"--pace", [](const std::string &v, Config &c) { return number(v, 1, 4000000, c.paceBaud); }},
    {"--drop-after",
     [](const std::string &v, Config &c) { return number(v, 1, INT64_MAX, c.dropAfter); }},
    {"--db", [](const std::string &v, Config &c) { return path(v, c.db); }},
    {"--paper", [](const std::string &v, Config &c) { return path(v, c.paper); }},
    {"--state-file", [](const std::string &v, Config &c) { return path(v, c.stateFile); }},
    {"--pid-file", [](const std::string &v, Config &c) { return path(v, c.pidFile); }},
    {"--control", [](const std::string &v, Config &c) { return path(v, c.control); }},
    {"--paper-state",
     [](const std::string &v, Config &c) { return parsePaperState(v, c.printer.paper); }},
    {"--journal-state",
     [](const std::string &v, Config &c) { return parsePaperState(v, c.printer.journal); }},
    {"--report-ms",
     [](const std::string &v, Config &c) { return number(v, 0, 600000, c.printer.reportMs); }},
    {"--capacity", [](const std::string &v,
                      Config &c) { return number(v, 1, 100000, c.printer.fiscalCapacity); }},
    {"--operator-password",
     [](const std::string &v, Config &c) { return c.printer.operatorPassword = v, true; }},
    {"--seed",
     [](const std::string &v, Config &c) { return number(v, 0, INT64_MAX, c.faults.seed); }},
    {"--busy-ms",
     [](const std::string &v, Config &c) { return number(v, 0, 600000, c.faults.busyMs); }},
    {"--dead-after",
     [](const std::string &v, Config &c) { return number(v, 0, INT64_MAX, c.faults.deadAfter); }},
    {"--lost", [](const std::string &v, Config &c) { return toRate(v, c.faults.rates.lost); }},
    {"--corrupt",
     [](const std::string &v, Config &c) { return toRate(v, c.faults.rates.corrupt); }},
    {"--nak", [](const std::string &v, Config &c) { return toRate(v, c.faults.rates.nak); }},
    {"--busy", [](const std::string &v, Config &c) { return toRate(v, c.faults.rates.busy); }},
    {"--garbage",
     [](const std::string &v, Config &c) { return toRate(v, c.faults.rates.garbage); }},
    {"--faults",
     [](const std::string &v, Config &c) {
         double r = 0;
         if (!toRate(v, r)) {
             return false;
         }
         // Overwrites all five rates, so order counts: "--faults 0.1 --nak 0" leaves nak at 0, the
         // reverse leaves it at 0.1.
         c.faults.rates = {r, r, r, r, r};
         return true;
     }},
};

} // namespace

// Splits at the last colon, so "[::1]:9000" gives host "::1" and port "9000", and ":9000" gives an
// empty host. The digit test refuses the leading blank or sign that strtoll() would accept, as in
// ":+80". On failure host and port are left untouched.
bool splitListenAddress(const std::string &hostPort, std::string &host, std::string &port) {
    const size_t colon = hostPort.rfind(':');
    long long number = 0;
    if (colon == std::string::npos || !toLong(hostPort.substr(colon + 1), 0, 65535, number) ||
        !std::isdigit(static_cast<unsigned char>(hostPort[colon + 1]))) {
        return false;
    }
    host = hostPort.substr(0, colon);
    // Rebuilt from the number, so "0080" becomes "80".
    port = std::to_string(number);
    // The size is tested first because the host may be empty, and front() needs at least one
    // character.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

const char *version() {
    // EMULATOR_VERSION must be a string literal, since the pieces are joined at compile time.
    return "fiscal-emulator " EMULATOR_VERSION "\n";
}

// Written by hand, not derived from kOptions: a new option or a changed default or range has to be
// entered here as well.
const char *usage() {
    return "usage: fiscal-emulator [options]\n"
           "  --link PATH            symbolic link to the pseudo-terminal (replaced atomically)\n"
           "  --device PATH          serve a serial device instead of a pseudo-terminal\n"
           "  --baud N               speed of --device (default 9600)\n"
           "  --listen HOST:PORT     serve one TCP client at a time (port 0 to 65535; 0: a\n"
           "                         free one); a second client is refused\n"
           "  --pace BAUD            as slow as a line of that speed, 10 bits a byte, both\n"
           "                         directions (pty, device or TCP)\n"
           "  --db PATH              the printer's memory (default fiscal-memory.sqlite)\n"
           "  --paper PATH           paper roll, UTF-8 text (default paper-roll.txt)\n"
           "  --state-file PATH      totals and counters as JSON after every command\n"
           "  --pid-file PATH        write the process id here\n"
           "  --control PATH         control socket: lines \"paper ok|near-end|out\",\n"
           "                         \"journal ok|near-end|out\", \"dead on|off\", \"status\"\n"
           "  --paper-state S        receipt paper: ok, near-end or out\n"
           "  --journal-state S      journal paper: ok, near-end or out\n"
           "  --report-ms N          working time of reports (default 300)\n"
           "  --capacity N           closures the fiscal memory holds (default 1825)\n"
           "  --operator-password P  accept only this password (default: any 4-8 digits)\n"
           "  --seed N               seed of the fault injection (default 1)\n"
           "  --lost R --corrupt R --nak R --busy R --garbage R\n"
           "                         fault rates per packet, 0.05 or 5%\n"
           "  --faults R             every one of the five rates at once\n"
           "  --busy-ms N            length of an injected busy period (default 2000)\n"
           "  --dead-after N         the line goes dead after N executed commands\n"
           "  --drop-after N         with --listen: the connection is closed after the N-th\n"
           "                         executed command, before its answer (once)\n"
           "  --help, -h             this text\n"
           "  --version              the program's version\n"
           "Signals: SIGTERM/SIGINT stop cleanly, SIGUSR1 turns the dead line on and off.\n"
           "Exit status: 0 stopped cleanly (or --help, --version), 1 the printer could not\n"
           "start or run (a file, the device, the line), 2 a wrong command line.\n";
}

bool parseArgs(const std::vector<std::string> &args, Config &cfg, std::string &error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            // Parsing goes on, so a bad argument after --help still makes the whole command line
            // fail.
            cfg.help = true;
            continue;
        }
        if (a == "--version") {
            cfg.version = true;
            continue;
        }
        if (a.empty() || a[0] != '-') {
            error = "unexpected argument " + a;
            return false;
        }
        auto o = std::find_if(std::begin(kOptions), std::end(kOptions),
                              [&a](const ValueOption &v) { return a == v.name; });
        if (o == std::end(kOptions)) {
            error = "unknown option " + a;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = "option " + a + " needs a value";
            return false;
        }
        // Taken as the value whatever it looks like: "--link --db" makes "--db" the link's path.
        // The form "--seed=5" is not split and ends as an unknown option.
        const std::string &v = args[++i];
        if (!o->set(v, cfg)) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
    }
    if (!cfg.listen.empty() && (!cfg.device.empty() || !cfg.link.empty())) {
        error = "--listen serves TCP clients: not with --device or --link";
        return false;
    }
    // A negative dropAfter stands for "not given"; the table accepts nothing below 1.
    if (cfg.dropAfter >= 0 && cfg.listen.empty()) {
        error = "--drop-after needs --listen";
        return false;
    }
    const FaultRates &fr = cfg.faults.rates;
    // LineSession::draw() stacks the rates between 0 and 1. "--faults 0.25" passes toRate() but
    // adds up to 1.25, which would put the garbage band, the last one, wholly above 1, where no
    // draw lands.
    if (fr.lost + fr.corrupt + fr.nak + fr.busy + fr.garbage > 1) {
        error = "the fault rates add up to more than 1";
        return false;
    }
    return true;
}

} // namespace emu
