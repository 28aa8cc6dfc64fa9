// What the serial library's result codes mean, for the tool's messages.
#pragma once

#include <string>

namespace tool {

// "no device under that name (KORVAN_E_NO_DEVICE, -20)" and the like.
std::string codeMeaning(int code);

} // namespace tool
