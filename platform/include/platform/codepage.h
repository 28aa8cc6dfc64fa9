// Which 8-bit code page stands for the system's ANSI code page when the
// setting KASIX_CODEPAGE is not given: 1251 on POSIX, the system's ANSI code
// page on Windows. The tables themselves are in codepage/ (codepage/codepage.h).
#pragma once

namespace platform {

int defaultCodePage();

} // namespace platform
