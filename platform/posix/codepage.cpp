// POSIX has no ANSI code page of its own; the driver's printers speak 1251.
#include "platform/codepage.h"

namespace platform {

int defaultCodePage() {
    return 1251;
}

} // namespace platform
