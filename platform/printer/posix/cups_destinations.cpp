// CUPS: the destinations of the print server as printers, and one job per
// document. The server is probed with a short connect time-out, so a machine
// without a reachable server lists the built-in PDF printer alone at once
// instead of waiting for libcups's default time-outs.
#include "backend.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::printer::posix {

namespace {

constexpr int kConnectTimeoutMs = 500;
// A server that takes a connection and then stops answering: the printer list
// gives up after a few seconds, a job after a minute without progress.
constexpr double kListTimeoutS = 2.0;
constexpr double kJobTimeoutS = 60.0;
constexpr const char *kJobTitle = "Listar document";

int giveUp(http_t *, void *) {
    return 0;
}

http_t *connectToServer(double timeoutS) {
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectTimeoutMs, nullptr);
    if (http != nullptr) {
        httpSetTimeout(http, timeoutS, giveUp, nullptr);
    }
    return http;
}

struct Connection {
    explicit Connection(double timeoutS) : http(connectToServer(timeoutS)) {}
    http_t *http;
    ~Connection() {
        if (http != nullptr) {
            httpClose(http);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

std::string lastError() {
    const char *text = cupsLastErrorString();
    return text != nullptr && *text != '\0' ? text : "unknown error";
}

// Spools the document into a temporary file and streams it to the queue at
// commit(); the file is removed in every case.
class CupsJob final : public DocumentSink {
public:
    CupsJob(int fd, std::string path, std::string queue, std::string instance, bool raw)
        : fd_(fd), path_(std::move(path)), queue_(std::move(queue)), instance_(std::move(instance)),
          raw_(raw) {}
    ~CupsJob() override { abandon(); }

    bool write(const unsigned char *data, size_t size) override {
        return writeAll(fd_, data, size, error_);
    }

    void commit() override {
        try {
            submit();
        } catch (...) {
            abandon();
            throw;
        }
        abandon();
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
    std::string printerName() const {
        return instance_.empty() ? queue_ : queue_ + "/" + instance_;
    }

    void submit() {
        Connection server(kJobTimeoutS);
        if (server.http == nullptr) {
            fail(PrinterCode::SpoolerFailed,
                 "the print server cannot be reached to print on \"" + printerName() + "\"");
        }
        cups_dest_t *dest = cupsGetNamedDest(server.http, queue_.c_str(),
                                             instance_.empty() ? nullptr : instance_.c_str());
        if (dest == nullptr) {
            fail(PrinterCode::NoPrinter,
                 "the printer \"" + printerName() + "\" is no longer installed");
        }
        const std::string streamError = stream(server.http, dest);
        cupsFreeDests(1, dest);
        if (streamError.empty()) {
            return;
        }
        // The simpler path: the server reads the spooled file as a whole.
        cups_option_t rawOption{const_cast<char *>("raw"), const_cast<char *>("true")};
        if (cupsPrintFile2(server.http, queue_.c_str(), path_.c_str(), kJobTitle, raw_ ? 1 : 0,
                           raw_ ? &rawOption : nullptr) > 0) {
            return;
        }
        fail(PrinterCode::SpoolerFailed, "the print server refused the document for \"" +
                                             printerName() + "\": " + streamError + "; " +
                                             lastError());
    }

    // Streams the spooled document as one job; the empty text on success.
    std::string stream(http_t *http, cups_dest_t *dest) {
        cups_dinfo_t *info = cupsCopyDestInfo(http, dest);
        if (info == nullptr) {
            return lastError();
        }
        std::string problem;
        int job = 0;
        if (cupsCreateDestJob(http, dest, info, &job, kJobTitle, 0, nullptr) >
                IPP_STATUS_OK_CONFLICTING ||
            job <= 0) {
            problem = lastError();
        } else if (cupsStartDestDocument(http, dest, info, job, kJobTitle,
                                         raw_ ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF, 0, nullptr,
                                         1) != HTTP_STATUS_CONTINUE) {
            problem = lastError();
        } else {
            problem = sendFile(http);
            const ipp_status_t finished = cupsFinishDestDocument(http, dest, info);
            if (problem.empty() && finished > IPP_STATUS_OK_CONFLICTING) {
                problem = lastError();
            }
        }
        if (!problem.empty() && job > 0) {
            cupsCancelDestJob(http, dest, job);
        }
        cupsFreeDestInfo(info);
        return problem;
    }

    std::string sendFile(http_t *http) {
        if (::lseek(fd_, 0, SEEK_SET) != 0) {
            return std::strerror(errno);
        }
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::strerror(errno);
            }
            if (n == 0) {
                return {};
            }
            if (cupsWriteRequestData(http, buffer, static_cast<size_t>(n)) !=
                HTTP_STATUS_CONTINUE) {
                return lastError();
            }
        }
    }

    int fd_;
    std::string path_;
    std::string queue_;
    std::string instance_;
    bool raw_;
    std::string error_;
};

} // namespace

std::vector<CupsDestination> cupsDestinations() {
    std::vector<CupsDestination> list;
    Connection server(kListTimeoutS);
    if (server.http == nullptr) {
        return list; // no print server: not an error
    }
    // One small request first: a server that takes the connection but does
    // not answer costs one time-out, not one for each of libcups's requests.
    ipp_t *answer = cupsDoRequest(server.http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
    if (answer == nullptr) {
        return list;
    }
    ippDelete(answer);
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(server.http, &dests);
    for (int i = 0; i < count; ++i) {
        CupsDestination d;
        d.queue = dests[i].name;
        d.instance = dests[i].instance != nullptr ? dests[i].instance : "";
        d.name = d.instance.empty() ? d.queue : d.queue + "/" + d.instance;
        d.isDefault = dests[i].is_default != 0;
        // A queue without a driver reports the model "Local Raw Printer"; one
        // made with the "raw" model says so in its model too.
        const char *model =
            cupsGetOption("printer-make-and-model", dests[i].num_options, dests[i].options);
        d.raw = model != nullptr && strcasestr(model, "raw") != nullptr;
        list.push_back(std::move(d));
    }
    cupsFreeDests(count, dests);
    return list;
}

std::unique_ptr<DocumentSink> openCupsJob(const std::string &queue, const std::string &instance,
                                          bool raw) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/listar-job-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(PrinterCode::OutputFailed,
             std::string("cannot create the temporary file of a print job: ") +
                 std::strerror(errno));
    }
    return std::make_unique<CupsJob>(fd, std::move(path), queue, instance, raw);
}

} // namespace platform::printer::posix
