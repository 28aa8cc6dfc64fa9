// POSIX: the program runs as it was started, in a terminal or under a
// service manager alike.
#include "platform/service_host.h"

namespace platform {

int runServiceOrConsole(int argc, char **argv, const char *, const ProgramBody &body) {
    return body(argc, argv);
}

} // namespace platform
