// The built-in PDF printer: each document becomes a new PDF file in
// $LISTAR_PDF_DIR (default: the current folder). The file is created with
// O_EXCL under a name taken from the local time and a counter, so a document
// never replaces an earlier one.
#include "backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace platform::printer::posix {

bool writeAll(int fd, const unsigned char *data, size_t size, std::string &error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

class PdfFile final : public DocumentSink {
public:
    PdfFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PdfFile() override { abandon(); }

    bool write(const unsigned char *data, size_t size) override {
        return writeAll(fd_, data, size, error_);
    }

    void commit() override {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            const std::string why = std::strerror(errno);
            ::unlink(path_.c_str());
            path_.clear();
            fail(PrinterCode::OutputFailed, "the PDF printer could not write its file: " + why);
        }
        path_.clear();
    }

    void abandon() noexcept override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }

    std::string error() const override { return error_; }

private:
    int fd_;
    std::string path_;
    std::string error_;
};

} // namespace

std::unique_ptr<DocumentSink> openPdfFile() {
    const char *dirSetting = std::getenv("LISTAR_PDF_DIR");
    const std::string dir = (dirSetting != nullptr && *dirSetting != '\0') ? dirSetting : ".";

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    for (int n = 1; n <= 100000; ++n) {
        std::string path = dir + "/listar-" + stamp;
        if (n > 1) {
            path += "-" + std::to_string(n);
        }
        path += ".pdf";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return std::make_unique<PdfFile>(fd, std::move(path));
        }
        if (errno != EEXIST) {
            // The folder comes from a setting: its name stays out of the text.
            fail(PrinterCode::OutputFailed,
                 std::string("the PDF printer cannot create a file in its folder "
                             "(LISTAR_PDF_DIR or the current folder): ") +
                     std::strerror(errno));
        }
    }
    fail(PrinterCode::OutputFailed,
         "the PDF printer found no free file name in its folder for this second");
}

} // namespace platform::printer::posix
