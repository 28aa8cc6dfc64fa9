// The POSIX printer service: the CUPS destinations followed by the built-in
// PDF printer and the ESC/P printers (device files, file printers; raw queues
// take ESC/P in their place among the CUPS destinations); the current printer
// and the printers' settings and documents per thread. A document still open when its thread ends
// is finished, so that it is printed or written whole rather than lost half-written.
#include "backend.h"

#include "platform/utf.h"

#include <map>

namespace platform::printer::posix {

namespace {

constexpr const char *kPdfId = "pdf";

struct ThreadPrinters {
    std::map<std::string, std::unique_ptr<PageModelPrinter>> printers;
    Printer *current = nullptr;

    ~ThreadPrinters() {
        for (auto &entry : printers) {
            entry.second->finishQuietly();
        }
    }

    Printer &select(const std::string &id) {
        auto &slot = printers[id];
        if (!slot) {
            slot = isEscpId(id) ? makeEscpPrinterById(id) : makePagePrinter(id);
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
        const std::vector<CupsDestination> cups = cupsDestinations();
        EscpListing escp = listEscpPrinters(cups);
        for (size_t i = 0; i < cups.size(); ++i) {
            list.push_back(PrinterInfo{utf::toUtf16(cups[i].name), escp.cupsIds[i]});
        }
        list.push_back(PrinterInfo{utf::toUtf16(kPdfPrinterName), kPdfId});
        list.insert(list.end(), escp.printers.begin(), escp.printers.end());
        return list;
    }

    void makeCurrent(const PrinterInfo &printer) override {
        if (printer.id != kPdfId && printer.id.rfind("cups:", 0) != 0 && !isEscpId(printer.id)) {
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
        const std::vector<CupsDestination> cups = cupsDestinations();
        for (size_t i = 0; i < cups.size(); ++i) {
            if (cups[i].isDefault) {
                return threadPrinters.select(listEscpPrinters(cups).cupsIds[i]);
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
