// On Windows the driver's 8-bit code page is the system's ANSI code page
// (CP_ACP) unless the setting KASIX_CODEPAGE names another one.
#include "platform/codepage.h"

#include <windows.h>

namespace platform {

int defaultCodePage() {
    return static_cast<int>(GetACP());
}

} // namespace platform
