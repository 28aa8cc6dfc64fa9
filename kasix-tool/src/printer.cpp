/*
 * Runs the commands that need the printer and turns their results into text and an exit code.
 * probe goes through a list of ports and sends a status request at one speed after another until
 * one is answered. printerCommand instead works out one port from the command line and the
 * environment, opens it once, runs the named command and formats the typed answer. Its failed
 * exchanges go through failed(), which picks the message and the exit code.
 */
#include "printer.h"

#include "ports.h"

#include <kasix/printer.h>
#include <korvan/settings_table.h>
#include <platform/settings.h>

#include <memory>

namespace tool {

namespace {

using kasix::Outcome;
using kasix::Printer;

// The code with its meaning: "no answer from the printer ... (KORVAN_E_TIMEOUT, -1)".
std::string meaning(const kasix::SerialCode &c) {
    return c.meaning + " (" + c.name + ", " + std::to_string(c.code) + ")";
}

// An empty list still gives a line, so the heading printed before it is not left without text.
std::string indented(const std::vector<std::string> &lines) {
    if (lines.empty()) {
        return "  (no status flag set)\n";
    }
    std::string out;
    for (const auto &l : lines) {
        out += "  " + l + "\n";
    }
    return out;
}

std::string statusOf(const kasix::Exchange &e) {
    return e.status ? indented(Printer::statusLines(*e.status)) : "  (no status bytes)\n";
}

// The port's settings: what the command line names, then the environment of
// this run (KORVAN_PORT<N>, KORVAN_BAUD<N>, KORVAN_BAUD, ...), as a host
// reads them; the serial library's defaults for the rest. Nothing when no
// device is named anywhere: the library's own default device is used then.
std::optional<kasix::PortSettings> portSettings(const Invocation &inv) {
    kasix::PortSettings s;
    // The table decides which settings exist: a key in inv.line that matches no row is not looked
    // at here.
    for (const korvan::SettingRow &row : korvan::kSettings) {
        auto given = inv.line.find(row.key);
        std::optional<std::string> value;
        if (row.id == korvan::SettingId::Port) {
            // A device from the command line wins over the port's environment variable. The common
            // name is not tried for this row.
            value = inv.device.empty()
                        ? platform::readSetting(korvan::environmentName(row, inv.port).c_str())
                        : inv.device;
        } else if (given != inv.line.end()) {
            // A command-line entry wins even when it is empty: the environment is then not asked,
            // and the row is skipped below, which leaves the library's default.
            value = given->second;
        } else {
            value = platform::readSetting(korvan::environmentName(row, inv.port).c_str());
            // For port 2 the speed is looked up as KORVAN_BAUD2 first and then as KORVAN_BAUD; an
            // empty variable counts as unset. Rows without commonFallback stop after the first
            // name.
            if ((!value || value->empty()) && row.commonFallback) {
                value = platform::readSetting(row.key);
            }
        }
        if (!value || value->empty()) {
            if (row.id == korvan::SettingId::Port) {
                // Ends the whole lookup: without a device the other rows do not count, and
                // printerCommand opens the port by its number instead.
                return std::nullopt;
            }
            continue;
        }
        if (row.id == korvan::SettingId::Port) {
            s.device = *value;
        } else {
            s.values[row.key] = *value;
        }
    }
    return s;
}

std::string portName(const Invocation &inv, const std::optional<kasix::PortSettings> &s) {
    return s ? s->device : "port " + std::to_string(inv.port) + " (its default device)";
}

// The exit code and the message of an exchange that did not give the
// printer's answer.
int failed(const Invocation &inv, const kasix::Exchange &e, const std::string &port,
           std::string &err) {
    const std::string c = inv.command->name;
    // The exit code tells how far the exchange got: kUsage when nothing was sent, kNoPort when the
    // port did not open, kRefused when the printer answered but not as wanted, and kNoAnswer for
    // what falls out of the switch.
    switch (e.outcome) {
    case Outcome::Refused:
    case Outcome::Unexpected:
        err += "kasix-tool: " + c + ": the printer " +
               (e.outcome == Outcome::Refused ? "refused the command"
                                              : "answered \"" + e.data +
                                                    "\", which is not the "
                                                    "answer of the command") +
               ":\n" + statusOf(e);
        return kRefused;
    case Outcome::Invalid:
        err += "kasix-tool: " + c + ": " + e.field + " " + e.problem + "; nothing was sent\n";
        return kUsage;
    case Outcome::NoLibrary:
    case Outcome::NotOpen:
        err += "kasix-tool: cannot open " + port + ": " + meaning(e.serial) + "\n";
        return kNoPort;
    case Outcome::NoAnswer:
    case Outcome::Done:
        break;
    }
    err += "kasix-tool: " + c + ": the exchange with the printer on " + port +
           " failed: " + meaning(e.serial) +
           "; KORVAN_TRACE=FILE (or --trace FILE) records the "
           "exchange\n";
    return kNoAnswer;
}

// 5 March 2024, 9:07:03 becomes "05-03-24 09:07:03". two() gives digits just for 0 to 99, which is
// why the year is cut to its last two.
std::string day(const kasix::DateTime &t) {
    auto two = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
    return two(t.date.day) + "-" + two(t.date.month) + "-" + two(t.date.year % 100) + " " +
           two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

} // namespace

// Ports given as arguments are used as they stand; listPorts() is asked when there are none. A
// port that does not open or answer gets its own line in out and the loop goes on, so one printer
// found is enough for kOk.
int probe(const Invocation &inv, std::string &out, std::string &err) {
    std::vector<std::string> ports = inv.args;
    if (ports.empty()) {
        for (const SerialPort &p : listPorts()) {
            ports.push_back(p.device);
        }
    }
    if (ports.empty()) {
        err += "kasix-tool: no serial ports to probe\n";
        return kNotFound;
    }
    const std::vector<int> &speeds = inv.speeds.empty() ? probeSpeeds() : inv.speeds;
    // One status request a speed, with no resend: nothing but status
    // requests goes out.
    Printer printer(kasix::DriverSettings{});
    int found = 0;
    for (const std::string &port : ports) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const bool network = port.rfind("tcp://", 0) == 0;
        std::string tried;
        kasix::SerialCode last;
        std::optional<kasix::Result<kasix::PrinterStatus>> answer;
        int speedFound = 0;
        for (int speed : speeds) {
            // The overall limit follows from the answer timeout: 500 ms gives 500 * 4 + 1000 =
            // 3000 ms.
            kasix::PortSettings s{
                port,
                {{"KORVAN_ANSWER_TIMEOUT_MS", std::to_string(inv.timeoutMs)},
                 {"KORVAN_RETRIES", "0"},
                 {"KORVAN_NAK_RETRIES", "0"},
                 {"KORVAN_OVERALL_LIMIT_MS", std::to_string(inv.timeoutMs * 4 + 1000)}}};
            if (!network) {
                s.values["KORVAN_BAUD"] = std::to_string(speed);
            }
            last = printer.open(s);
            if (!last.completed()) {
                break; // the port itself cannot be opened: no speed helps
            }
            auto r = printer.status();
            // Closed before the next round, which calls open() again on the same Printer with
            // another speed.
            printer.close();
            // Lists just the speeds at which the port did open. It stays empty when the first open
            // fails, and that selects the "cannot open" text below.
            tried += (tried.empty() ? "" : ", ") + std::to_string(speed);
            // Replaces the code of the successful open, so the line for a silent port names the
            // failure of the latest request.
            last = r.serial;
            if (r.ok()) {
                answer = r;
                speedFound = speed;
                break;
            }
            if (network) {
                break; // the speed is the device server's business
            }
        }
        if (!answer) {
            out += port + ": " +
                   (tried.empty() ? "cannot open: " + meaning(last)
                                  : "no fiscal printer (" + meaning(last) +
                                        (network ? "" : "; tried " + tried + " baud") + ")") +
                   "\n";
            continue;
        }
        ++found;
        out += port + ": fiscal printer" +
               (network ? "" : " at " + std::to_string(speedFound) + " baud") + "\n" +
               indented(Printer::statusLines(answer->value->bytes));
    }
    if (found == 0) {
        err += "kasix-tool: no fiscal printer answered\n";
        return kNotFound;
    }
    return kOk;
}

// The port is opened before the command name is looked at, so kNoPort comes ahead of any failure
// of the command itself. A name that matches none of the tests below is run as raw, which takes
// the first argument and so needs at least one.
int printerCommand(const Invocation &inv, std::string &out, std::string &err) {
    Printer p(kasix::DriverSettings::fromEnvironment());
    const auto settings = portSettings(inv);
    const std::string port = portName(inv, settings);
    const kasix::SerialCode opened =
        settings ? p.open(*settings) : p.open(static_cast<uint8_t>(inv.port));
    if (!opened.completed()) {
        err += "kasix-tool: cannot open " + port + ": " + meaning(opened) + "\n";
        return kNoPort;
    }
    const std::string c = inv.command->name;
    kasix::Exchange last;
    // Shared ending of the typed commands. print gets the value only after r.ok(), so it need not
    // check it. The cast of kOk makes both returns int, as a lambda with a deduced return type
    // must agree on one type.
    auto done = [&](const auto &r, auto &&print) {
        last = r;
        if (!r.ok()) {
            return failed(inv, r, port, err);
        }
        out += print(*r.value);
        // The status lines of the answer, in the driver's words.
        out += "status:\n" + statusOf(r);
        return int(kOk);
    };
    // Does not go through done(), which would add a second block of status lines under the answer.
    if (c == "status") {
        auto r = p.status();
        if (!r.ok()) {
            return failed(inv, r, port, err);
        }
        // The flags describe the last command, not this one.
        out += "status of the printer on " + port + ":\n" +
               indented(Printer::statusLines(r.value->bytes));
        return kOk;
    }
    if (c == "x-report" || c == "z-report") {
        // The one flag picks both the report that is requested and the wording of its result, so
        // the two cannot disagree.
        const bool z = c == "z-report";
        return done(p.dailyReport(z ? kasix::ReportKind::Z : kasix::ReportKind::X),
                    [z](const kasix::DailyReport &d) {
                        return std::string(z ? "Z report printed, the fiscal day is closed: "
                                             : "X report printed: ") +
                               "closure " + std::to_string(d.closure) + ", total " +
                               d.total.text() + "\n";
                    });
    }
    if (c == "clock") {
        return done(p.readClock(),
                    [](const kasix::DateTime &t) { return "printer clock: " + day(t) + "\n"; });
    }
    if (c == "day-totals") {
        return done(p.dayTotals(), [](const kasix::DayTotals &t) {
            return "day totals: " + t.total.text() + " (tax group А " + t.groups[0].text() +
                   ", Б " + t.groups[1].text() + ", В " + t.groups[2].text() + "; refunds " +
                   t.refunds.text() + "; receipts " + std::to_string(t.receipts) + ")\n";
        });
    }
    // raw
    auto r = p.raw(inv.args.front());
    // Success is judged by the outcome here, and the answer is printed from r.data without a
    // formatter.
    if (r.outcome == Outcome::Done) {
        out += "answer: " + r.data + "\nstatus:\n" + statusOf(r);
        return kOk;
    }
    return failed(inv, r, port, err);
}

} // namespace tool
