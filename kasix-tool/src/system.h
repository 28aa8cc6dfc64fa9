// The little the tool needs from the operating system beyond the standard
// library; one file per operating system.
#pragma once

#include <string>

namespace tool {

// Sets an environment variable of this process (read by the serial library).
void setVariable(const std::string &name, const std::string &value);
// True when the standard input is a terminal a person can answer on.
bool interactiveInput();

} // namespace tool
