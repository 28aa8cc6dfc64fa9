// The printer service on Windows, through GDI and the spooler:
//
// - the printer list is the spooler's (local printers and connections, in its
//   order), each with its device name; the default printer is the system's;
// - each printer of a thread keeps its own page model (settings, unit,
//   position, font, page state; platform/page_model.h) and its open document:
//   a device context created for the printer's device mode at the first
//   output, StartDoc/StartPage then, EndPage/EndDoc when the page and the
//   document end;
// - pages are drawn in a millimetre mapping (MM_ANISOTROPIC, one logical unit
//   = 1/100 mm, y downwards, the origin at the top-left of the printable area);
// - fonts are asked for by name, so the driver's own device fonts (the resident
//   "Draft N cpi" fonts of a dot-matrix driver) are used where the printer has
//   them; a printer without such a font gets a monospace face at that pitch,
//   N characters to the inch, with the draft line pitch of the size;
// - pictures are read from regular files, bounded (readPictureFile), by the
//   system's picture loader (OleLoadPicture: bitmaps, JPEG, GIF, icons,
//   metafiles) and drawn at their own size.
#include "platform/page_model.h"
#include "platform/printer.h"
#include "platform/printer_text.h"
#include "platform/utf.h"
#include "platform/wide_text.h"
#include "win_printing.h"

#include <windows.h>

#include <ole2.h>
#include <olectl.h>
#include <winspool.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::printer {
namespace {

using win::utf8;
using win::wide;

constexpr double kLogicalPerPoint = 2540.0 / kPointsPerInch; // 1/100 mm per point
const wchar_t kDraftFallbackFace[] = L"Courier New";

// Rounds points to the 1/100 mm units of the page mapping: 12 points are 423.3, so 423.
int logical(double pt) {
    return static_cast<int>(std::lround(pt * kLogicalPerPoint));
}

// Enumeration callback for hasDeviceFont; found carries the address of its bool. Returning 0 stops
// the enumeration at the first device font, 1 asks for the next face.
int CALLBACK noteFace(const LOGFONTW *, const TEXTMETRICW *, DWORD type, LPARAM found) {
    // A device font of the printer (not a TrueType or raster font of the system).
    if ((type & DEVICE_FONTTYPE) != 0) {
        *reinterpret_cast<bool *>(found) = true;
        return 0;
    }
    return 1;
}

class GdiPrinter final : public PageModelPrinter {
public:
    explicit GdiPrinter(std::wstring name) : name_(std::move(name)) {}
    // A document still open here is aborted, not completed; endDocument must run first for it to
    // be printed.
    ~GdiPrinter() override { dropDocument(); }
    GdiPrinter(const GdiPrinter &) = delete;
    GdiPrinter &operator=(const GdiPrinter &) = delete;

    void printLine(const std::u16string &text) override {
        startPage();
        prepareFont();
        if (!text.empty() && model_.atDrawablePosition()) {
            const std::wstring w = wide(text);
            if (!TextOutW(dc_, logical(model_.xPt()), logical(model_.yPt()), w.data(),
                          static_cast<int>(w.size()))) {
                fail(PrinterCode::DrawingFailed,
                     "the text could not be drawn: " + systemMessage(GetLastError()));
            }
        }
        model_.advanceLine();
    }

    void setFontName(const std::u16string &name) override {
        if (name.empty() || name.size() >= LF_FACESIZE ||
            name.find(u'\0') != std::u16string::npos) {
            fail(PrinterCode::FontUnavailable,
                 "\"" + utf::toUtf8(name) + "\" is not a font name the printer can look up");
        }
        model_.setFontName(name);
        releaseFont();
    }

    void setFontSize(float points) override {
        model_.setFontSize(points);
        releaseFont();
    }

    void setFontBold(bool bold) override {
        model_.setFontBold(bold);
        releaseFont();
    }

    void newPage() override {
        startPage();
        endPage();
        model_.home();
    }

    void endDocument() override {
        model_.home();
        if (!model_.documentOpen()) {
            return;
        }
        bool pageOk = true;
        DWORD pageError = 0;
        if (model_.pageOpen()) {
            model_.closePage();
            pageOk = EndPage(dc_) > 0;
            pageError = GetLastError();
        }
        if (!pageOk) {
            dropDocument();
            fail(PrinterCode::SpoolerFailed,
                 "the last page could not be printed: " + systemMessage(pageError));
        }
        releaseFont();
        const bool ok = EndDoc(dc_) > 0;
        const DWORD error = GetLastError();
        DeleteDC(dc_);
        dc_ = nullptr;
        model_.closeDocument();
        stockFont_ = nullptr; // the next document's context has its own
        if (!ok) {
            fail(PrinterCode::SpoolerFailed,
                 "the document could not be handed to the printer: " + systemMessage(error));
        }
    }

    void drawPicture(const Picture &picture, float x, float y) override {
        drawPictureWith(
            picture, x, y, ownPicture<OlePicture>,
            [this](const OlePicture &ole, double xPt, double yPt) {
                OLE_XSIZE_HIMETRIC width = 0;
                OLE_YSIZE_HIMETRIC height = 0;
                ole.get()->get_Width(&width);
                ole.get()->get_Height(&height);
                // Logical units are 1/100 mm, the unit of the picture's own size.
                HRESULT hr = ole.get()->Render(dc_, logical(xPt), logical(yPt), width, height, 0,
                                               height, width, -height, nullptr);
                if (FAILED(hr)) {
                    fail(PrinterCode::DrawingFailed, "the picture could not be drawn: " +
                                                         systemMessage(static_cast<DWORD>(hr)));
                }
            });
    }

private:
    // The printer's device mode with this printer's settings merged in.
    std::vector<BYTE> deviceMode() {
        HANDLE printer = nullptr;
        std::wstring name = name_;
        if (!OpenPrinterW(name.data(), &printer, nullptr)) {
            fail(PrinterCode::NoPrinter, "the printer \"" + utf8(name_) + "\" cannot be opened: " +
                                             systemMessage(GetLastError()));
        }
        LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
        std::vector<BYTE> buffer(size > 0 ? static_cast<size_t>(size) : 0);
        auto *mode = reinterpret_cast<DEVMODEW *>(buffer.data());
        if (size <= 0 || DocumentPropertiesW(nullptr, printer, name.data(), mode, nullptr,
                                             DM_OUT_BUFFER) != IDOK) {
            ClosePrinter(printer);
            fail(PrinterCode::NoPrinter,
                 "the settings of the printer \"" + utf8(name_) + "\" cannot be read");
        }
        mode->dmFields |= DM_ORIENTATION;
        mode->dmOrientation = model_.landscape() ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        const std::optional<int32_t> paperWidthTwips = model_.paperWidthTwips();
        const std::optional<int32_t> paperHeightTwips = model_.paperHeightTwips();
        if (paperWidthTwips || paperHeightTwips) {
            // Tenths of a millimetre; a size the host did not give stays the
            // printer's own.
            const double ptPerTenthMm = 1440.0 / 254.0;
            if (paperWidthTwips) {
                mode->dmFields |= DM_PAPERWIDTH;
                mode->dmPaperWidth = static_cast<short>(
                    std::min(32767.0, std::round(*paperWidthTwips / ptPerTenthMm)));
            }
            if (paperHeightTwips) {
                mode->dmFields |= DM_PAPERLENGTH;
                mode->dmPaperLength = static_cast<short>(
                    std::min(32767.0, std::round(*paperHeightTwips / ptPerTenthMm)));
            }
            mode->dmFields &= ~static_cast<DWORD>(DM_PAPERSIZE);
            mode->dmPaperSize = 0;
        }
        // Lets the driver merge and check the changed fields.
        DocumentPropertiesW(nullptr, printer, name.data(), mode, mode,
                            DM_IN_BUFFER | DM_OUT_BUFFER);
        ClosePrinter(printer);
        return buffer;
    }

    // Opens the document at the first output and starts each page before
    // anything is drawn on it, with the settings given until then.
    void startPage() override {
        if (!model_.documentOpen()) {
            std::vector<BYTE> mode = deviceMode();
            dc_ = CreateDCW(nullptr, name_.c_str(), nullptr,
                            reinterpret_cast<const DEVMODEW *>(mode.data()));
            if (dc_ == nullptr) {
                fail(PrinterCode::NoPrinter,
                     "no device context for the printer \"" + utf8(name_) + "\"");
            }
            DOCINFOW info{};
            info.cbSize = sizeof info;
            info.lpszDocName = L"Listar";
            if (StartDocW(dc_, &info) <= 0) {
                const DWORD error = GetLastError();
                DeleteDC(dc_);
                dc_ = nullptr;
                fail(PrinterCode::SpoolerFailed,
                     "the printer \"" + utf8(name_) +
                         "\" refused the document: " + systemMessage(error));
            }
            model_.openDocument();
        }
        if (!model_.pageOpen()) {
            if (model_.takePageSettingsChange()) {
                std::vector<BYTE> mode = deviceMode();
                ResetDCW(dc_, reinterpret_cast<const DEVMODEW *>(mode.data()));
            }
            if (StartPage(dc_) <= 0) {
                fail(PrinterCode::SpoolerFailed,
                     "the printer \"" + utf8(name_) +
                         "\" refused a new page: " + systemMessage(GetLastError()));
            }
            model_.openPage();
            // A new page may come with fresh device-context attributes.
            SetMapMode(dc_, MM_ANISOTROPIC);
            SetWindowExtEx(dc_, 2540, 2540, nullptr);
            SetViewportExtEx(dc_, GetDeviceCaps(dc_, LOGPIXELSX), GetDeviceCaps(dc_, LOGPIXELSY),
                             nullptr);
            SetWindowOrgEx(dc_, 0, 0, nullptr);
            SetViewportOrgEx(dc_, 0, 0, nullptr);
            SetTextAlign(dc_, TA_TOP | TA_LEFT | TA_NOUPDATECP);
            SetBkMode(dc_, TRANSPARENT);
            SetTextColor(dc_, RGB(0, 0, 0));
            if (font_ != nullptr) {
                SelectObject(dc_, font_);
            }
        }
    }

    void endPage() {
        if (!model_.pageOpen()) {
            return;
        }
        model_.closePage();
        if (EndPage(dc_) <= 0) {
            fail(PrinterCode::SpoolerFailed,
                 "the page could not be printed: " + systemMessage(GetLastError()));
        }
    }

    // Needs an open device context. A font of this name that is installed in the system but not
    // resident in the printer does not count.
    bool hasDeviceFont(const std::wstring &face) {
        LOGFONTW query{};
        query.lfCharSet = DEFAULT_CHARSET;
        // The query is zeroed and at most 31 units are copied, so the name stays terminated.
        face.copy(query.lfFaceName, LF_FACESIZE - 1);
        bool found = false;
        EnumFontFamiliesExW(dc_, &query, noteFace, reinterpret_cast<LPARAM>(&found), 0);
        return found;
    }

    // Creates and selects the font of the current name, weight and size.
    void prepareFont() {
        if (font_ != nullptr) {
            return;
        }
        const FontSelection &selection = model_.font();
        LOGFONTW lf{};
        lf.lfWeight = selection.bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfOutPrecision = OUT_DEVICE_PRECIS; // the printer's own fonts first
        lf.lfQuality = DEFAULT_QUALITY;
        lf.lfHeight = -logical(selection.sizePt);
        std::wstring face = wide(selection.name);
        const std::optional<int> pitch = selection.draftPitch;
        bool draftFallback = false;
        if (pitch && !hasDeviceFont(face)) {
            // No resident draft font: a monospace face N characters to the inch.
            face = kDraftFallbackFace;
            lf.lfWidth = static_cast<LONG>(std::lround(2540.0 / *pitch));
            lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
            draftFallback = true;
        }
        face.copy(lf.lfFaceName, LF_FACESIZE - 1);
        HFONT font = CreateFontIndirectW(&lf);
        if (font == nullptr) {
            fail(PrinterCode::FontUnavailable,
                 "the font \"" + utf::toUtf8(selection.name) + "\" cannot be created");
        }
        HGDIOBJ previous = SelectObject(dc_, font);
        TEXTMETRICW tm{};
        if (previous == nullptr || previous == HGDI_ERROR || !GetTextMetricsW(dc_, &tm)) {
            if (previous != nullptr && previous != HGDI_ERROR) {
                SelectObject(dc_, previous);
            }
            DeleteObject(font);
            fail(PrinterCode::FontUnavailable,
                 "the font \"" + utf::toUtf8(selection.name) + "\" cannot be used on this printer");
        }
        if (stockFont_ == nullptr) {
            stockFont_ = previous;
        }
        font_ = font;
        model_.setLineHeight(draftFallback || (pitch && tm.tmHeight + tm.tmExternalLeading <= 0)
                                 ? selection.sizePt
                                 : (tm.tmHeight + tm.tmExternalLeading) / kLogicalPerPoint);
    }

    void releaseFont() noexcept {
        if (font_ == nullptr) {
            return;
        }
        // Selecting the original font first frees ours from the context, so that it can be
        // deleted.
        if (dc_ != nullptr && stockFont_ != nullptr) {
            SelectObject(dc_, stockFont_);
        }
        DeleteObject(font_);
        font_ = nullptr;
    }

    void dropDocument() noexcept override {
        releaseFont();
        if (dc_ != nullptr) {
            AbortDoc(dc_);
            DeleteDC(dc_);
            dc_ = nullptr;
        }
        model_.closeDocument();
        stockFont_ = nullptr;
    }

    std::wstring name_;
    HFONT font_ = nullptr;
    HGDIOBJ stockFont_ = nullptr;

    HDC dc_ = nullptr;
};

// The printers of one thread: each with its own settings and document.
// A printer that LISTAR_ESCP names is an ESC/P printer, with a slot of its
// own for each way the setting names it.
struct ThreadPrinters {
    std::map<std::wstring, std::unique_ptr<PageModelPrinter>> printers;
    // Points to an object owned by the map; it stays valid because entries are added but not
    // removed.
    Printer *current = nullptr;

    Printer &select(const std::wstring &name) {
        const std::optional<escp::SettingEntry> escp = escpEntryFor(name);
        std::wstring key = name;
        if (escp) {
            const escp::StreamOptions o = escp::streamOptions(*escp, escp::Dialect::Pin24);
            key += L"\nescp" + std::to_wstring(static_cast<int>(o.dialect)) + L"," +
                   std::to_wstring(static_cast<int>(o.table)) +
                   (o.reverseFeed ? L",reverse" : L"") + L"," + std::to_wstring(o.carriageColumns);
        }
        auto &slot = printers[key];
        if (!slot) {
            slot = escp ? makeSpoolerEscpPrinter(name, *escp)
                        : std::unique_ptr<PageModelPrinter>(std::make_unique<GdiPrinter>(name));
        }
        current = slot.get();
        return *slot;
    }
};

// Each thread has its own printers, so they need no locking. They are destroyed when the thread
// ends, which aborts documents still open.
thread_local ThreadPrinters thread;

std::vector<std::wstring> spoolerPrinters() {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    // This first call only asks for the buffer size. A size of 0 or a failed second call gives an
    // empty list, not an error.
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &count)) {
        return {};
    }
    std::vector<std::wstring> names;
    const auto *info = reinterpret_cast<const PRINTER_INFO_4W *>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (info[i].pPrinterName != nullptr) {
            // The names point into the buffer, so they are copied before it is released.
            names.emplace_back(info[i].pPrinterName);
        }
    }
    return names;
}

// The bytes of a picture file, bounded before the system's picture loader
// decodes anything (platform/printer.h): a regular file only (a folder, a
// device or a pipe is refused without reading from it), at most
// kMaxPictureFileBytes of it and no further than the end of a JPEG's or PNG's
// picture, and a size its header declares above the bound refused (the
// loader has no hook of its own that reports the size before it decodes).
std::string readPictureFile(const std::wstring &path, const std::string &name) {
    const auto unreadable = [&name](const std::string &why) {
        fail(PrinterCode::PictureUnreadable, "cannot load the picture \"" + name + "\": " + why);
    };
    // Backup semantics open a folder too, so that the failure can say what it is.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        unreadable(systemMessage(GetLastError()));
    }
    const DWORD type = GetFileType(file);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (type != FILE_TYPE_DISK || folder) {
        CloseHandle(file);
        fail(PrinterCode::PictureUnreadable,
             "the picture \"" + name + "\" is " +
                 (folder                   ? "a folder"
                  : type == FILE_TYPE_PIPE ? "a pipe"
                                           : "a device") +
                 ", not a regular file: pictures are read from files only");
    }
    std::string bytes;
    PictureEnd ends;
    std::optional<size_t> end;
    char chunk[64 * 1024];
    while (!end && bytes.size() < kMaxPictureFileBytes) {
        DWORD read = 0;
        const DWORD want =
            static_cast<DWORD>(std::min(sizeof chunk, kMaxPictureFileBytes - bytes.size()));
        if (!ReadFile(file, chunk, want, &read, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            unreadable(systemMessage(error));
        }
        if (read == 0) {
            break;
        }
        bytes.append(chunk, read);
        end = ends.scan(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    CloseHandle(file);
    if (end) {
        bytes.resize(*end);
    } else if (bytes.size() < kMaxPictureFileBytes && (ends.format() == PictureEnd::Format::Jpeg ||
                                                       ends.format() == PictureEnd::Format::Png)) {
        unreadable("the file ends before its picture does (it was cut short)");
    }
    const auto size =
        declaredPictureSize(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    if (size && !pictureSizeAllowed(size->width, size->height)) {
        fail(PrinterCode::PictureUnreadable,
             "the picture \"" + name + "\" is " + std::to_string(size->width) + " x " +
                 std::to_string(size->height) + " pixels; the printer takes pictures of at most " +
                 std::to_string(kMaxPictureSide) + " pixels a side and " +
                 std::to_string(kMaxPicturePixels) + " in all");
    }
    return bytes;
}

class GdiPrinterService final : public PrinterService {
public:
    std::vector<PrinterInfo> printers() override {
        std::vector<PrinterInfo> list;
        for (const std::wstring &name : spoolerPrinters()) {
            list.push_back(PrinterInfo{win::utf16(name), utf8(name)});
        }
        return list;
    }

    void makeCurrent(const PrinterInfo &printer) override {
        const std::wstring name = wide(printer.deviceName);
        for (const std::wstring &installed : spoolerPrinters()) {
            if (installed == name) {
                thread.select(name);
                return;
            }
        }
        fail(PrinterCode::NoPrinter,
             "\"" + utf::toUtf8(printer.deviceName) + "\" is not a printer of this system");
    }

    // The system default is looked up only while this thread has no current printer; afterwards
    // the choice stays until makeCurrent changes it.
    Printer &currentPrinter() override {
        if (thread.current != nullptr) {
            return *thread.current;
        }
        DWORD size = 0;
        // Called without a buffer to learn the length, terminator included; 0 means there is no
        // default printer.
        GetDefaultPrinterW(nullptr, &size);
        std::vector<wchar_t> name(size + 1);
        if (size == 0 || !GetDefaultPrinterW(name.data(), &size)) {
            fail(PrinterCode::NoPrinter, "no printer is installed");
        }
        return thread.select(name.data());
    }

    std::unique_ptr<Picture> loadPicture(const std::u16string &fileName) override {
        if (fileName.empty()) {
            return std::make_unique<EmptyPicture>();
        }
        const std::string name = utf::toUtf8(fileName);
        const std::string bytes = readPictureFile(wide(fileName), name);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        void *at = memory != nullptr ? GlobalLock(memory) : nullptr;
        if (at == nullptr) {
            if (memory != nullptr) {
                GlobalFree(memory);
            }
            fail(PrinterCode::PictureUnreadable,
                 "cannot load the picture \"" + name + "\": not enough memory");
        }
        std::memcpy(at, bytes.data(), bytes.size());
        GlobalUnlock(memory);
        IStream *stream = nullptr;
        if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
            GlobalFree(memory);
            fail(PrinterCode::PictureUnreadable,
                 "cannot load the picture \"" + name + "\": not enough memory");
        }
        IPicture *picture = nullptr;
        const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE,
                                          IID_IPicture, reinterpret_cast<void **>(&picture));
        stream->Release();
        if (FAILED(hr) || picture == nullptr) {
            fail(PrinterCode::PictureUnreadable, "cannot load the picture \"" + name + "\": " +
                                                     systemMessage(static_cast<DWORD>(hr)));
        }
        return std::make_unique<OlePicture>(picture);
    }
};

} // namespace

// One service object is shared by all threads; the per-thread state lives in the thread_local
// above.
PrinterService &systemPrinterService() {
    static GdiPrinterService service;
    return service;
}

} // namespace platform::printer
