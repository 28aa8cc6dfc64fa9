// The pure half of the support log: settings, time stamps and line texts.
#include "supportlog/log.h"

#include "korvan/password_field.h"
#include "korvan/utc_stamp.h"
#include "platform/utf.h"

#include <atomic>
#include <charconv>
#include <cstdio>

namespace supportlog {

namespace {

// A whole decimal number, digits only, in [lo, hi].
std::optional<uint64_t> wholeNumber(const std::string &text, uint64_t lo, uint64_t hi) {
    uint64_t value = 0;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi) {
        return std::nullopt;
    }
    return value;
}

void appendEscaped(std::string &out, char32_t c) {
    switch (c) {
    case u'"':
        out += "\\\"";
        return;
    case u'\\':
        out += "\\\\";
        return;
    case u'\n':
        out += "\\n";
        return;
    case u'\r':
        out += "\\r";
        return;
    case u'\t':
        out += "\\t";
        return;
    default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
        out += hex;
        return;
    }
    platform::utf::appendUtf8(out, c);
}

// The mark of a cut text: "…(+<units left out>)".
void appendCut(std::string &out, size_t left) {
    out += "\xE2\x80\xA6(+" + std::to_string(left) + ")";
}

} // namespace

Settings parseSettings(const std::optional<std::string> &path,
                       const std::optional<std::string> &maxBytes) {
    Settings s;
    if (path) {
        s.path = *path;
    }
    if (maxBytes) {
        if (auto v = wholeNumber(*maxBytes, kLeastMaxBytes, kMostMaxBytes)) {
            s.maxBytes = *v;
        } else {
            s.maxBytesInvalid = true;
        }
    }
    return s;
}

std::string objectName(std::string_view component) {
    // Each component library holds its own counter; the names differ by
    // component, so two libraries never hand out the same name.
    static std::atomic<uint32_t> counter{0};
    std::string name(component);
    name += '#';
    name += std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    return name;
}

void Line::quoted(std::u16string_view t, size_t maskBegin, size_t maskEnd) {
    text_ += '"';
    const size_t shown = std::min(t.size(), kMaxText);
    for (size_t i = 0; i < shown; ++i) {
        if (i >= maskBegin && i < maskEnd) {
            text_ += '*';
            continue;
        }
        // A surrogate pair is one character; a lone surrogate is U+FFFD.
        const platform::utf::Decoded d = platform::utf::decodeUtf16(t, i);
        appendEscaped(text_, d.value);
        i += d.length - 1;
    }
    if (t.size() > shown) {
        appendCut(text_, t.size() - shown);
    }
    text_ += '"';
}

Line &Line::word(std::string_view w) {
    text_ += ' ';
    text_ += w;
    return *this;
}

Line &Line::text(std::u16string_view t) {
    text_ += ' ';
    quoted(t);
    return *this;
}

Line &Line::text(std::string_view name, std::u16string_view t) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    quoted(t);
    return *this;
}

Line &Line::utf8(std::string_view t) {
    text_ += " \"";
    size_t shown = std::min(t.size(), kMaxText);
    while (shown < t.size() && shown > 0 && (static_cast<uint8_t>(t[shown]) & 0xC0) == 0x80) {
        --shown; // not inside a character
    }
    for (size_t i = 0; i < shown; ++i) {
        const auto c = static_cast<uint8_t>(t[i]);
        if (c < 0x80) {
            appendEscaped(text_, c);
        } else {
            text_ += static_cast<char>(c);
        }
    }
    if (t.size() > shown) {
        appendCut(text_, t.size() - shown);
    }
    text_ += '"';
    return *this;
}

Line &Line::bytes(std::string_view name, std::span<const uint8_t> b) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    for (size_t i = 0; i < b.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", static_cast<unsigned>(b[i]));
        text_ += hex;
    }
    return *this;
}

Line &Line::command(std::string_view name, std::u16string_view command) {
    const korvan::TextRange secret = korvan::passwordField(command.data(), command.size());
    text_ += ' ';
    text_ += name;
    text_ += '=';
    quoted(command, secret.begin, secret.end);
    return *this;
}

Line &Line::number(std::string_view name, int64_t value) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    text_ += std::to_string(value);
    return *this;
}

Line &Line::number(std::string_view name, float value) {
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    text_ += ' ';
    text_ += name;
    text_ += '=';
    text_.append(buf, ec == std::errc() ? ptr : buf);
    return *this;
}

void failed(Line &line, const platform::Failure &f) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(f.code()));
    line.word("failed").word(hex).utf8(f.description());
}

Line &Line::elapsed(std::chrono::steady_clock::duration d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %.3f ms",
                  std::chrono::duration<double, std::milli>(d).count());
    text_ += buf;
    return *this;
}

} // namespace supportlog
