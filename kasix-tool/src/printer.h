// The subcommands that talk to the printer: probe through the serial
// library's C functions, loaded by name as the driver loads them (status
// requests only), the others through the driver's class.
#pragma once

#include "options.h"

#include <string>

namespace tool {

// Sets KORVAN_PORT<N> and KORVAN_BAUD<N> of this process from --device and
// --baud.
void applyPortOptions(const Invocation &inv);

// Each returns the exit code; what it found goes to `out`, failures to `err`.
int probe(const Invocation &inv, std::string &out, std::string &err);
int printerCommand(const Invocation &inv, std::string &out, std::string &err);

} // namespace tool
