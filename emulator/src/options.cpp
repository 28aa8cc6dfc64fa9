#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace emu {
namespace {

bool toLong(const std::string &s, long long min, long long max, long long &out) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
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
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !(v >= 0)) {
        return false;
    }
    v = percent ? v / 100 : v;
    if (v > 1) {
        return false;
    }
    out = v;
    return true;
}

bool toPaper(const std::string &s, PaperState &out) {
    if (s == "ok") {
        out = PaperState::Ok;
    } else if (s == "near-end") {
        out = PaperState::NearEnd;
    } else if (s == "out") {
        out = PaperState::Out;
    } else {
        return false;
    }
    return true;
}

} // namespace

const char *usage() {
    return "usage: fiscal-emulator [options]\n"
           "  --link PATH            symbolic link to the pseudo-terminal (replaced atomically)\n"
           "  --device PATH          serve a serial device instead of a pseudo-terminal\n"
           "  --baud N               speed of --device (default 9600)\n"
           "  --listen HOST:PORT     serve one TCP client at a time (port 0: a free one);\n"
           "                         a second client is refused\n"
           "  --pace BAUD            as slow as a line of that speed, 10 bits a byte, both\n"
           "                         directions (pty, device or TCP)\n"
           "  --db PATH              fiscal memory file (default fiscal-memory.sqlite)\n"
           "  --paper PATH           paper roll, UTF-8 text (default paper-roll.txt)\n"
           "  --state-file PATH      totals and counters as JSON after every command\n"
           "  --pid-file PATH        write the process id here\n"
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
           "Signals: SIGTERM/SIGINT stop cleanly, SIGUSR1 turns the dead line on and off.\n";
}

bool parseArgs(const std::vector<std::string> &args, Config &cfg, std::string &error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            cfg.help = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error =
                a.rfind("--", 0) == 0 ? "option " + a + " needs a value" : "unknown argument " + a;
            return false;
        }
        const std::string &v = args[++i];
        long long n = 0;
        double r = 0;
        bool ok = true;
        if (a == "--link") {
            cfg.link = v;
        } else if (a == "--device") {
            cfg.device = v;
        } else if (a == "--baud") {
            ok = toLong(v, 1, 4000000, n);
            cfg.baud = static_cast<int>(n);
        } else if (a == "--listen") {
            cfg.listen = v;
            ok = !v.empty();
        } else if (a == "--pace") {
            ok = toLong(v, 1, 4000000, n);
            cfg.paceBaud = static_cast<int>(n);
        } else if (a == "--drop-after") {
            ok = toLong(v, 1, INT64_MAX, n);
            cfg.dropAfter = n;
        } else if (a == "--db") {
            cfg.db = v;
        } else if (a == "--paper") {
            cfg.paper = v;
        } else if (a == "--state-file") {
            cfg.stateFile = v;
        } else if (a == "--pid-file") {
            cfg.pidFile = v;
        } else if (a == "--paper-state") {
            ok = toPaper(v, cfg.printer.paper);
        } else if (a == "--journal-state") {
            ok = toPaper(v, cfg.printer.journal);
        } else if (a == "--report-ms") {
            ok = toLong(v, 0, 600000, n);
            cfg.printer.reportMs = static_cast<int>(n);
        } else if (a == "--capacity") {
            ok = toLong(v, 1, 100000, n);
            cfg.printer.fiscalCapacity = static_cast<uint32_t>(n);
        } else if (a == "--operator-password") {
            cfg.printer.operatorPassword = v;
        } else if (a == "--seed") {
            ok = toLong(v, 0, INT64_MAX, n);
            cfg.faults.seed = static_cast<uint64_t>(n);
        } else if (a == "--busy-ms") {
            ok = toLong(v, 0, 600000, n);
            cfg.faults.busyMs = static_cast<int>(n);
        } else if (a == "--dead-after") {
            ok = toLong(v, 0, INT64_MAX, n);
            cfg.faults.deadAfter = n;
        } else if (a == "--lost" || a == "--corrupt" || a == "--nak" || a == "--busy" ||
                   a == "--garbage" || a == "--faults") {
            ok = toRate(v, r);
            FaultRates &fr = cfg.faults.rates;
            if (a == "--lost" || a == "--faults") {
                fr.lost = r;
            }
            if (a == "--corrupt" || a == "--faults") {
                fr.corrupt = r;
            }
            if (a == "--nak" || a == "--faults") {
                fr.nak = r;
            }
            if (a == "--busy" || a == "--faults") {
                fr.busy = r;
            }
            if (a == "--garbage" || a == "--faults") {
                fr.garbage = r;
            }
        } else {
            error = "unknown option " + a;
            return false;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
    }
    if (!cfg.listen.empty() && (!cfg.device.empty() || !cfg.link.empty())) {
        error = "--listen serves TCP clients: not with --device or --link";
        return false;
    }
    if (cfg.dropAfter >= 0 && cfg.listen.empty()) {
        error = "--drop-after needs --listen";
        return false;
    }
    const FaultRates &fr = cfg.faults.rates;
    if (fr.lost + fr.corrupt + fr.nak + fr.busy + fr.garbage > 1) {
        error = "the fault rates add up to more than 1";
        return false;
    }
    return true;
}

} // namespace emu
