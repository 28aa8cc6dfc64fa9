/*
 * Asks the C runtime whether descriptor 0 is a character device.
 */
#include "system.h"

#include <io.h>

namespace tool {

bool interactiveInput() {
    return _isatty(0) != 0;
}

} // namespace tool
