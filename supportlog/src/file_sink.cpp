// The file half of the support log: the file with its size bound, and the
// sink the settings ask for.
#include "supportlog/log.h"

#include "korvan/utc_stamp.h"
#include "platform/settings.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace supportlog {

namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string &utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// One lock for every file sink of this library: lines never mix, and the
// size test and the renaming go together.
std::mutex &fileLock() {
    static std::mutex m;
    return m;
}

} // namespace

FileSink::FileSink(std::string path, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

void FileSink::write(std::string_view line) noexcept {
    try {
        const fs::path file = pathOf(path_);
        // The line and its line end fit into the bound, cut if need be.
        const size_t room = static_cast<size_t>(maxBytes_ - 1);
        const std::string_view text = line.substr(0, room);
        std::lock_guard<std::mutex> lock(fileLock());
        std::error_code ec;
        const uintmax_t size = fs::file_size(file, ec);
        if (!ec && size > 0 && size + text.size() + 1 > maxBytes_) {
            fs::path older = file;
            older += ".1";
            fs::rename(file, older, ec); // replaces an older .1
        }
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.put('\n');
    } catch (...) {
        // No room, no file: the line is lost, the component goes on.
    }
}

std::shared_ptr<Sink> openConfigured() {
    const Settings s = parseSettings(platform::readSetting("KASIX_LOG"),
                                     platform::readSetting("KASIX_LOG_MAX_BYTES"));
    if (s.path.empty()) {
        return nullptr;
    }
    auto sink = std::make_shared<FileSink>(s.path, s.maxBytes);
    if (s.maxBytesInvalid) {
        sink->write(korvan::utcStamp(std::chrono::system_clock::now()) +
                    " log: KASIX_LOG_MAX_BYTES is not a whole number in " +
                    std::to_string(kLeastMaxBytes) + ".." + std::to_string(kMostMaxBytes) +
                    "; the default " + std::to_string(kDefaultMaxBytes) + " applies");
    }
    return sink;
}

Log::Log(std::shared_ptr<Sink> sink, std::string name)
    : sink_(std::move(sink)), name_(std::move(name)) {}

void Log::write(std::string_view text) noexcept {
    try {
        std::string line = korvan::utcStamp(std::chrono::system_clock::now());
        line += ' ';
        line += name_;
        line += ' ';
        line += text;
        sink_->write(line);
    } catch (...) {
        // Out of memory for one line: it is lost.
    }
}

} // namespace supportlog
