// JSON that arrives from outside (request bodies, the configuration file),
// read strictly: valid UTF-8 only, a bounded depth, and every number kept as
// the text it was written in, so that amounts are read exactly, digit by
// digit, and never through a binary floating-point value.
#pragma once

#include <kasix/decimal.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// Arrays and objects nested deeper than this are refused.
inline constexpr size_t kMaxJsonDepth = 32;

struct JsonError {
    std::string message; // what is wrong, in English
    size_t byte = 0;     // where, counted from 1
};

// Parses `text`; nothing with `error` set when it is not one JSON value of at
// most `maxDepth` levels. Numbers with a fraction or an exponent are kept as
// their text (see numberText); whole numbers are integers as usual.
std::optional<nlohmann::json> parseJson(std::string_view text, JsonError &error,
                                        size_t maxDepth = kMaxJsonDepth);

// The text of a number as it stood in the input ("150000.01", "1e400", "7");
// nothing when the value is not a number.
std::optional<std::string> numberText(const nlohmann::json &v);
// The JSON text of a value parseJson made, its numbers as they were written.
std::string dumpJson(const nlohmann::json &v);
// True for any number, kept as text or not.
bool isNumber(const nlohmann::json &v);
// An exact amount as a JSON number in its shortest form ("3", "45.5",
// "0.13"); the number's text is what the decimal writes, so a reader that
// keeps numbers as text gets it digit by digit.
nlohmann::json moneyJson(const kasix::Money &m);

// A value's JSON type in words, for messages ("a string", "a number", ...).
const char *typeName(const nlohmann::json &v);

} // namespace service
