/*
 * Opens and closes the emulator's end of the line and supplies the timing and atomic file helpers
 * around it. openPty(), openSerial() and openListener() each fill a LineEnd, which then owns the
 * descriptors until closeLine(). With a listener, `fd` stays -1 until acceptClient() puts a client
 * there, and closeClient() empties it again while the listening socket stays open. The descriptors
 * in `fd` and `listenFd` are non-blocking, so a caller has to wait for readiness itself. Failures
 * come back as false, mostly with a message built from errno.
 */
#include "serial_line.h"

#include "options.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace emu {
namespace {

// Reads errno, so it has to run right after the failed call and before any close() or unlink()
// that could change it.
std::string sysError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// A `speed` of 0 leaves the speed as it is, which the pseudo-terminal uses. CLOCAL ignores the
// modem control lines and CREAD turns the receiver on; clearing the other flags gives one stop
// bit, no parity and no RTS/CTS handshake, on top of the 8 data bits cfmakeraw() sets.
bool makeRaw(int fd, speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (speed != 0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

// Both ends are kept: the master is what the emulator reads and writes, the slave only holds the
// line up. O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
// Each failure closes what was opened so far and leaves `line` untouched.
bool openPty(LineEnd &line, std::string &error) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) {
        error = sysError("cannot open a pseudo-terminal");
        return false;
    }
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        error = sysError("cannot set up the pseudo-terminal");
        close(m);
        return false;
    }
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        error = sysError(std::string("cannot open ") + name);
        close(m);
        return false;
    }
    // Raw before any host opens it: an echo would send our answers back to us.
    if (!makeRaw(s, 0)) {
        error = sysError("cannot set the pseudo-terminal to raw mode");
        close(s);
        close(m);
        return false;
    }
    // Only the master becomes non-blocking; a host opening the slave chooses its own mode.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    line.fd = m;
    line.keepFd = s;
    line.device = name;
    return true;
}

// The speed is translated first, so an unsupported one is refused before the device is touched.
bool openSerial(const std::string &path, int baud, LineEnd &line, std::string &error) {
    speed_t speed = 0;
    switch (baud) {
    case 1200:
        speed = B1200;
        break;
    case 2400:
        speed = B2400;
        break;
    case 4800:
        speed = B4800;
        break;
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    case 57600:
        speed = B57600;
        break;
    case 115200:
        speed = B115200;
        break;
    default:
        error = "unsupported speed " + std::to_string(baud);
        return false;
    }
    // O_NONBLOCK also keeps open() from waiting for a carrier signal, which a three-wire cable
    // never gives.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        error = "cannot open the device " + path + ": " + std::strerror(e);
        if (e == EACCES || e == EPERM) {
            error += " (the user needs access to the device, e.g. membership of the dialout "
                     "group)";
        }
        return false;
    }
    // The second isatty() picks the message: if it succeeds, makeRaw() was what failed and errno
    // holds its reason.
    if (!isatty(fd) || !makeRaw(fd, speed)) {
        error = "cannot use " + path + " as a serial line: " +
                (isatty(fd) ? std::strerror(errno) : "not a terminal device");
        close(fd);
        return false;
    }
    // Drops bytes queued in either direction before the speed and raw mode were set, so they are
    // not taken for part of a command.
    tcflush(fd, TCIOFLUSH);
    line.fd = fd;
    line.device = path;
    return true;
}

// The reset to -1 makes a second call harmless; without it a descriptor number reused elsewhere
// could be closed.
void closeLine(LineEnd &line) {
    if (line.fd >= 0) {
        close(line.fd);
    }
    if (line.keepFd >= 0) {
        close(line.keepFd);
    }
    if (line.listenFd >= 0) {
        close(line.listenFd);
    }
    line = LineEnd{};
}

namespace {

// "address:port" of a socket address ("[address]:port" for IPv6).
std::string addressText(const sockaddr_storage &ss) {
    // "?" stays as the host if inet_ntop() cannot convert the address.
    char host[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

} // namespace

bool openListener(const std::string &hostPort, LineEnd &line, std::string &error) {
    std::string host, port;
    if (!splitListenAddress(hostPort, host, port)) {
        error = "--listen needs HOST:PORT with a port from 0 to 65535, not " + hostPort;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *list = nullptr;
    // An empty host becomes a null pointer, which together with AI_PASSIVE means the wildcard
    // address.
    const int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (gai != 0) {
        error = "cannot listen on " + hostPort + ": " + gai_strerror(gai);
        return false;
    }
    int fd = -1;
    // Set beforehand for the case that socket() fails for every address, as that path sets no
    // message of its own.
    error = "cannot listen on " + hostPort;
    // Stops at the first address that can be bound and listened on, so a name with several
    // addresses still gives one listening socket.
    for (addrinfo *ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        // Lets a restarted emulator bind its port again while connections of the previous run
        // linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 4) != 0) {
            error = sysError("cannot listen on " + hostPort);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0) {
        return false;
    }
    // With port 0 the system has chosen the port, so the address is read back from the socket and
    // not copied from `hostPort`.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    line.listenFd = fd;
    line.fd = -1;
    line.device = "tcp://" + addressText(ss);
    return true;
}

std::string acceptClient(LineEnd &line, bool &connected) {
    connected = false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int c = accept4(line.listenFd, reinterpret_cast<sockaddr *>(&ss), &len,
                          SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Also the normal result when the waiting connection has vanished before it was accepted; the
    // empty text means there is nothing to log.
    if (c < 0) {
        return "";
    }
    if (line.fd >= 0) {
        // A client that has just left (closed or reset) is no longer served:
        // its end may be waiting unread behind this new connection.
        uint8_t b = 0;
        // MSG_PEEK leaves the byte in place for the real reader. 0 means the client closed, EAGAIN
        // that it is connected but silent, and errors such as a reset that it is gone. A client
        // that left with bytes still unread counts as connected until they are read.
        const ssize_t n = recv(line.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closeClient(line);
        }
    }
    if (line.fd >= 0) {
        close(c);
        return "second client " + addressText(ss) + " refused";
    }
    const int on = 1;
    // Sends short answers at once instead of holding them back to be merged with later data.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    line.fd = c;
    connected = true;
    return "client " + addressText(ss) + " connected";
}

void closeClient(LineEnd &line) {
    // Without a listening socket `fd` is the pty or serial device, which must stay open, so the
    // call does nothing there.
    if (line.listenFd >= 0 && line.fd >= 0) {
        close(line.fd);
        line.fd = -1;
    }
}

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waits for an absolute time, so after a signal the same deadline is used again and the wait does
// not grow. A time already past returns at once. `t` must come from the clock of monotonicNs():
// 1500000000 is split into 1 s and 500000000 ns.
void sleepUntilNs(int64_t t) {
    timespec ts{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// symlink() fails if the name exists, so the link is made under a temporary name beside it and
// renamed over the old one; a host opening `link` finds either the old target or the new one.
bool linkAtomically(const std::string &target, const std::string &link, std::string &error) {
    std::string tmp = link + ".tmp." + std::to_string(getpid());
    // Clears what an interrupted run with the same process number may have left; symlink() would
    // fail on it.
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0) {
        error = sysError("cannot create the link " + link);
        return false;
    }
    if (rename(tmp.c_str(), link.c_str()) != 0) {
        error = sysError("cannot create the link " + link);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The temporary file lies in the same directory because rename() works only within one file
// system. A reader sees the old text or the whole new one, and on failure the old file stays.
bool writeFileAtomically(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal before anything was written means trying again; a short write just moves `done`
        // on and the loop writes the rest.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace emu
