// The emulator's end of the line: a pseudo-terminal, a serial device or a TCP
// connection taken from a listening socket.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

struct LineEnd {
    int fd = -1;        // read and write here (non-blocking)
    int keepFd = -1;    // the pty's slave, held open so the line stays up between hosts
    std::string device; // what a host opens
    int listenFd = -1;  // --listen: the listening socket; fd is then the client (-1: none)
};

// A new pseudo-terminal in raw mode.
bool openPty(LineEnd &line, std::string &error);
// A serial device, raw 8N1 at `baud`.
bool openSerial(const std::string &path, int baud, LineEnd &line, std::string &error);
void closeLine(LineEnd &line);

// A listening TCP socket on "HOST:PORT" ("[::1]:0" for IPv6; port 0 takes a
// free one); `device` becomes "tcp://ADDRESS:PORT" with the port it got.
bool openListener(const std::string &hostPort, LineEnd &line, std::string &error);
// Takes a waiting connection: it becomes the line (`connected`) when no client
// is connected, or the one connected has gone, else it is closed at once, as a
// device server refuses a second client. Returns a line for the log.
std::string acceptClient(LineEnd &line, bool &connected);
// Closes the client's connection; the listening socket waits for the next.
void closeClient(LineEnd &line);

// Monotonic time, and a sleep until such a time.
int64_t monotonicNs();
void sleepUntilNs(int64_t t);

// Makes `link` a symbolic link to `target`, replacing an earlier one atomically.
bool linkAtomically(const std::string &target, const std::string &link, std::string &error);
// Writes `text` to `path` atomically (temporary file, then rename).
bool writeFileAtomically(const std::string &path, const std::string &text);

} // namespace emu
