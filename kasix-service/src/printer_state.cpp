/*
 * Turns what was last learned of a printer into one PrinterState: a reason code, a sentence and an
 * action for a person, and whether receipts can be printed. Three builders share that work by the
 * kind of evidence they get: status bytes, the code of a failed open, or an exchange that did not
 * complete. Each picks a single reason even when several conditions hold. Nothing is stored
 * between calls, so the caller passes in all the evidence, including whether the journal holds an
 * unfinished receipt.
 */
#include "printer_state.h"

#include "json_input.h"

#include <korvan/korvan.h>

namespace service {

namespace {

using kasix::protocol::Flag;

// Fills only the four descriptive fields. Status lines and the open receipt stay empty, so the
// states built from a failed open or a silent printer carry neither.
PrinterState make(Reason r, bool ready, std::string sentence, std::string action) {
    PrinterState s;
    s.reason = r;
    s.ready = ready;
    s.sentence = std::move(sentence);
    s.action = std::move(action);
    return s;
}

} // namespace

// The switch has no default, so compilers that warn about unhandled enumerators point out a newly
// added reason. NoLibrary leaves through the final return, which also gives every path a string.
const char *reasonCode(Reason r) {
    switch (r) {
    case Reason::Ready:
        return "ready";
    case Reason::PaperNearEnd:
        return "paper-near-end";
    case Reason::PaperOut:
        return "paper-out";
    case Reason::ReceiptOpen:
        return "receipt-open";
    case Reason::ReceiptOpenUnknown:
        return "receipt-open-unknown";
    case Reason::PrinterFault:
        return "printer-fault";
    case Reason::NotAnswering:
        return "not-answering";
    case Reason::NoDevice:
        return "no-device";
    case Reason::PortBusy:
        return "port-busy";
    case Reason::NoPermission:
        return "no-permission";
    case Reason::BadSettings:
        return "bad-settings";
    case Reason::Disconnected:
        return "disconnected";
    case Reason::NoLibrary:
        break;
    }
    return "no-library";
}

// Both "open" and "kind" are derived from the mode: a refund gives true and "refund", while None
// gives false and "none".
nlohmann::json openReceiptJson(const kasix::OpenReceipt &o) {
    using Mode = kasix::OpenReceipt::Mode;
    return {{"open", o.mode != Mode::None},
            {"kind", o.mode == Mode::Refund ? "refund"
                     : o.mode == Mode::Sale ? "sale"
                                            : "none"},
            {"number", o.number},
            {"lines", o.lines},
            {"total", moneyJson(o.total)},
            {"paid", moneyJson(o.paid)}};
}

// The "receipt" key is left out when no receipt details are known; a reader must not take its
// absence to mean that no receipt is open.
nlohmann::json PrinterState::json() const {
    nlohmann::json out = {{"reason", reasonCode(reason)},
                          {"sentence", sentence},
                          {"action", action},
                          {"ready", ready},
                          {"status_lines", lines}};
    if (receipt) {
        out["receipt"] = openReceiptJson(*receipt);
    }
    return out;
}

PrinterState stateOfStatus(const kasix::protocol::StatusBytes &bytes,
                           const std::optional<kasix::OpenReceipt> &receipt, bool journalReceipt) {
    PrinterState s;
    // The status bytes of the last answer say whether a receipt is open; what
    // the last status request told of it is kept while they agree.
    const bool open = bytes.has(Flag::ReceiptOpen);
    // The first match wins, so the order ranks the conditions. With the cover open and a receipt
    // open the reason is PrinterFault, and with a receipt open and the paper near its end it is
    // ReceiptOpen, which is not ready. Only the last two branches set ready. Each branch replaces
    // the whole of s, so the receipt and the lines must be filled in after this chain.
    if (bytes.has(Flag::PaperOut)) {
        s = make(Reason::PaperOut, false, "The printer has no paper.",
                 "Put a new paper roll in; an unfinished receipt goes on with the same request.");
    } else if (bytes.has(Flag::CoverOpen) || bytes.has(Flag::MechanismFault) ||
               bytes.has(Flag::FiscalMemoryFull) || bytes.has(Flag::FiscalMemoryWriteError) ||
               bytes.has(Flag::JournalPaperOut)) {
        s = make(Reason::PrinterFault, false, "The printer reports a fault.",
                 "Read the printer's status lines; close the cover, put in the journal roll, or "
                 "call the printer's service for the mechanism or the fiscal memory.");
    } else if (open && journalReceipt) {
        // Sending again by request id is offered only here, because it needs the unfinished
        // receipt in the journal; the next branch can only point to the other till or to settling.
        s = make(Reason::ReceiptOpen, false,
                 "A receipt stopped midway and is still open on the printer.",
                 "Send it again with its request id to finish it, or settle it: pay the rest "
                 "and close it, or leave it to the till.");
    } else if (open) {
        s = make(Reason::ReceiptOpenUnknown, false,
                 "A receipt the service does not know is open on the printer.",
                 "Finish it on the till that opened it, or settle it here: pay the rest and "
                 "close it.");
    } else if (bytes.has(Flag::PaperNearEnd)) {
        s = make(Reason::PaperNearEnd, true, "The paper roll is near its end.",
                 "Have a new roll ready.");
    } else {
        s = make(Reason::Ready, true, "The printer is ready.", "");
    }
    // The details are kept when both sources say open or both say closed. A remembered sale is
    // dropped once the ReceiptOpen flag is clear, so a stale total is not shown beside newer
    // status bytes.
    if (receipt && (receipt->mode != kasix::OpenReceipt::Mode::None) == open) {
        s.receipt = receipt;
    }
    // Lists every raised condition, including those that lost in the chain above. Rows without
    // text are skipped, and plain state flags too, except ReceiptOpen. Trailing blanks of the
    // table's texts are cut off.
    for (const auto &row : kasix::protocol::kFlags) {
        const bool matters =
            row.kind != kasix::protocol::Kind::State || row.flag == Flag::ReceiptOpen;
        if (row.line != nullptr && matters && bytes.has(row.flag)) {
            std::string line = row.line;
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            s.lines.push_back(line);
        }
    }
    return s;
}

// The actions quote the exact configuration key: with where.key "printers[0]" the text names
// "printers[0].port". No state made here is ready.
PrinterState stateOfOpen(const kasix::SerialCode &code, const PrinterPlace &where) {
    const std::string port = where.key + ".port";
    switch (code.code) {
    case KORVAN_E_NO_DEVICE:
        return make(Reason::NoDevice, false, "There is no device " + where.device + ".",
                    "Plug the printer's cable or adapter in, or correct \"" + port +
                        "\" in the configuration (kasix-tool ports lists the serial ports).");
    case KORVAN_E_NO_PERMISSION:
        return make(Reason::NoPermission, false, "The service may not open " + where.device + ".",
                    "Give the service's user access to the device (the group that owns it, "
                    "such as dialout), or correct \"" +
                        port + "\".");
    case KORVAN_E_PORT_BUSY:
    case KORVAN_E_DEVICE_REFUSED:
        return make(Reason::PortBusy, false, "Another program holds " + where.device + ".",
                    "Close the other program that uses the printer (the service must be its "
                    "only host).");
    case KORVAN_E_BAD_SETTINGS:
        return make(Reason::BadSettings, false,
                    "The port's settings are not valid for " + where.device + ".",
                    "Correct \"" + port + "\" and \"" + where.key +
                        ".serial\" in the configuration.");
    case KORVAN_E_CONNECT_TIMEOUT:
        return make(Reason::NotAnswering, false,
                    "The network printer " + where.device + " does not take the connection.",
                    "Switch the printer or its device server on, check its network cable and "
                    "address (\"" +
                        port + "\").");
    // These two codes are kasix's own, not the serial library's, and concern loading that library;
    // hence the advice is about the installation and not about the port.
    case kasix::kSerialLibraryNotFound:
    case kasix::kSerialEntryPointNotFound:
        return make(Reason::NoLibrary, false, "The serial library is missing: " + code.meaning,
                    "Install the package kasix again.");
    default:
        break;
    }
    // Codes without a case of their own end here, with the code's meaning in the sentence so that
    // the cause is not lost.
    return make(Reason::NotAnswering, false,
                "The port " + where.device + " cannot be opened: " + code.meaning + ".",
                "Check the printer and \"" + port + "\".");
}

PrinterState stateOfSilence(const kasix::SerialCode &code, bool reopening,
                            const PrinterPlace &where) {
    // A port closed for reopening counts as a lost connection and shows the code's meaning.
    // Otherwise the port is still held and the printer is merely silent, so the advice turns to
    // power, cable and the configured speed.
    if (reopening) {
        return make(Reason::Disconnected, false,
                    "The connection to " + where.device + " was lost (" + code.meaning + ").",
                    "Plug the printer's cable or adapter in again; the service opens it again "
                    "by itself.");
    }
    return make(Reason::NotAnswering, false, "The printer does not answer on " + where.device + ".",
                "Switch the printer on, check its cable, and that its speed is \"" + where.key +
                    ".serial.baud\" of the configuration.");
}

} // namespace service
