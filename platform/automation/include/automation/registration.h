// Class registration for in-process automation components (part of the static
// library `automation_server`).
//
// On POSIX a class record is a small text file in the registry directory:
// $AUTOMATION_REGISTRY when set, else $XDG_DATA_HOME/automation, else
// ~/.local/share/automation. One file per class, named after the CLSID
// ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.class"), with one key=value a line:
//
//   ProgID=KasixProj.Kasix
//   CLSID={...}
//   Path=/absolute/path/of/libKasix.so
//   ThreadingModel=Apartment
//
// The runtime's CLSIDFromProgID and CoCreateInstance read these records.
#pragma once

#include "automation/com.h"

#include <string>

namespace automation {

struct ClassRecord {
    const char *progId;         // e.g. "KasixProj.Kasix"
    CLSID clsid;                //
    const char *threadingModel; // "Apartment"
};

// DllRegisterServer: writes the record of `cls` with the absolute path of the
// library this code is linked into (found from its own address), replacing an
// older record of the same CLSID or ProgID. S_OK, or SELFREG_E_CLASS when the
// directory or the file cannot be written or the path cannot be found.
HRESULT registerServer(const ClassRecord &cls) noexcept;
// DllUnregisterServer: removes the record of the CLSID; S_OK also when there
// was none; SELFREG_E_CLASS when it exists and cannot be removed.
HRESULT unregisterServer(const ClassRecord &cls) noexcept;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string guidToString(REFGUID g);
bool guidFromString(const std::string &s, GUID &out);

} // namespace automation
