/*
 * Holds the table of commands and makes the help, the manual page sections and the command line
 * parser from it. The options for the line's settings come from the serial library's own table,
 * korvan::kSettings, which the printer options, the manual and parse each walk in the same way, so
 * a row there reaches all three. A command name becomes a pointer into the table through
 * findCommand, and the command's kind then decides which options parse accepts beside it. Apart
 * from the speed list, which is built on first use, nothing here keeps state between calls.
 */
#include "commands.h"

#include <korvan/settings_table.h>

#include <CLI/CLI.hpp>

#include <algorithm>

namespace tool {

namespace {

// The order of the rows is the order in the help and the manual. The name is also compared as text
// in parse ("raw", "z-report") and the kind selects the option checks, so a renamed or re-kinded
// row needs those checks looked at too. "help" has no row: parse turns it into a flag first. The
// arguments field must be "" and not null when there are none, because its first character is read
// to test for that.
constexpr Command kCommands[] = {
    {"ports", "", "the serial ports of this machine and what the system knows of them",
     "Lists the serial ports of this machine. On Linux: /dev/ttyS* that have a UART, "
     "/dev/ttyUSB* and /dev/ttyACM* with their stable names (/dev/serial/by-id/..., which "
     "survive re-plugging: use it for --device or KORVAN_PORT<N>), the USB vendor and product "
     "and the driver, read from sysfs. On Windows: the COM ports the system lists. Ports named "
     "in KASIX_TOOL_EXTRA_PORTS (separated by ':' on Linux, ';' on Windows) are listed too, "
     "for tests and for ports the system does not list. Tests may point the tool at another "
     "tree with KASIX_TOOL_SYSFS (default /sys) and KASIX_TOOL_DEV (default /dev).",
     Kind::Ports},
    {"probe", "[PORT...]", "where a fiscal printer answers a status request, and at which speed",
     "On each PORT (a device, a stable name, COM3 or tcp://HOST:PORT; default: every port that "
     "`ports` lists) and at each speed (default 9600, 19200, 38400, 57600, 115200, 4800, 2400, "
     "1200; --speeds LIST like 9600,19200) sends one status request, with an answer wait of "
     "--timeout-ms N ms (default 300) and no resend, and stops at the first speed that "
     "answers. Prints where a fiscal printer answered, at which speed, and its status lines. "
     "Sends nothing but status requests. Exit 0 when a printer was found, else 5.",
     Kind::Probe},
    {"status", "", "the printer's status lines",
     "Asks the printer for its status and prints its status lines.", Kind::Printer},
    {"x-report", "", "prints the X report (the day so far)",
     "Prints the X report (the day so far; the day stays open).", Kind::Printer},
    {"z-report", "[--yes]", "prints the Z report and closes the fiscal day",
     "Prints the Z report and closes the fiscal day in the fiscal memory, which cannot be "
     "undone. Asks for confirmation on the terminal unless --yes is given; anything but \"y\" "
     "or \"yes\" (or no terminal) cancels it with exit status 6.",
     Kind::Printer},
    {"clock", "", "the printer's date and time", "Prints the printer's date and time.",
     Kind::Printer},
    {"day-totals", "", "the day's totals by tax group",
     "Prints the day's sales total, the totals of the tax groups А, Б and В, the refunds and "
     "the receipts, to the cent.",
     Kind::Printer},
    {"raw", "CMD", "sends one command text and prints the answer",
     "Sends CMD (the command code, then its data) and prints the answer's data and the "
     "printer's status lines. Any command can be sent this way, a closure too.",
     Kind::Printer},
};

// One unbroken text, because the help folds it to the screen and the manual passes it through
// roff(). The numbers must stay equal to those of enum Exit.
const char kExitStatus[] =
    "0 done; 1 the printer refused the command or reports an error; 2 bad command line; "
    "3 the port could not be opened; 4 no answer from the printer (or the line failed); "
    "5 probe found no printer; 6 z-report not confirmed.";

// The help's lines, folded at 78 columns after `indent`.
std::string folded(const std::string &text, size_t indent) {
    // `line` starts as the bare indent, so a size above `indent` means that it already holds a
    // word. That one test decides both whether a space is needed and whether the line may be
    // broken.
    std::string out, line(indent, ' ');
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word. With indent 2, a line of 70 characters takes a word
        // of 7 (70 + 1 + 7 = 78) but not one of 8, which starts the next line. A word too long for
        // any line still goes alone on its own, since a line holding only the indent is never
        // broken.
        if (line.size() > indent && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        line += (line.size() > indent ? " " : "") + word;
        at = end + 1;
    }
    // The last line is still pending when the loop ends. An empty text gives just the indent and a
    // line break.
    return out + line + "\n";
}

std::string printerOptions() {
    std::string out = "  --port N           the serial library's port N (default 1), as "
                      "KORVAN_PORT<N> names it\n"
                      "  --device NAME      the printer's device in this run: /dev/ttyUSB0, a "
                      "/dev/serial/by-id/\n"
                      "                     name, COM3 or tcp://HOST:PORT\n";
    // The line's settings, from the serial library's table: the option, its
    // values and default, and the setting it stands for in the environment.
    for (const korvan::SettingRow &row : korvan::kSettings) {
        // The port's row is left out because --port and --device, written by hand above, stand for
        // it, and lineOption has no name to give for it.
        if (row.id == korvan::SettingId::Port) {
            continue;
        }
        const bool file = row.kind == korvan::SettingKind::File;
        std::string left = lineOption(row.key) + (file ? " FILE" : " N");
        // Pads the left column to 18 characters to line up with the handwritten lines: "--baud N"
        // has 8 and gets 10 spaces. The max keeps resize from cutting an option that is longer
        // than the column.
        left.resize(std::max<size_t>(left.size(), 18), ' ');
        // A file setting shows only its default. Other kinds show their allowed values, then the
        // unit if the row has one, then a comma before the default.
        const std::string values = file ? ""
                                        : korvan::allowedValues(row) +
                                              (*row.unit ? std::string(" ") + row.unit : "") + ", ";
        out += "  " + left + " " + values + "default " + row.defaultText + " (" + row.environment +
               ")\n";
    }
    return out;
}

} // namespace

// The span points at the static table, so it stays valid for the whole run.
std::span<const Command> commands() {
    return kCommands;
}

// Compares the whole name with case, so "Status" or "stat" finds nothing. The pointer leads into
// the static table, which is why an Invocation can keep it without owning anything.
const Command *findCommand(const std::string &name) {
    for (const Command &c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

const char *exitStatusText() {
    return kExitStatus;
}

std::string lineOption(const char *tableKey) {
    std::string k = tableKey;
    if (k == "KORVAN_PORT") {
        return "";
    }
    // Drops the first seven characters without looking at them, so each key in the settings table
    // has to start with KORVAN_. KORVAN_RETRIES becomes "--retries".
    k.erase(0, std::string("KORVAN_").size());
    for (char &c : k) {
        // Underscores become hyphens and A to Z become small letters by plain arithmetic,
        // independent of the locale. Digits and other characters stay as they are.
        c = c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return "--" + k;
}

const std::vector<int> &probeSpeeds() {
    // Built on the first call and shared afterwards. It serves as the allowed list for --speeds as
    // well, so a speed missing here is refused there.
    static const std::vector<int> s = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
    return s;
}

namespace {

// A text as roff shows it: backslashes and hyphens escaped, no control word
// at the start of a line.
std::string roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        // "x-report" becomes "x\-report", which keeps the hyphen a plain minus sign that can be
        // searched for and copied.
        out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        // The \& prints nothing but moves the dot or quote away from the start of the line, where
        // roff would read it as a control character. Only the first character is looked at, so the
        // text passed in must be a single line.
        out.insert(0, "\\&");
    }
    return out;
}

} // namespace

std::string manualSections() {
    std::string out = ".SH COMMANDS\n";
    for (const Command &c : kCommands) {
        // Each entry is a .TP with its tag in bold on one line and the description on the next.
        out += ".TP\n.B " + roff(c.name) + (*c.arguments ? " " + roff(c.arguments) : "") + "\n" +
               roff(c.help) + "\n";
    }
    // Written as ready roff and not passed through roff(), which would escape the font changes and
    // print them as text.
    out += ".TP\n.BR help \" [\\fICOMMAND\\fR]\"\nThe tool's help, or a command's.\n";
    out += ".SH OPTIONS\n"
           "The printer commands take these; the line's settings are those of the serial "
           "library, and a setting not given is read from the environment as the library "
           "reads it.\n";
    for (const std::string &line : {std::string("--port N"), std::string("--device NAME")}) {
        out += ".TP\n.B " + roff(line) + "\n";
        // Index 2 is the first letter after the two dashes, so 'p' picks the text for --port and
        // the other line gets that for --device. A third entry in this list would need a test of
        // its own.
        out += line[2] == 'p' ? "The serial library's port N (default 1), as KORVAN_PORT<N> names "
                                "it.\n"
                              : "The printer's device in this run: /dev/ttyUSB0, a "
                                "/dev/serial/by\\-id/ name, COM3 or tcp://HOST:PORT.\n";
    }
    for (const korvan::SettingRow &row : korvan::kSettings) {
        if (row.id == korvan::SettingId::Port) {
            continue;
        }
        const bool file = row.kind == korvan::SettingKind::File;
        // The description is joined first and escaped as a whole, so hyphens in the library's
        // texts are covered and only its very start is checked for a control character.
        out += ".TP\n.B " + roff(lineOption(row.key) + (file ? " FILE" : " N")) + "\n" +
               roff(std::string(row.meaning) +
                    (file ? ""
                          : " Values: " + korvan::allowedValues(row) +
                                (*row.unit ? std::string(" ") + row.unit : "") + ".") +
                    " Default: " + row.defaultText + ". Setting: " + row.environment + ".") +
               "\n";
    }
    out += ".TP\n.BR \\-\\-speeds \" \\fILIST\\fR\", \" \" \\-\\-timeout\\-ms \" \\fIN\\fR\"\n"
           "The speeds probe tries and its answer wait.\n"
           ".TP\n.BR \\-\\-help \", \" \\-\\-version\n";
    out += ".SH EXIT STATUS\n" + roff(kExitStatus) + "\n";
    return out;
}

// With a command, gives its usage line and its paragraph, and adds the printer options only for
// the Printer kind. With null it lists all commands, with the left column padded to 18 as in
// printerOptions.
std::string helpText(const Command *c) {
    if (c != nullptr) {
        const std::string options = c->kind == Kind::Printer ? "[printer options] " : "";
        return "usage: kasix-tool " + options + c->name +
               (*c->arguments ? std::string(" ") + c->arguments : "") + "\n" + folded(c->help, 0) +
               (c->kind == Kind::Printer ? "\nPrinter options:\n" + printerOptions() : "");
    }
    std::string out = "usage: kasix-tool [options] COMMAND [ARGS]\n"
                      "\n"
                      "Finds fiscal printers and reads their state.\n"
                      "\n"
                      "Commands:\n";
    for (const Command &cmd : kCommands) {
        std::string left = std::string(cmd.name) + (*cmd.arguments ? " " : "") + cmd.arguments;
        left.resize(std::max<size_t>(left.size(), 18), ' ');
        out += "  " + left + " " + cmd.summary + "\n";
    }
    out += "  help [COMMAND]     this text, or a command's\n"
           "\n"
           "Options of the printer commands:\n" +
           printerOptions() +
           "  --help, --version\n"
           "\n"
           "Exit status:\n" +
           folded(kExitStatus, 2);
    return out;
}

// CLI11 handles the syntax and the ranges of single values. The code after app.parse checks what
// depends on the command: which words and options go together.
std::optional<Invocation> parse(const std::vector<std::string> &words, std::string &error) {
    Invocation inv;
    CLI::App app{"kasix-tool"};
    // Without this call CLI11's own help flag would clash with the one added next. As a plain
    // flag, --help just sets inv.help and parsing goes on.
    app.set_help_flag(); // the help is the table's (helpText)
    app.add_flag("-h,--help", inv.help);
    app.add_flag("--version", inv.version);
    app.add_flag("-y,--yes", inv.yes);
    app.add_option("--port", inv.port)->check(CLI::Range(1, 255));
    // A CLI11 check returns an empty string for a good value and the error message for a bad one.
    app.add_option("--device", inv.device)->check([](const std::string &v) {
        return v.empty() ? "needs a name" : "";
    });
    // One option per line setting of the serial library, with its range.
    std::map<std::string, std::string> line;
    for (const korvan::SettingRow &row : korvan::kSettings) {
        if (row.id == korvan::SettingId::Port) {
            continue;
        }
        // line[row.key] makes an empty entry that CLI11 keeps a reference to and fills during
        // parse. This relies on std::map, whose elements stay in place while later rows are
        // inserted.
        CLI::Option *o = app.add_option(lineOption(row.key), line[row.key]);
        switch (row.kind) {
        case korvan::SettingKind::Speed:
            // The speed is compared as text, so "09600" is refused although its number is
            // supported. Both returns give a std::string because a lambda needs one return type.
            o->check([](const std::string &v) {
                for (int64_t rate : korvan::kBaudRates) {
                    if (v == std::to_string(rate)) {
                        return std::string();
                    }
                }
                return "unsupported speed " + v;
            });
            break;
        case korvan::SettingKind::Number:
            o->check(CLI::Range(row.min, row.max));
            break;
        case korvan::SettingKind::Device:
        case korvan::SettingKind::File:
            o->check([](const std::string &v) { return v.empty() ? "needs a name" : ""; });
            break;
        }
    }
    std::string speeds;
    app.add_option("--speeds", speeds);
    app.add_option("--timeout-ms", inv.timeoutMs)->check(CLI::Range(1, 600000));
    std::string command;
    app.add_option("command", command);
    app.add_option("args", inv.args);
    // Options may also follow the command, as in `z-report --yes`.
    app.positionals_at_end(false);
    try {
        // CLI11 takes the words from the back of the vector, so they have to be handed over in
        // reverse order.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        error = e.what();
        return std::nullopt;
    }
    // The map has an entry for each option added above, given or not. Copying only the filled ones
    // lets an empty inv.line mean that no line option was used, which the checks below depend on.
    for (auto &[key, value] : line) {
        if (!value.empty()) {
            inv.line[key] = value;
        }
    }
    if (!speeds.empty()) {
        size_t at = 0;
        // The <= makes a trailing comma count: in "9600," the second round starts at 5, the
        // length, finds an empty item and refuses the list. For "9600" the first round ends with
        // at = 5, past the length of 4, and the loop stops.
        while (at <= speeds.size()) {
            // With no comma left, find returns npos, and the min turns that into the end of the
            // text.
            const size_t comma = std::min(speeds.find(',', at), speeds.size());
            const std::string s = speeds.substr(at, comma - at);
            const auto &known = probeSpeeds();
            auto it = std::find_if(known.begin(), known.end(),
                                   [&s](int k) { return s == std::to_string(k); });
            if (it == known.end()) {
                error = "unsupported speed in --speeds: " + speeds;
                return std::nullopt;
            }
            inv.speeds.push_back(*it);
            at = comma + 1;
        }
    }
    // `help probe` becomes the command probe with the help flag set. The args are cleared because
    // the word has been used up as the command.
    if (command == "help") {
        inv.help = true;
        command = inv.args.empty() ? "" : inv.args.front();
        inv.args.clear();
    }
    if (!command.empty()) {
        inv.command = findCommand(command);
        if (inv.command == nullptr) {
            error = "unknown command " + command;
            return std::nullopt;
        }
    }
    // Comes after the name lookup, so an unknown command is an error even with --help, but before
    // the other checks, so help needs no valid arguments. The command may still be null here.
    if (inv.help || inv.version) {
        return inv;
    }
    // From here on the command is not null, and callers may rely on that whenever neither help nor
    // version is set.
    if (inv.command == nullptr) {
        error = "no command given";
        return std::nullopt;
    }
    const std::string name = inv.command->name;
    if (name == "raw" && (inv.args.size() != 1 || inv.args.front().empty())) {
        error = "raw needs exactly one command text: the command code, then its data";
        return std::nullopt;
    }
    if (name != "raw" && inv.command->kind != Kind::Probe && !inv.args.empty()) {
        error = name + " takes no argument: " + inv.args.front();
        return std::nullopt;
    }
    // 300 is the default of Invocation::timeoutMs, just as 1 is that of the port below. If a
    // default changes in the header, it must change here too.
    if ((!inv.speeds.empty() || inv.timeoutMs != 300) && inv.command->kind != Kind::Probe) {
        error = "--speeds and --timeout-ms are options of probe";
        return std::nullopt;
    }
    const bool printerOptions = !inv.device.empty() || !inv.line.empty() || inv.port != 1;
    if (inv.command->kind == Kind::Probe && printerOptions) {
        error = "probe takes its ports as arguments and tries every speed: not --port, --device "
                "or the line's options";
        return std::nullopt;
    }
    if (inv.command->kind == Kind::Ports && printerOptions) {
        error = "--port, --device and the line's options are options of the printer commands";
        return std::nullopt;
    }
    if (inv.yes && name != "z-report") {
        error = "--yes is an option of z-report";
        return std::nullopt;
    }
    return inv;
}

} // namespace tool
