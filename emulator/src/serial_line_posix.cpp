#include "serial_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace emu {
namespace {

std::string sysError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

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
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    line.fd = m;
    line.keepFd = s;
    line.device = name;
    return true;
}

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
    if (!isatty(fd) || !makeRaw(fd, speed)) {
        error = "cannot use " + path + " as a serial line: " +
                (isatty(fd) ? std::strerror(errno) : "not a terminal device");
        close(fd);
        return false;
    }
    tcflush(fd, TCIOFLUSH);
    line.fd = fd;
    line.device = path;
    return true;
}

void closeLine(LineEnd &line) {
    if (line.fd >= 0) {
        close(line.fd);
    }
    if (line.keepFd >= 0) {
        close(line.keepFd);
    }
    line = LineEnd{};
}

bool linkAtomically(const std::string &target, const std::string &link, std::string &error) {
    std::string tmp = link + ".tmp." + std::to_string(getpid());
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

bool writeFileAtomically(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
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
