// The topics the services publish on, as the central program reads them:
//   <prefix>/<site>/<printer>/events       one event per message
//   <prefix>/<site>/<printer>/state        the printer's state (retained)
//   <prefix>/<site>/till/<till>/online     the till's link (retained, and the
//                                          broker's last will)
// and the shared subscriptions that take them. Pure code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace central {

enum class TopicKind { Events, State, Online };

struct Topic {
    TopicKind kind = TopicKind::Events;
    std::string site;
    // Events and State: the printer; Online: empty.
    std::string printer;
    // Online: the till; otherwise empty (the message names it).
    std::string till;
};

// A site, till or printer id: 1 to 64 letters, digits, '-' or '_'.
bool isId(std::string_view s);

// A topic prefix: one or more levels of letters, digits, '-', '_' or '.'
// separated by '/', without wildcards, at most 128 bytes.
bool isPrefix(std::string_view s);

// A shared-subscription group name: as an id (no '/', '+', '#').
inline bool isGroup(std::string_view s) {
    return isId(s);
}

// What `topic` is under `prefix`; nothing when it is none of the three forms
// or an id in it is not an id.
std::optional<Topic> parseTopic(std::string_view topic, std::string_view prefix);

// The three subscriptions: shared by the group,
//   $share/<group>/<prefix>/+/+/events, .../+/+/state, .../+/till/+/online
// or, not shared, <prefix>/+/+/events, ... (every copy gets every message).
std::vector<std::string> subscriptions(std::string_view group, std::string_view prefix,
                                       bool shared = true);

} // namespace central
