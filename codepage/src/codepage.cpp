/*
 * Converts text between UTF-16 and single-byte code pages, each driven by one 256-entry table.
 * Decoding indexes that table directly; encoding passes ASCII through and looks up the rest in a
 * sorted reverse list, filled once by the constructor. activeCodePage turns the setting into a
 * number, fetches the shared page object for it and remembers the result per thread.
 */
#include "codepage/codepage.h"

#include "codepage_tables.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/settings.h"

#include <algorithm>
#include <cctype>

namespace codepage {

// Keeps only the pointer, so the table must outlive the object.
CodePage::CodePage(int number, const std::array<char16_t, 256> *table)
    : number_(number), table_(table) {
    for (int b = 0x80; b < 0x100; ++b) {
        reverse_[b - 0x80] = {(*table_)[b], static_cast<uint8_t>(b)};
    }
    // Pairs compare by character first, the order toByte's binary search depends on.
    std::sort(reverse_.begin(), reverse_.end());
}

// The pages are built on the first call and live until the program ends, so callers may keep the
// pointer.
const CodePage *CodePage::byNumber(int number) {
    static const CodePage cp1250(1250, &tables::cp1250);
    static const CodePage cp1251(1251, &tables::cp1251);
    static const CodePage cp1252(1252, &tables::cp1252);
    switch (number) {
    case 1250:
        return &cp1250;
    case 1251:
        return &cp1251;
    case 1252:
        return &cp1252;
    default:
        return nullptr;
    }
}

std::optional<uint8_t> CodePage::toByte(char16_t c) const {
    // The bytes 0x00 to 0x7F are ASCII in every supported code page.
    if (c < 0x80) {
        return static_cast<uint8_t>(c);
    }
    // Byte 0 is the lowest second value, so the search stops at the first pair holding c, if there
    // is one.
    auto it =
        std::lower_bound(reverse_.begin(), reverse_.end(), std::pair<char16_t, uint8_t>{c, 0});
    if (it != reverse_.end() && it->first == c) {
        return it->second;
    }
    return std::nullopt;
}

std::string CodePage::encode(std::u16string_view text) const {
    std::string out;
    encodeInto(text, out);
    return out;
}

void CodePage::encodeInto(std::u16string_view text, std::string &out) const {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i; // a character outside the 16-bit range: one "?"
            out.push_back('?');
            continue;
        }
        // A surrogate that gets here has no partner and skips the look-up.
        auto byte = (c >= 0xD800 && c <= 0xDFFF) ? std::nullopt : toByte(c);
        out.push_back(byte ? static_cast<char>(*byte) : '?');
    }
}

std::u16string CodePage::decode(std::string_view bytes) const {
    std::u16string out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        out.push_back(toChar(static_cast<uint8_t>(b)));
    }
    return out;
}

namespace {

// Gives -1 for malformed text: "CP1251" yields 1251, but "windows-cp1251" loses only its first
// prefix and fails the digit test.
int parseCodePageSetting(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view prefix : {"windows-", "cp"}) {
        if (value.rfind(prefix, 0) == 0) {
            value.erase(0, prefix.size());
            break;
        }
    }
    // At most five digits, so std::stoi cannot overflow: the largest value is 99999.
    if (value.empty() || value.size() > 5 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return -1;
    }
    return std::stoi(value);
}

} // namespace

const CodePage &activeCodePage() {
    // The page of the setting's text last seen on this thread; an absent and an
    // empty setting both mean the platform's default.
    thread_local struct {
        std::string text;
        const CodePage *page = nullptr;
    } last;
    auto setting = platform::readSetting("KASIX_CODEPAGE");
    std::string_view text = setting ? std::string_view(*setting) : std::string_view();
    // A null page never matches, so a rejected setting is parsed again and throws on every call.
    if (last.page != nullptr && last.text == text) {
        return *last.page;
    }
    int number = platform::defaultCodePage();
    if (!text.empty()) {
        number = parseCodePageSetting(std::string(text));
    }
    const CodePage *page = CodePage::byNumber(number);
    last.text.assign(text);
    last.page = page;
    if (page == nullptr) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The setting KASIX_CODEPAGE names no supported code page "
                                "(supported: code pages 1250 to 1252)");
    }
    return *page;
}

} // namespace codepage
