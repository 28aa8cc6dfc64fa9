/*
 * Turns packets, answers and results into text lines and hands them to a sink, here a file that
 * gets a UTC stamp before each line. Sent packets go through secretBytes first, so a password
 * field found there shows as asterisks. Pure runs of busy bytes are only counted in busyRun_;
 * flush writes the count before the next line, which keeps the order of events. Without a sink
 * nothing is written.
 */
#include "trace.h"

#include "korvan/codes.h"
#include "korvan/frame.h"
#include "korvan/password_field.h"
#include "korvan/utc_stamp.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace korvan {

namespace {

void appendHex(std::string &out, uint8_t b) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}

} // namespace

std::vector<bool> secretBytes(std::span<const uint8_t> pkt) {
    std::vector<bool> mask(pkt.size(), false);
    // 01 LEN SEQ CMD DATA... 05 BCC*4 03
    constexpr size_t kCommandAt = 3;
    // Ten bytes is a packet without data: 01 LEN SEQ CMD, then 05, four BCC bytes and 03.
    if (pkt.size() < 10 || pkt[0] != frame::kStart) {
        return mask;
    }
    const size_t dataEnd = pkt.size() - 6; // index of the 05
    const TextRange password = passwordField(pkt.data() + kCommandAt, dataEnd - kCommandAt);
    if (password.empty()) {
        return mask;
    }
    // The range counts from the command byte, as that is where passwordField was pointed, so
    // kCommandAt is added to get the index in the packet.
    for (size_t i = password.begin; i < password.end; ++i) {
        mask[kCommandAt + i] = true;
    }
    // The check sum is hidden as well, since next to the readable bytes it would tell something
    // about the password. In a packet of 16 bytes the 05 is at 10 and the mask covers 11 to 14.
    for (size_t k = dataEnd + 1; k < dataEnd + 5; ++k) {
        mask[k] = true;
    }
    return mask;
}

std::string formatBytes(char dir, std::span<const uint8_t> bytes, const std::vector<bool> &mask) {
    std::string out(1, dir);
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes beyond the end of the mask are shown, so an empty mask hides nothing.
        const bool secret = i < mask.size() && mask[i];
        const uint8_t b = bytes[i];
        out += ' ';
        if (secret) {
            out += "**";
            text += '*';
        } else {
            appendHex(out, b);
            text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
        }
    }
    // The bytes 41 0A with direction '>' give "> 41 0A |A.|".
    out += " |";
    out += text;
    out += '|';
    return out;
}

void Tracer::passedOver(uint8_t seq, uint8_t cmd) {
    if (!sink_) {
        return;
    }
    std::string text = "answer for seq ";
    appendHex(text, seq);
    text += " command ";
    appendHex(text, cmd);
    text += " passed over";
    note(text);
}

void Tracer::result(const char *function, int32_t code) {
    if (!sink_) {
        return;
    }
    std::string text = function;
    // InitComm and InitCommWithSettings answer a handle.
    if (code > 0 && std::string_view(function).starts_with("InitComm")) {
        text += ": handle " + std::to_string(code);
    } else {
        const CodeMeaning &row = codeMeaning(code);
        text += ": ";
        text += row.name;
        text += " (" + std::to_string(code) + ") ";
        text += row.meaning;
    }
    note(text);
}

void Tracer::flush() {
    if (sink_ && busyRun_ > 0) {
        sink_->line("< busy 16 x" + std::to_string(busyRun_));
    }
    busyRun_ = 0;
}

void Tracer::sent(std::span<const uint8_t> packet) {
    if (!sink_) {
        return;
    }
    flush();
    sink_->line(formatBytes('>', packet, secretBytes(packet)));
}

void Tracer::received(std::span<const uint8_t> bytes) {
    if (!sink_) {
        return;
    }
    // An empty span does not count as busy; it is written as "< ||".
    bool allBusy = !bytes.empty();
    for (uint8_t b : bytes) {
        allBusy = allBusy && b == frame::kBusy;
    }
    // Only a read made up wholly of busy bytes is counted; a mixed one is written out in full.
    if (allBusy) {
        busyRun_ += bytes.size();
        return;
    }
    flush();
    sink_->line(formatBytes('<', bytes, {}));
}

void Tracer::note(const std::string &text) {
    if (!sink_) {
        return;
    }
    flush();
    sink_->line("# " + text);
}

namespace {

class FileSink : public TraceSink {
public:
    // Takes over the file and closes it in the destructor, so f must not be null; openTraceFile
    // checks that first.
    explicit FileSink(std::FILE *f) : f_(f) {}
    ~FileSink() override { std::fclose(f_); }
    void line(const std::string &text) override {
        const std::string stamp = utcStamp(std::chrono::system_clock::now());
        std::fputs(stamp.c_str(), f_);
        std::fputc(' ', f_);
        std::fputs(text.c_str(), f_);
        std::fputc('\n', f_);
        // Flushing after each line hands it to the system, so it is not lost if the process ends
        // abruptly.
        std::fflush(f_);
    }

private:
    std::FILE *f_;
};

} // namespace

std::unique_ptr<TraceSink> openTraceFile(const std::string &path) {
    // Append mode keeps the lines of earlier runs.
    std::FILE *f = std::fopen(path.c_str(), "a");
    if (f == nullptr) {
        return nullptr;
    }
    return std::make_unique<FileSink>(f);
}

} // namespace korvan
