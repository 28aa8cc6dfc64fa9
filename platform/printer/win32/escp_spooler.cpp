// ESC/P printers on Windows: a spooler printer that LISTAR_ESCP names gets
// the ESC/P printer (src/escp_printer.cpp) instead of GDI, and its jobs go
// to the spooler as RAW data (StartDocPrinter with the data type "RAW",
// WritePrinter, EndDocPrinter), passed to the printer unchanged. Line heights
// of fonts other than the draft fonts are the system's text metrics of the
// font (its height and external leading, as the GDI printer advances a
// line); pictures are rendered by the system's picture loader at 180 dpi.
#include "../src/escp_printer.h"
#include "win_printing.h"

#include "platform/page_model.h"
#include "platform/utf.h"

#include <winspool.h>

#include <algorithm>
#include <cmath>

namespace platform::printer {

namespace {

using win::utf8;
using win::wide;

constexpr double kHimetricPerInch = 2540.0;
constexpr double kRenderDpi = 180.0;
constexpr int kMaxRenderPixels = 8000;
constexpr LONG kMeasureUnitsPerPoint = 20; // measured in twips

// Reads the variable afresh on each call. A bad entry fails the call whatever printer was asked
// for, and since ThreadPrinters::select goes through here, no printer can be selected until the
// setting parses.
escp::ParsedSetting readSetting() {
    // The first call returns the size with the terminating null, the second the length without it,
    // so the resize drops the terminator. An unset variable gives 0 and an empty text to parse.
    const DWORD size = GetEnvironmentVariableW(L"LISTAR_ESCP", nullptr, 0);
    std::wstring value(size, L'\0');
    if (size > 0) {
        value.resize(GetEnvironmentVariableW(L"LISTAR_ESCP", value.data(), size));
    }
    escp::ParsedSetting setting = escp::parseSetting(utf8(value));
    if (setting.badEntry != 0) {
        fail(PrinterCode::RefusedValue, setting.problem());
    }
    return setting;
}

// The spooler's RAW job: opened at the first output, closed at the end.
class SpoolerJob final : public escp::JobOutput {
public:
    // Takes over a handle on which StartDocPrinter has already succeeded. The handle is non-null
    // while the job is open; commit and abandon set it to null.
    SpoolerJob(HANDLE printer, std::string name) : printer_(printer), name_(std::move(name)) {}
    // A job that was never committed is aborted here instead of being printed in part.
    ~SpoolerJob() override { abandon(); }

    // Sends the data in pieces of at most 1 MiB and goes on from the count the spooler reports,
    // since it may take less than it was offered. A failure is returned, with its text kept for
    // error(), and leaves the job open for the caller to abandon.
    bool write(const unsigned char *data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
            DWORD written = 0;
            if (!WritePrinter(printer_, const_cast<unsigned char *>(data + done), chunk,
                              &written) ||
                written == 0) {
                // A call that succeeds but takes no bytes also ends here; otherwise the loop would
                // never finish.
                error_ = systemMessage(GetLastError()) + " after " + std::to_string(done) + " of " +
                         std::to_string(size) + " bytes";
                return false;
            }
            done += written;
        }
        return true;
    }

    void commit() override {
        const BOOL ended = EndDocPrinter(printer_);
        // Read before ClosePrinter, which could replace the error code.
        const DWORD why = GetLastError();
        ClosePrinter(printer_);
        // Cleared before a failure is raised, so that the destructor does not abort and close the
        // same handle again.
        printer_ = nullptr;
        if (!ended) {
            fail(PrinterCode::SpoolerFailed,
                 "the spooler did not take the job for \"" + name_ + "\": " + systemMessage(why));
        }
    }

    void abandon() noexcept override {
        if (printer_ != nullptr) {
            AbortPrinter(printer_);
            ClosePrinter(printer_);
            printer_ = nullptr;
        }
    }

    std::string error() const override { return error_; }

private:
    HANDLE printer_;
    std::string name_;
    std::string error_;
};

// Supplies the ESC/P printer with what it needs from Windows: font metrics, pictures as grey
// pixels, the job and a trace. The methods release the system handles they create before they
// return or fail, except for the printer handle that openJob passes to its SpoolerJob.
class SpoolerHost final : public escp::EscpHost {
public:
    explicit SpoolerHost(std::wstring name) : name_(std::move(name)) {}

    double lineHeightPt(const std::u16string &font, bool bold, double sizePt) override {
        HDC dc = CreateCompatibleDC(nullptr);
        LOGFONTW lf{};
        // A negative height asks for the character height rather than the cell height. In the
        // memory context one unit is one pixel, so 10.5 pt is requested as -210, and the metrics
        // come back in the same twentieths of a point.
        lf.lfHeight = -static_cast<LONG>(std::lround(sizePt * kMeasureUnitsPerPoint));
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        // At most 31 characters are copied; the zeroed structure supplies the terminator.
        wide(font).copy(lf.lfFaceName, LF_FACESIZE - 1);
        HFONT handle = dc != nullptr ? CreateFontIndirectW(&lf) : nullptr;
        TEXTMETRICW tm{};
        bool measured = false;
        if (handle != nullptr) {
            HGDIOBJ previous = SelectObject(dc, handle);
            measured = previous != nullptr && previous != HGDI_ERROR && GetTextMetricsW(dc, &tm);
            if (previous != nullptr && previous != HGDI_ERROR) {
                // A font must not be deleted while it is selected, so the earlier one goes back
                // first.
                SelectObject(dc, previous);
            }
            DeleteObject(handle);
        }
        if (dc != nullptr) {
            DeleteDC(dc);
        }
        // Failure is raised only now, after the font and the context have been released.
        if (!measured) {
            fail(PrinterCode::FontUnavailable,
                 "the font \"" + utf::toUtf8(font) + "\" cannot be measured");
        }
        // A height of 226 with an external leading of 14 gives 240 / 20 = 12 pt.
        return static_cast<double>(tm.tmHeight + tm.tmExternalLeading) / kMeasureUnitsPerPoint;
    }

    // Renders the picture into a 32-bit bitmap in memory and reduces that to one grey byte per
    // pixel, row by row from the top.
    escp::GreyPicture greyPicture(const Picture &picture) override {
        const OlePicture *ole = &ownPicture<OlePicture>(picture);
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        ole->get()->get_Width(&w);
        ole->get()->get_Height(&h);
        escp::GreyPicture grey;
        grey.widthPt = w / kHimetricPerInch * kPointsPerInch;
        grey.heightPt = h / kHimetricPerInch * kPointsPerInch;
        // A width of 5080 hundredths of a millimetre is 2 inches: 144 pt and 360 pixels. Each side
        // is clamped on its own to 1 to 8000 pixels, while the size in points is left unclamped,
        // so a side over about 44 inches is rendered at less than 180 dpi.
        grey.width = std::clamp(static_cast<int>(std::lround(w / kHimetricPerInch * kRenderDpi)), 1,
                                kMaxRenderPixels);
        grey.height = std::clamp(static_cast<int>(std::lround(h / kHimetricPerInch * kRenderDpi)),
                                 1, kMaxRenderPixels);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = grey.width;
        info.bmiHeader.biHeight = -grey.height; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP dib = dc != nullptr ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                                    : nullptr;
        if (dib == nullptr || bits == nullptr) {
            if (dc != nullptr) {
                DeleteDC(dc);
            }
            fail(PrinterCode::DrawingFailed, "the picture cannot be rendered for the printer");
        }
        HGDIOBJ previous = SelectObject(dc, dib);
        auto *pixels = static_cast<uint32_t *>(bits);
        // White paper first, so that parts the picture does not paint stay blank.
        std::fill(pixels, pixels + static_cast<size_t>(grey.width) * grey.height, 0x00FFFFFFu);
        // A picture's own coordinates run upwards, so the source starts at h and extends by -h;
        // with a positive height it would come out upside down.
        const HRESULT hr =
            ole->get()->Render(dc, 0, 0, grey.width, grey.height, 0, h, w, -h, nullptr);
        // GDI may still hold drawing calls in a batch, so they are flushed before the bitmap's
        // memory is read directly.
        GdiFlush();
        grey.pixels.resize(static_cast<size_t>(grey.width) * grey.height);
        for (size_t i = 0; i < grey.pixels.size(); ++i) {
            const uint32_t p = pixels[i];
            // Each pixel is 0x00RRGGBB, and 32-bit rows carry no padding, so one index covers the
            // whole bitmap. Pure red gives 0.299 * 255 = 76.2, stored as 76; the minimum stops a
            // rounding excess from wrapping to 0.
            grey.pixels[i] = static_cast<uint8_t>(std::min(255.0, 0.299 * ((p >> 16) & 0xFF) +
                                                                      0.587 * ((p >> 8) & 0xFF) +
                                                                      0.114 * (p & 0xFF)));
        }
        SelectObject(dc, previous);
        // Deleting the bitmap also frees the memory behind pixels, so the grey values had to be
        // copied before this.
        DeleteObject(dib);
        DeleteDC(dc);
        if (FAILED(hr)) {
            fail(PrinterCode::DrawingFailed, "the picture cannot be rendered for the printer: " +
                                                 systemMessage(static_cast<DWORD>(hr)));
        }
        return grey;
    }

    // Opens the printer and starts a RAW document on it; ownership of the handle passes to the
    // returned job, which must be committed to print.
    std::unique_ptr<escp::JobOutput> openJob() override {
        HANDLE printer = nullptr;
        // A copy, because OpenPrinterW takes a pointer to non-const characters.
        std::wstring name = name_;
        if (!OpenPrinterW(name.data(), &printer, nullptr)) {
            fail(PrinterCode::NoPrinter, "the printer \"" + utf8(name_) + "\" cannot be opened: " +
                                             systemMessage(GetLastError()));
        }
        wchar_t title[] = L"Listar document";
        wchar_t type[] = L"RAW";
        DOC_INFO_1W doc{title, nullptr, type};
        // The result is a job number, and 0 means failure. No SpoolerJob exists yet at that point,
        // so the handle is closed here.
        if (StartDocPrinterW(printer, 1, reinterpret_cast<BYTE *>(&doc)) == 0) {
            const DWORD why = GetLastError();
            ClosePrinter(printer);
            fail(PrinterCode::SpoolerFailed,
                 "the spooler refused the job for \"" + utf8(name_) + "\": " + systemMessage(why));
        }
        return std::make_unique<SpoolerJob>(printer, utf8(name_));
    }

    // Appends one line to the file the variable names, and does nothing if it is unset. The file
    // is opened and closed for each line, and failures are ignored so that tracing does not stop a
    // print.
    void trace(const std::string &line) override {
        const DWORD size = GetEnvironmentVariableW(L"LISTAR_ESCP_TRACE", nullptr, 0);
        if (size == 0) {
            return;
        }
        std::wstring file(size, L'\0');
        file.resize(GetEnvironmentVariableW(L"LISTAR_ESCP_TRACE", file.data(), size));
        HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return;
        }
        const std::string text = line + "\r\n";
        DWORD written = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(h);
    }

private:
    std::wstring name_;
};

} // namespace

// An empty result makes ThreadPrinters::select use the GDI printer. That also covers entries that
// keep the PDF or name a device or a folder, since these do not go through the spooler. The entry
// is returned by copy because find points into the local setting.
std::optional<escp::SettingEntry> escpEntryFor(const std::wstring &name) {
    const escp::ParsedSetting setting = readSetting();
    const escp::SettingEntry *entry = setting.find(utf8(name));
    if (entry == nullptr || entry->keepPdf || !entry->device.empty() || !entry->folder.empty()) {
        return std::nullopt;
    }
    return *entry;
}

std::unique_ptr<PageModelPrinter> makeSpoolerEscpPrinter(const std::wstring &name,
                                                         const escp::SettingEntry &entry) {
    // ThreadPrinters::select builds its slot key from the same call with the same dialect
    // argument. Change both together, or the key will no longer describe the printer stored under
    // it.
    escp::EscpSetup setup{utf8(name), escp::streamOptions(entry, escp::Dialect::Pin24)};
    return escp::makeEscpPrinter(std::move(setup), std::make_unique<SpoolerHost>(name));
}

} // namespace platform::printer
