// The registry directory of class records, shared by the runtime (lookups)
// and the server machinery (writing and removing records). Internal.
#pragma once

#include "automation/com.h"

#include <optional>
#include <string>

namespace automation::registry {

struct Record {
    std::string progId;
    CLSID clsid{};
    std::string path;
    std::string threadingModel;
};

// $AUTOMATION_REGISTRY, else $XDG_DATA_HOME/automation, else
// $HOME/.local/share/automation; empty when none can be told. Records are
// written here. On POSIX the lookups read the system registry after it,
// unless $AUTOMATION_REGISTRY is set.
std::string directory();

// Writes the record atomically (temporary file + rename), creating the
// directory; removes other records with the same ProgID. False on failure.
bool write(const Record &r);
// Removes the record of the CLSID. True when it is gone (or was never there).
bool remove(const CLSID &clsid);

std::optional<Record> findByClsid(const CLSID &clsid);
// ProgIDs compare case-insensitively (ASCII).
std::optional<Record> findByProgId(const std::string &progId);

// The text form of a record and its reading back (pure).
std::string format(const Record &r);
std::optional<Record> parse(const std::string &text);

} // namespace automation::registry
