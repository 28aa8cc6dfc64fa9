#include "system.h"

#include <cstdlib>
#include <io.h>

namespace tool {

void setVariable(const std::string &name, const std::string &value) {
    _putenv_s(name.c_str(), value.c_str());
}

bool interactiveInput() {
    return _isatty(0) != 0;
}

} // namespace tool
