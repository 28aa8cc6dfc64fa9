// Device files as printers: the job's bytes are written straight to the
// device (a USB or parallel printer port, or any file or pipe that stands for
// one). The file is opened without blocking, so that a device that is not
// there or not ready fails at once instead of hanging the caller; a write
// that the device cannot take waits for it, up to a time-out, and a device
// that stops taking data fails with what it took.
#include "backend.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::printer::posix {

namespace {

constexpr int kDefaultWriteTimeoutMs = 60000;

int writeTimeoutMs() {
    const char *setting = std::getenv("LISTAR_ESCP_WRITE_TIMEOUT_MS");
    if (setting != nullptr) {
        char *end = nullptr;
        const long ms = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && ms > 0 && ms <= 3600000) {
            return static_cast<int>(ms);
        }
    }
    return kDefaultWriteTimeoutMs;
}

class DeviceFile final : public DocumentSink {
public:
    DeviceFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~DeviceFile() override { abandon(); }

    bool write(const unsigned char *data, size_t size) override {
        const int timeoutMs = writeTimeoutMs();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error_ = std::string(std::strerror(errno)) + " after " + std::to_string(done) +
                         " of " + std::to_string(size) + " bytes";
                return false;
            }
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready == 0) {
                error_ = "the device " + path_ + " took no data for " + std::to_string(timeoutMs) +
                         " ms (" + std::to_string(done) + " of " + std::to_string(size) +
                         " bytes written)";
                return false;
            }
            if (ready < 0 && errno != EINTR) {
                error_ = std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    void commit() override {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            fail(PrinterCode::OutputFailed,
                 "the device " + path_ +
                     " did not take the end of the job: " + std::strerror(errno));
        }
    }

    void abandon() noexcept override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::string error() const override { return error_; }

private:
    int fd_;
    std::string path_;
    std::string error_;
};

} // namespace

std::unique_ptr<DocumentSink> openDeviceFile(const std::string &path,
                                             const std::string &printerName) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        const std::string text = "the printer \"" + printerName + "\" cannot open its device " +
                                 path + ": " + std::strerror(why);
        if (why == ENOENT || why == ENODEV) {
            fail(PrinterCode::NoPrinter, text);
        }
        if (why == ENXIO) {
            fail(PrinterCode::OutputFailed, text + " (nothing takes the data: the device is "
                                                   "switched off or not connected)");
        }
        fail(PrinterCode::OutputFailed, text);
    }
    return std::make_unique<DeviceFile>(fd, path);
}

} // namespace platform::printer::posix
