/*
 * Declares four constant 128-entry tables with external linkage, so that all includers share one
 * copy.
 */
#pragma once

#include <array>

namespace platform::printer::escp::tables {

extern const std::array<char16_t, 128> pc437;
extern const std::array<char16_t, 128> pc852;
extern const std::array<char16_t, 128> pc855;
extern const std::array<char16_t, 128> pc866;

} // namespace platform::printer::escp::tables
