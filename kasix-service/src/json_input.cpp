/*
 * Reads JSON text into a tree and writes it back without passing fractional numbers through a
 * double. parseJson drives Builder as nlohmann's event handler, which stores such a number's
 * characters as tagged bytes; numberText recognises the tag, and isNumber, typeName and dumpJson
 * rely on it. A tree from parseJson has to be written with dumpJson, since nlohmann's own dump
 * would show those bytes as a binary object.
 */
#include "json_input.h"

#include <vector>

namespace service {

namespace {

using nlohmann::json;

// A number with a fraction or an exponent is kept as its text in a binary
// value of this subtype: no JSON text can produce a binary value, so it
// cannot be mistaken for anything a client sent.
constexpr std::uint8_t kNumberText = 0x4E;

// nlohmann's reader builds a double from such a number; this handler builds
// the document itself, keeps the number's text instead and bounds the depth.
class Builder {
public:
    Builder(json &root, size_t maxDepth, JsonError &error)
        : root_(root), maxDepth_(maxDepth), error_(error) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    // Whole numbers too large for 64 bits arrive here as well, so they keep their digits too. 1.50
    // is stored as those four characters, not as 1.5.
    bool number_float(json::number_float_t, const json::string_t &text) {
        return put(json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberText));
    }
    bool string(json::string_t &v) { return put(std::move(v)); }
    bool binary(json::binary_t &v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t &k) {
        // Makes room for the value that follows. A repeated key finds the same place again, so the
        // last value wins: {"a":1,"a":2} gives 2.
        member_ = &(*stack_.back())[k];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &e) {
        error_.message = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 4:
        // syntax error ..." -> the part after the exception's name.
        if (const size_t at = error_.message.find("] "); at != std::string::npos) {
            error_.message.erase(0, at + 2);
        }
        error_.byte = position;
        return false;
    }

private:
    // Returns the value's address inside the tree, which open() pushes on the stack. The unnamed
    // bool only tells this overload from the one the handlers call.
    json *put(json v, bool) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json &top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    bool put(json v) {
        put(std::move(v), true);
        return true;
    }
    bool open(json v) {
        // Checked before the push, so maxDepth_ containers may be open at once: with 2, [[1]]
        // passes and the third bracket of [[[1]]] stops the parse.
        if (stack_.size() >= maxDepth_) {
            error_.message = "arrays and objects are nested deeper than " +
                             std::to_string(maxDepth_) + " levels";
            return false;
        }
        stack_.push_back(put(std::move(v), true));
        return true;
    }

    json &root_;
    size_t maxDepth_;
    JsonError &error_;
    // The open containers, outermost first. Only the innermost one grows, and its closed children
    // are no longer listed, so a reallocating array leaves these pointers valid.
    std::vector<json *> stack_;
    json *member_ = nullptr;
};

} // namespace

std::optional<json> parseJson(std::string_view text, JsonError &error, size_t maxDepth) {
    json root;
    Builder builder(root, maxDepth, error);
    error = {};
    if (!json::sax_parse(text, &builder)) {
        if (error.message.empty()) {
            error.message = "not valid JSON";
        }
        return std::nullopt;
    }
    return root;
}

std::string dumpJson(const json &v) {
    // Comes first because a kept number is a binary value; its text goes out unquoted, exactly as
    // read.
    if (auto n = numberText(v)) {
        return *n;
    }
    std::string out;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            out += (out.empty() ? "{" : ",") + json(it.key()).dump() + ":" + dumpJson(it.value());
        }
        return out.empty() ? "{}" : out + "}";
    }
    if (v.is_array()) {
        for (const auto &e : v) {
            out += (out.empty() ? "[" : ",") + dumpJson(e);
        }
        return out.empty() ? "[]" : out + "]";
    }
    // Invalid UTF-8 in a string value is replaced here instead of making dump throw.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> numberText(const json &v) {
    // True for signed and unsigned integers; a double built in code yields nothing here.
    if (v.is_number_integer()) {
        return v.dump();
    }
    if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberText) {
        const auto &b = v.get_binary();
        return std::string(b.begin(), b.end());
    }
    return std::nullopt;
}

bool isNumber(const json &v) {
    return numberText(v).has_value();
}

json moneyJson(const kasix::Money &m) {
    std::string t = m.text();
    // Zeros are cut only after a decimal point: 12.50 becomes 12.5 and 3.00 becomes 3, while 100
    // stays whole.
    if (t.find('.') != std::string::npos) {
        while (t.back() == '0') {
            t.pop_back();
        }
        if (t.back() == '.') {
            t.pop_back();
        }
    }
    return json::parse(t);
}

const char *typeName(const json &v) {
    // Must precede the switch, where a kept number would fall to the default as binary.
    if (isNumber(v)) {
        return "a number";
    }
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "true or false";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        break;
    }
    return "a value of another kind";
}

} // namespace service
