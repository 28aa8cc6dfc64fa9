// The emulator's end of the line: a pseudo-terminal or a serial device.
#pragma once

#include <string>

namespace emu {

struct LineEnd {
    int fd = -1;        // read and write here (non-blocking)
    int keepFd = -1;    // the pty's slave, held open so the line stays up between hosts
    std::string device; // what a host opens
};

// A new pseudo-terminal in raw mode.
bool openPty(LineEnd &line, std::string &error);
// A serial device, raw 8N1 at `baud`.
bool openSerial(const std::string &path, int baud, LineEnd &line, std::string &error);
void closeLine(LineEnd &line);

// Makes `link` a symbolic link to `target`, replacing an earlier one atomically.
bool linkAtomically(const std::string &target, const std::string &link, std::string &error);
// Writes `text` to `path` atomically (temporary file, then rename).
bool writeFileAtomically(const std::string &path, const std::string &text);

} // namespace emu
