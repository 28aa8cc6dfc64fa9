// The support log of the components: one line per call of a component's
// method and per exchange with the printer, written to a file when the
// setting KASIX_LOG names one. Off by default; when off, nothing here is
// reached but a null test.
//
// Settings (read when a component object is made, and by Kasix again at each
// InicirajPort):
//   KASIX_LOG            the file; unset or empty: no log.
//   KASIX_LOG_MAX_BYTES  the largest a log file may grow, 4096..1073741824,
//                        default 8388608 (8 MiB). Before a line that would
//                        take the file past it, the file is renamed to
//                        <file>.1 (replacing the older one) and a new file
//                        begins, so the log never takes more than twice the
//                        bound. A value that is not a whole number in range
//                        leaves the default, and the log says so (without
//                        the value).
// The log never holds a setting's value; the operator password in the
// opening commands is masked by the rule of korvan/password_field.h.
// (Several processes writing one file may each take it one line past the
// bound before one of them renames it.)
//
// Lines, UTF-8, one per event; a call's line comes after the lines of the
// library calls it made:
//   <UTC time> <object> call <method> <argument>=<value>... -> <result>
//       [<output>=<value>...] <t> ms
//   <UTC time> <object> call <method> <argument>=<value>... failed
//       0x<failure code> "<description>" <t> ms
//   <UTC time> Kasix#<n> exchange seq=<n> command="<command>" -> WriteCommand
//       <code> <code's name> "<meaning>" [data="<answer>" status=<six bytes
//       in hex> [raised="<status lines>"]] <t> ms
//   <UTC time> Kasix#<n> exchange seq=<n> command="<command>" not sent: <why>
//   <UTC time> Kasix#<n> InitComm port=<n> -> <code> <name> "<meaning>" <t> ms
//   <UTC time> Kasix#<n> CloseComm handle=<n> -> <code> <name> "<meaning>" <t> ms
//
// Pieces: Line builds one line's text (pure); Sink takes whole lines; FileSink
// is the file with its size bound; Log puts the time and the object's name in
// front of each line; call() runs one method call and writes its line.
#pragma once

#include "platform/failure.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace supportlog {

inline constexpr uint64_t kDefaultMaxBytes = 8u << 20;
inline constexpr uint64_t kLeastMaxBytes = 4096;
inline constexpr uint64_t kMostMaxBytes = 1u << 30;
// Texts longer than this many UTF-16 units are cut, with the number of units
// left out: "...…(+1234)".
inline constexpr size_t kMaxText = 512;

struct Settings {
    std::string path;                     // empty: no log
    uint64_t maxBytes = kDefaultMaxBytes; // bound of one file
    bool maxBytesInvalid = false;         // set, but not a whole number in range
};

// The settings from the two values as set (nullopt: not set). Pure.
Settings parseSettings(const std::optional<std::string> &path,
                       const std::optional<std::string> &maxBytes);

// Takes whole lines (without their line end). Never throws: a log never
// stops a component.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view line) noexcept = 0;
};

// Appends each line to the file, opened and closed again for each line, so
// that several component libraries and processes may share one file and a
// file renamed away is never written again. Lines of one library never mix;
// a line longer than the bound is cut to it. A file that cannot be written
// loses the line and nothing else happens.
class FileSink final : public Sink {
public:
    FileSink(std::string path, uint64_t maxBytes);
    void write(std::string_view line) noexcept override;

private:
    std::string path_;
    uint64_t maxBytes_;
};

// The sink KASIX_LOG and KASIX_LOG_MAX_BYTES ask for, or null when KASIX_LOG
// is unset or empty. Reads the settings at each call.
std::shared_ptr<Sink> openConfigured();

// The log of one component object: "<UTC time> <name> <text>" per line.
class Log {
public:
    Log(std::shared_ptr<Sink> sink, std::string name);
    void write(std::string_view text) noexcept;
    // Another sink (the settings were read again); the name stays.
    void setSink(std::shared_ptr<Sink> sink) { sink_ = std::move(sink); }

private:
    std::shared_ptr<Sink> sink_;
    std::string name_;
};

// "<component>#<n>", n counting the objects of that component in this library
// from 1.
std::string objectName(std::string_view component);

// One line's text, field by field, each after a blank. Texts are quoted,
// UTF-8, with the quote, the backslash and control characters escaped (\",
// \\, \n, \r, \t, \xNN; an unpaired surrogate becomes U+FFFD) and cut after
// kMaxText units.
class Line {
public:
    explicit Line(std::string_view first) : text_(first) {}
    Line &word(std::string_view w);
    Line &text(std::u16string_view t);
    Line &text(std::string_view name, std::u16string_view t);
    // A UTF-8 text (a failure's description), quoted and escaped alike.
    Line &utf8(std::string_view t);
    // "name=80 81 82" (two hex digits a byte); "name=" for none.
    Line &bytes(std::string_view name, std::span<const uint8_t> b);
    // A command text with the password field of the opening commands masked,
    // one "*" per character.
    Line &command(std::string_view name, std::u16string_view command);
    Line &number(std::string_view name, int64_t value);
    // The shortest decimal form that reads back as the same float.
    Line &number(std::string_view name, float value);
    Line &elapsed(std::chrono::steady_clock::duration d); // "1.234 ms"
    const std::string &str() const { return text_; }

private:
    void quoted(std::u16string_view t, size_t maskBegin = 0, size_t maskEnd = 0);
    std::string text_;
};

// " failed 0x800A0005 "description"".
void failed(Line &line, const platform::Failure &f);

// One call of a component's method. Without a log (null) it is body() and
// nothing else. With one, the line "call <method>", what arguments(line) adds,
// then what results(line, value) adds for the value body() returned
// (results(line) for a method without one) or its failure, and the time
// taken; calls made while another of the same object runs (`depth` counts
// them) are not written.
template <typename Arguments, typename Body, typename Results>
auto call(Log *log, int &depth, std::string_view method, Arguments &&arguments, Body &&body,
          Results &&results) -> decltype(body()) {
    if (log == nullptr || depth > 0) {
        return body();
    }
    struct Inside {
        int &depth;
        explicit Inside(int &d) : depth(d) { ++depth; }
        ~Inside() { --depth; }
    } inside(depth);
    const auto start = std::chrono::steady_clock::now();
    Line line("call");
    line.word(method);
    arguments(line);
    auto finish = [&] {
        line.elapsed(std::chrono::steady_clock::now() - start);
        log->write(line.str());
    };
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            results(line);
            finish();
        } else {
            auto value = body();
            results(line, value);
            finish();
            return value;
        }
    } catch (const platform::Failure &f) {
        failed(line, f);
        finish();
        throw;
    } catch (...) {
        line.word("failed");
        finish();
        throw;
    }
}

} // namespace supportlog
