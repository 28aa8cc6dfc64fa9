/*
 * Checks ids and prefixes, takes received topics apart and builds the subscription filters that
 * ask for them. Both isPrefix() and parseTopic() split with levels(), and idChar() sets the
 * characters for both ids and prefixes.
 */
#include "topic.h"

namespace central {

namespace {

bool idChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Keeps empty levels: "a//b" gives "a", "" and "b", and an empty text gives one empty level.
// isPrefix() relies on this to refuse a leading, trailing or doubled slash.
std::vector<std::string_view> levels(std::string_view s) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (true) {
        const size_t slash = s.find('/', at);
        out.push_back(s.substr(at, slash == std::string_view::npos ? s.npos : slash - at));
        if (slash == std::string_view::npos) {
            return out;
        }
        at = slash + 1;
    }
}

} // namespace

bool isId(std::string_view s) {
    if (s.empty() || s.size() > 64) {
        return false;
    }
    for (char c : s) {
        if (!idChar(c)) {
            return false;
        }
    }
    return true;
}

bool isPrefix(std::string_view s) {
    if (s.empty() || s.size() > 128) {
        return false;
    }
    for (std::string_view level : levels(s)) {
        if (level.empty()) {
            return false;
        }
        for (char c : level) {
            if (!idChar(c) && c != '.') {
                return false;
            }
        }
    }
    return true;
}

std::optional<Topic> parseTopic(std::string_view topic, std::string_view prefix) {
    // The size test comes first, so that reading the character after the prefix stays in range.
    // With prefix "a/b", the topic "a/bc/s/p/state" fails on that character.
    if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
        topic[prefix.size()] != '/') {
        return std::nullopt;
    }
    const std::vector<std::string_view> l = levels(topic.substr(prefix.size() + 1));
    Topic t;
    // The words "till" and "answers" cannot be printers here, so "s/till/events" below the prefix
    // gives nothing, though the filter "+/+/events" matches it.
    if (l.size() == 3 && (l[2] == "events" || l[2] == "state") && l[1] != "till" &&
        l[1] != "answers") {
        t.kind = l[2] == "events" ? TopicKind::Events : TopicKind::State;
        t.site = l[0];
        t.printer = l[1];
    } else if (l.size() == 4 && l[1] == "till" && l[3] == "online") {
        t.kind = TopicKind::Online;
        t.site = l[0];
        t.till = l[2];
    } else {
        return std::nullopt;
    }
    // Refuses empty levels too, since isId() needs at least one character.
    if (!isId(t.site) || (t.kind == TopicKind::Online ? !isId(t.till) : !isId(t.printer))) {
        return std::nullopt;
    }
    return t;
}

std::vector<std::string> subscriptions(std::string_view group, std::string_view prefix,
                                       bool shared) {
    const std::string base = (shared ? "$share/" + std::string(group) + "/" : std::string()) +
                             std::string(prefix) + "/+/";
    return {base + "+/events", base + "+/state", base + "till/+/online"};
}

} // namespace central
