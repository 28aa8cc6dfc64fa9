// A printer's one state, with a reason a person can act on: ready, paper out,
// a receipt left open, not answering, no device, port busy... Made from what
// the driver last saw (the status bytes of an answer, the outcome of an
// exchange, the code of a failed open). Pure code.
#pragma once

#include <kasix/printer.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace service {

// The reasons, by their stable codes (also the page's and the problem
// documents' "reason").
enum class Reason {
    Ready,              // "ready"
    PaperNearEnd,       // "paper-near-end": prints, the roll wants changing soon
    PaperOut,           // "paper-out"
    ReceiptOpen,        // "receipt-open": a receipt the journal knows stopped midway
    ReceiptOpenUnknown, // "receipt-open-unknown": a receipt the journal does not know
    PrinterFault,       // "printer-fault": cover open, mechanism, fiscal memory
    NotAnswering,       // "not-answering"
    NoDevice,           // "no-device"
    PortBusy,           // "port-busy"
    NoPermission,       // "no-permission"
    BadSettings,        // "bad-settings"
    Disconnected,       // "disconnected": the device went away; reopened again and again
    NoLibrary,          // "no-library"
};

const char *reasonCode(Reason r);

struct PrinterState {
    Reason reason = Reason::NotAnswering;
    std::string sentence; // what is wrong, in English
    std::string action;   // what to do, in English (for a port: the key to fix)
    // Receipts can be printed now (ready, or paper near its end).
    bool ready = false;
    // The status lines of the last status bytes that matter to a person (the
    // conditions and errors, not the fiscal memory's fixed states).
    std::vector<std::string> lines;
    // The receipt the printer holds open, when it said so.
    std::optional<kasix::OpenReceipt> receipt;

    bool operator==(const PrinterState &o) const {
        return reason == o.reason && sentence == o.sentence && lines == o.lines;
    }
    nlohmann::json json() const;
};

// Where a printer's settings stand in the configuration ("printers[0]"), for
// the actions that name a key to fix, and its device.
struct PrinterPlace {
    std::string key;
    std::string device;
};

// What the printer told of its receipt: open or not, the kind ("sale",
// "refund", "none"), number, lines, total and what was paid.
nlohmann::json openReceiptJson(const kasix::OpenReceipt &o);

// From the status bytes (and the open receipt) the printer gave.
// `journalReceipt` tells whether the journal holds an unfinished receipt.
PrinterState stateOfStatus(const kasix::protocol::StatusBytes &bytes,
                           const std::optional<kasix::OpenReceipt> &receipt, bool journalReceipt);
// From a failed open of the port.
PrinterState stateOfOpen(const kasix::SerialCode &code, const PrinterPlace &where);
// From an exchange that did not complete. `reopening` says that the worker
// closed the port to open it again.
PrinterState stateOfSilence(const kasix::SerialCode &code, bool reopening,
                            const PrinterPlace &where);

} // namespace service
