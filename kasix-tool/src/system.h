// The little the tool needs from the operating system beyond the standard
// library; one file per operating system.
#pragma once

namespace tool {

// True when the standard input is a terminal a person can answer on.
bool interactiveInput();

} // namespace tool
