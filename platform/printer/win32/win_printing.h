// What the Windows printers share: the system's texts for its error codes and
// the pictures of the system's picture loader.
#pragma once

#include "platform/escp_setting.h"
#include "platform/page_model.h"
#include "platform/printer.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <ole2.h>
#include <olectl.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::printer {

// The system's text for an error code (without the closing full stop).
inline std::string systemMessage(DWORD code) {
    wchar_t *buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text.empty() ? "system error " + std::to_string(code) : win::utf8(text);
}

// A picture of the system's picture loader.
class OlePicture final : public Picture {
public:
    explicit OlePicture(IPicture *picture) : picture_(picture) {}
    ~OlePicture() override { picture_->Release(); }
    OlePicture(const OlePicture &) = delete;
    OlePicture &operator=(const OlePicture &) = delete;
    bool empty() const override { return false; }
    IPicture *get() const { return picture_; }

private:
    IPicture *picture_;
};

// The ESC/P printers of the spooler (escp_spooler.cpp). The setting
// LISTAR_ESCP (the same entries as on POSIX) names the spooler's printers
// that take ESC/P; their jobs go through the spooler as RAW data. The entry
// for `name`, when the setting gives it ESC/P (no device=, file= or pdf);
// throws RefusedValue for a setting that cannot be read.
std::optional<escp::SettingEntry> escpEntryFor(const std::wstring &name);
std::unique_ptr<PageModelPrinter> makeSpoolerEscpPrinter(const std::wstring &name,
                                                         const escp::SettingEntry &entry);

} // namespace platform::printer
