// The POSIX printer service: the CUPS destinations followed by the built-in
// PDF printer; the current printer and the printers' settings and documents
// per thread. A document still open when its thread ends is finished, so that
// it is printed or written whole rather than lost half-written.
#include "backend.h"

#include "platform/utf.h"

#include <map>

namespace platform::printer::posix {

namespace {

constexpr const char *kPdfId = "pdf";

std::string cupsId(const std::string &name) {
    return "cups:" + name;
}

struct ThreadPrinters {
    std::map<std::string, std::unique_ptr<Printer>> printers;
    Printer *current = nullptr;

    ~ThreadPrinters() {
        for (auto &entry : printers) {
            finishQuietly(*entry.second);
        }
    }

    Printer &select(const std::string &id) {
        auto &slot = printers[id];
        if (!slot) {
            slot = makePagePrinter(id);
        }
        current = slot.get();
        return *slot;
    }
};

thread_local ThreadPrinters threadPrinters;

class PosixPrinterService final : public PrinterService {
public:
    std::vector<PrinterInfo> printers() override {
        std::vector<PrinterInfo> list;
        for (const CupsDestination &d : cupsDestinations()) {
            list.push_back(PrinterInfo{utf::toUtf16(d.name), cupsId(d.name)});
        }
        list.push_back(PrinterInfo{utf::toUtf16(kPdfPrinterName), kPdfId});
        return list;
    }

    void makeCurrent(const PrinterInfo &printer) override {
        if (printer.id != kPdfId && printer.id.rfind("cups:", 0) != 0) {
            fail(PrinterCode::NoPrinter,
                 "\"" + utf::toUtf8(printer.deviceName) + "\" is not a printer of this system");
        }
        threadPrinters.select(printer.id);
    }

    Printer &currentPrinter() override {
        if (threadPrinters.current != nullptr) {
            return *threadPrinters.current;
        }
        // The print server's default destination, else the PDF printer.
        for (const CupsDestination &d : cupsDestinations()) {
            if (d.isDefault) {
                return threadPrinters.select(cupsId(d.name));
            }
        }
        return threadPrinters.select(kPdfId);
    }

    std::unique_ptr<Picture> loadPicture(const std::u16string &fileName) override {
        return loadRasterPicture(fileName);
    }
};

} // namespace

} // namespace platform::printer::posix

namespace platform::printer {

PrinterService &systemPrinterService() {
    static posix::PosixPrinterService service;
    return service;
}

} // namespace platform::printer
