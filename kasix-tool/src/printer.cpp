#include "printer.h"

#include "ports.h"
#include "system.h"

#include "korvan/codes.h"
#include "korvan/korvan.h"
#include "platform/serial_library.h"
#include "platform/utf.h"

#include <kasix/Kasix.h>

#include <cstdlib>
#include <exception>

namespace tool {

namespace {

using kasix::Text;

// The flags of the status lines that mean the command was not carried out.
bool refusalLine(const std::string &line) {
    static const char *const kRefusals[] = {"0.0", "0.1", "0.4", "1.0", "1.1", "1.5", "2.0", "4.0"};
    for (const char *r : kRefusals) {
        if (line.rfind(r, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The driver's status lines ("0.0 ...\r\n" each) as indented lines; true
// when one of them means a refusal.
bool statusLines(kasix::Kasix &k, const Text &status, std::string &out) {
    const std::string lines = platform::utf::toUtf8(k.DijagnostikaPrevedi(status));
    bool refused = false;
    size_t at = 0;
    size_t count = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) {
            end = lines.size();
        }
        std::string line = lines.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            out += "  " + line + "\n";
            refused = refused || refusalLine(line);
            ++count;
        }
        at = end + 1;
    }
    if (count == 0) {
        out += "  (no status flag set)\n";
    }
    return refused;
}

std::string portName(const Invocation &inv) {
    if (!inv.device.empty()) {
        return inv.device;
    }
    const std::string var = "KORVAN_PORT" + std::to_string(inv.port);
    const char *v = std::getenv(var.c_str());
    return v != nullptr ? v : "port " + std::to_string(inv.port) + " (its default device)";
}

// "no answer from the printer ... (KORVAN_E_TIMEOUT, -1)", from the serial
// library's own table.
std::string codeMeaning(int code) {
    const korvan::CodeMeaning &row = korvan::codeMeaning(code);
    return std::string(row.meaning) + " (" + row.name + ", " + std::to_string(code) + ")";
}

// The driver's report of its last call of the serial library.
std::string lastCode(const kasix::Kasix &k) {
    const kasix::SerialCode c = k.lastSerialCode();
    return c.meaning + " (" + c.name + ", " + std::to_string(c.code) + ")";
}

std::string text(const Text &t) {
    return platform::utf::toUtf8(t);
}

} // namespace

void applyPortOptions(const Invocation &inv) {
    const std::string n = std::to_string(inv.port);
    if (!inv.device.empty()) {
        setVariable("KORVAN_PORT" + n, inv.device);
    }
    if (inv.baud > 0) {
        setVariable("KORVAN_BAUD" + n, std::to_string(inv.baud));
    }
}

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
    // Port 1 of the library is the slot every probe goes through; one status
    // request a speed, with no resend.
    setVariable("KORVAN_ANSWER_TIMEOUT_MS", std::to_string(inv.timeoutMs));
    setVariable("KORVAN_RETRIES", "0");
    setVariable("KORVAN_NAK_RETRIES", "0");
    setVariable("KORVAN_OVERALL_LIMIT_MS", std::to_string(inv.timeoutMs * 4 + 1000));
    // The library the driver loads, called directly: nothing but status
    // requests goes out.
    platform::SerialLibrary &korvan = platform::systemSerialLibrary();
    int found = 0;
    for (const std::string &port : ports) {
        setVariable("KORVAN_PORT1", port);
        const bool network = port.rfind("tcp://", 0) == 0;
        std::string tried;
        int lastCode = KORVAN_E_TIMEOUT;
        bool answered = false;
        int speedFound = 0;
        for (int speed : speeds) {
            setVariable("KORVAN_BAUD1", std::to_string(speed));
            const int32_t h = korvan.InitComm(1);
            if (h <= 0) {
                lastCode = h;
                break; // the port itself cannot be opened: no speed helps
            }
            char command[] = "J";
            char data[512] = {};
            char status[512] = {};
            const int16_t rc = korvan.WriteCommand(h, 0x20, command, data, status);
            korvan.CloseComm(h);
            tried += (tried.empty() ? "" : ", ") + std::to_string(speed);
            if (rc == KORVAN_OK) {
                answered = true;
                speedFound = speed;
                break;
            }
            lastCode = rc;
            if (network) {
                break; // the speed is the device server's business
            }
        }
        if (!answered) {
            out += port + ": " +
                   (tried.empty() ? "cannot open: " + codeMeaning(lastCode)
                                  : "no fiscal printer (" + codeMeaning(lastCode) +
                                        (network ? "" : "; tried " + tried + " baud") + ")") +
                   "\n";
            continue;
        }
        ++found;
        out += port + ": fiscal printer" +
               (network ? "" : " at " + std::to_string(speedFound) + " baud") + "\n";
        // Its status lines, in the driver's words (one more status request).
        kasix::Kasix k;
        Text r, st;
        if (k.InicirajPort(1) > 0 && k.PratiKomandaSoRezultatFlex(u"J", r, st)) {
            statusLines(k, r, out);
        } else {
            out += "  (the status could not be read a second time)\n";
        }
        k.ZatvoriPort();
    }
    if (found == 0) {
        err += "kasix-tool: no fiscal printer answered\n";
        return kNotFound;
    }
    return kOk;
}

int printerCommand(const Invocation &inv, std::string &out, std::string &err) {
    kasix::Kasix k;
    const int32_t h = k.InicirajPort(static_cast<uint8_t>(inv.port));
    if (h <= 0) {
        err += "kasix-tool: cannot open " + portName(inv) + ": " + lastCode(k) + "\n";
        return kNoPort;
    }
    Text r, st;
    bool ok = false;
    bool checkRefusal = true;
    const std::string &c = inv.command;
    if (c == "status") {
        ok = k.PratiKomandaSoRezultatFlex(u"J", r, st);
        if (ok) {
            out += "status of the printer on " + portName(inv) + ":\n";
            statusLines(k, r, out);
            checkRefusal = false; // the flags describe the last command, not this one
        }
    } else if (c == "x-report") {
        ok = k.PecatiBezNuliranje(r, st);
        if (ok) {
            out += "X report printed: " + text(r) + "\n";
        }
    } else if (c == "z-report") {
        ok = k.PecatiSoNuliranje(r, st);
        if (ok) {
            out += "Z report printed, the fiscal day is closed: " + text(r) + "\n";
        }
    } else if (c == "clock") {
        const Text t = k.Procitaj_DatumCas(r, st);
        ok = t == r; // on failure the driver returns its error text instead
        if (ok) {
            out += "printer clock: " + text(r) + "\n";
        }
    } else if (c == "day-totals") {
        float total = 0, a = 0, b = 0;
        const Text e = k.DnevenEkran(total, a, b, r, st);
        ok = e.empty();
        if (ok) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "day totals: %.2f (tax group A %.2f, tax group B %.2f)\n", total, a, b);
            out += line;
        }
    } else if (c == "raw") {
        ok = k.PratiKomandaSoRezultatFlex(platform::utf::toUtf16(inv.args.front()), r, st);
        if (ok) {
            out += "answer: " + text(r) + "\n";
        }
    }
    int code = kOk;
    if (!ok) {
        err += "kasix-tool: " + c + ": the exchange with the printer on " + portName(inv) +
               " failed: " + lastCode(k) + "; KORVAN_TRACE=FILE records the exchange\n";
        code = kNoAnswer;
    } else if (checkRefusal) {
        std::string lines;
        if (statusLines(k, st, lines)) {
            err += "kasix-tool: " + c + ": the printer refused the command:\n" + lines;
            code = kRefused;
        } else {
            out += "status:\n" + lines;
        }
    }
    k.ZatvoriPort();
    return code;
}

} // namespace tool
