// The commands that talk to the printer, on the driver's typed layer
// (kasix::Printer): probe with explicit settings a speed at a time (status
// requests only), the others on the port the command line and the
// environment name.
#pragma once

#include "commands.h"

#include <string>

namespace tool {

// Each returns the exit code; what it found goes to `out`, failures to `err`.
int probe(const Invocation &inv, std::string &out, std::string &err);
int printerCommand(const Invocation &inv, std::string &out, std::string &err);

} // namespace tool
