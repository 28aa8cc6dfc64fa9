#include "system.h"

#include <cstdlib>
#include <unistd.h>

namespace tool {

void setVariable(const std::string &name, const std::string &value) {
    setenv(name.c_str(), value.c_str(), 1);
}

bool interactiveInput() {
    return isatty(0) != 0;
}

} // namespace tool
