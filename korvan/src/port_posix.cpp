// The POSIX backend: a serial device or pseudo-terminal through termios and
// poll(), held exclusively with flock() and TIOCEXCL.
#include "port.h"
#include "settings.h"

#include "korvan/korvan.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace korvan {

// Opens a serial character device, claims it, switches it to raw 8N1 and hands it back as a line
// object. openPort makes its checks before it takes the lock, and changes the settings only once
// the lock is held. Until the line object exists, a failure closes the descriptor on the spot;
// afterwards the object's destructor does. The descriptor is non-blocking, so reads and writes do
// their waiting in poll().
std::string defaultDeviceName(uint8_t port) {
    // Ports count from 1 but the device names from 0: port 1 gives /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(static_cast<int>(port) - 1);
}

namespace {

// The monotonic clock keeps deadlines right when the system time is set.
int64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

speed_t speedOf(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    // 9600 has no case of its own and lands here, as does a rate not listed above.
    default:
        return B9600;
    }
}

// What a failed open() says about the name: nothing there, no access, in use,
// or a name that cannot be a serial device at all.
int openErrorCode(int err) {
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ELOOP: // symbolic links that lead in a circle
        return KORVAN_E_NO_DEVICE;
    case EISDIR:       // a folder, like a plain file, is no serial device
    case ENAMETOOLONG: // no device has such a name
        return KORVAN_E_BAD_SETTINGS;
    case EACCES:
    case EPERM:
    case EROFS:
        return KORVAN_E_NO_PERMISSION;
    case EBUSY:
    case EWOULDBLOCK:
        return KORVAN_E_PORT_BUSY;
    default:
        return KORVAN_E_LINE;
    }
}

class PosixLine : public ByteLine {
public:
    explicit PosixLine(int fd) : fd_(fd) {}
    ~PosixLine() override {
        // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted while
        // the descriptor is still open.
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        close(fd_);
    }

    IoResult write(std::span<const uint8_t> bytes, int timeoutMs) override {
        // The deadline is fixed once, so partial writes do not extend it: with 500 ms allowed and
        // 200 ms gone, the next poll() waits at most 300 ms. After a time-out, part of the bytes
        // may already have been sent.
        const int64_t end = monotonicMs() + timeoutMs;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return IoResult::Error;
            }
            const int64_t left = end - monotonicMs();
            if (left <= 0) {
                return IoResult::Timeout;
            }
            pollfd p{fd_, POLLOUT, 0};
            const int pr = poll(&p, 1, static_cast<int>(left));
            // An interrupted poll() goes round the loop again, where the time left is worked out
            // afresh.
            if (pr < 0 && errno != EINTR) {
                return IoResult::Error;
            }
            if (pr > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return IoResult::Error;
            }
        }
        return IoResult::Ok;
    }

    // Ok can come with got at 0, after a signal or when the input has vanished again, so callers
    // must look at got.
    IoResult read(std::span<uint8_t> buf, int timeoutMs, size_t &got) override {
        got = 0;
        pollfd p{fd_, POLLIN, 0};
        const int pr = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (pr < 0) {
            return errno == EINTR ? IoResult::Ok : IoResult::Error;
        }
        if (pr == 0) {
            return IoResult::Timeout;
        }
        // POLLIN is tested first, so that bytes which arrived before a hang-up are still read.
        if ((p.revents & POLLIN) == 0) {
            return IoResult::Error; // hang-up or error without data
        }
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n > 0) {
            got = static_cast<size_t>(n);
            return IoResult::Ok;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return IoResult::Ok;
        }
        return IoResult::Error;
    }

    void discardInput() override { tcflush(fd_, TCIFLUSH); }

    int64_t nowMs() override { return monotonicMs(); }

private:
    int fd_;
};

} // namespace

OpenedPort openPort(const std::string &device, int baud) {
    OpenedPort out;
    // O_NONBLOCK also keeps open() from waiting for a carrier, and O_CLOEXEC keeps a started
    // program from inheriting the descriptor and with it the lock.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.status = openErrorCode(errno);
        return out;
    }
    auto fail = [&](int code) {
        close(fd);
        out.status = code;
        return std::move(out);
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return fail(KORVAN_E_LINE);
    }
    if (!S_ISCHR(st.st_mode)) {
        return fail(KORVAN_E_BAD_SETTINGS);
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return fail(KORVAN_E_BAD_SETTINGS); // not a terminal
    }
    // Another handle or another program holding the device: busy.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read here, before fail() calls close(), which could change it.
        return fail(errno == EWOULDBLOCK ? KORVAN_E_PORT_BUSY : KORVAN_E_LINE);
    }
    // Further opens of the terminal (but root's) fail with EBUSY.
    ioctl(fd, TIOCEXCL);
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem status lines, so a cable without carrier detect works.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speedOf(baud)) != 0 || cfsetospeed(&tio, speedOf(baud)) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        // fail() only closes the descriptor, so exclusive mode has to be undone here first.
        ioctl(fd, TIOCNXCL);
        return fail(KORVAN_E_BAD_SETTINGS);
    }
    tcflush(fd, TCIOFLUSH);
    // The device number is the same through a symbolic link and through the real path, so both
    // give one identity.
    out.identity = "chr:" + std::to_string(static_cast<unsigned long long>(st.st_rdev));
    // The line owns fd from here on; calling fail() after this would close it twice.
    out.line = std::make_unique<PosixLine>(fd);
    out.status = KORVAN_OK;
    return out;
}

} // namespace korvan
