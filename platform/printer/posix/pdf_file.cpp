// The built-in file printers: each document becomes a new file in the
// printer's folder ($LISTAR_PDF_DIR for the PDF printer; default: the current
// folder). The file is created with O_EXCL under a name taken from the local
// time and a counter, so a document never replaces an earlier one.
#include "backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace platform::printer::posix {

// A single write may take fewer bytes than asked, so the loop moves past what was accepted and
// asks again: 10 bytes of which 4 are taken leave 6 for the next turn. On failure `error` is set
// and the bytes already written stay in the file; a size of 0 succeeds at once.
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

// Owns the descriptor and the file on disk until commit(). A path_ that is not empty marks a file
// still to be removed, so a sink destroyed without a commit leaves nothing behind.
class PrinterFile final : public DocumentSink {
public:
    PrinterFile(int fd, std::string path, std::string label)
        : fd_(fd), path_(std::move(path)), label_(std::move(label)) {}
    ~PrinterFile() override { abandon(); }

    bool write(const unsigned char *data, size_t size) override {
        return writeAll(fd_, data, size, error_);
    }

    void commit() override {
        const int fd = fd_;
        // Given up before the close, so that a later abandon() cannot close the same number again,
        // which may by then belong to another file.
        fd_ = -1;
        if (::close(fd) != 0) {
            // Copied before unlink, which may overwrite errno.
            const std::string why = std::strerror(errno);
            ::unlink(path_.c_str());
            path_.clear();
            fail(PrinterCode::OutputFailed, "the " + label_ + " could not write its file: " + why);
        }
        // With the path empty, the abandon() run by the destructor keeps the finished file.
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
    std::string label_;
    std::string error_;
};

} // namespace

std::unique_ptr<DocumentSink> openPdfFile() {
    const char *dirSetting = std::getenv("LISTAR_PDF_DIR");
    // An unset variable and an empty one both lead to the current folder.
    return openPrinterFile(dirSetting != nullptr ? dirSetting : "", "pdf", "PDF printer",
                           "LISTAR_PDF_DIR or the current folder");
}

std::unique_ptr<DocumentSink> openPrinterFile(const std::string &folder, const char *extension,
                                              const std::string &label,
                                              const std::string &folderSource) {
    const std::string dir = folder.empty() ? "." : folder;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    // The first name has no counter: listar-20300102-030405.pdf, then
    // listar-20300102-030405-2.pdf, and so on.
    for (int n = 1; n <= 100000; ++n) {
        std::string path = dir + "/listar-" + stamp;
        if (n > 1) {
            path += "-" + std::to_string(n);
        }
        path += std::string(".") + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return std::make_unique<PrinterFile>(fd, std::move(path), label);
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // come back for the next name too.
        if (errno != EEXIST) {
            // The folder comes from a setting: its name stays out of the text.
            fail(PrinterCode::OutputFailed, "the " + label +
                                                " cannot create a file in its folder (" +
                                                folderSource + "): " + std::strerror(errno));
        }
    }
    fail(PrinterCode::OutputFailed,
         "the " + label + " found no free file name in its folder for this second");
}

} // namespace platform::printer::posix
