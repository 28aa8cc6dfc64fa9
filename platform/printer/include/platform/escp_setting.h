// The setting LISTAR_ESCP: which printers take ESC/P and how. Entries are
// separated by ';' or line breaks; each is
//
//     <printer name>=<option>,<option>,...
//
// with the options
//     escp | escp2             the dialect (default escp2)
//     pc437 | pc852 | pc855 | pc866   the character table (default pc866)
//     reverse                  reverse feeds allowed (9-pin only)
//     carriage=80 | carriage=136  the printer's carriage width in columns of
//                              10 cpi (default 80: 8 inches of print line)
//     device=<path>            a printer of this name that writes to a device
//                              file (/dev/usb/lp0, /dev/lp0, ...)
//     file=<folder>            a printer of this name that writes each job to a
//                              new file in that folder
//     pdf                      a print queue of this name keeps the PDF
//                              backend, even when it is a raw queue
// An entry without device= or file= applies to the printer of that name that
// the system has (a print queue, a device file printer, a built-in printer).
// Names and options are trimmed of blanks; a name cannot hold '=' or ';'.
#pragma once

#include "platform/escp.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::printer::escp {

struct SettingEntry {
    std::string name;
    std::optional<Dialect> dialect;
    std::optional<CharTable> table;
    bool reverseFeed = false;
    std::optional<int> carriageColumns; // carriage=
    bool keepPdf = false;
    std::string device; // device=
    std::string folder; // file=
};

struct ParsedSetting {
    std::vector<SettingEntry> entries;
    // The 1-based number of the first entry that could not be read, 0 when all
    // could.
    int badEntry = 0;
    const SettingEntry *find(std::string_view name) const;
    // What is wrong, for the failure that a bad entry gives; empty when
    // nothing is.
    std::string problem() const;
};

ParsedSetting parseSetting(std::string_view text);

// The stream options an entry gives a printer whose own dialect is
// `dialect`; what the entry leaves out keeps its default.
StreamOptions streamOptions(const SettingEntry &entry, Dialect dialect);

} // namespace platform::printer::escp
