/*
 * Declares the byte-to-character tables from which the supported code pages are built.
 */
#pragma once

#include <array>

namespace codepage::tables {

extern const std::array<char16_t, 256> cp1250;
extern const std::array<char16_t, 256> cp1251;
extern const std::array<char16_t, 256> cp1252;

} // namespace codepage::tables
