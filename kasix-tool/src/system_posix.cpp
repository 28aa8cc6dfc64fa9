/*
 * Asks isatty whether descriptor 0, standard input, is a terminal.
 */
#include "system.h"

#include <unistd.h>

namespace tool {

bool interactiveInput() {
    return isatty(0) != 0;
}

} // namespace tool
