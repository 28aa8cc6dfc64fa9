// What the service needs from the operating system beyond the standard
// library: the process's settings (the serial library reads its own from the
// environment when a port opens) and the stop request. One file per system
// (os_posix.cpp), chosen by the build.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace service::os {

// Sets (or, with nothing, removes) a setting of this process.
void setSetting(const std::string &name, const std::optional<std::string> &value);

// Call before any thread starts: from then on a stop request (SIGTERM, SIGINT)
// reaches only the watcher.
void prepareStopRequests();

// Runs `onStop` on a thread of its own when a stop request arrives; the
// returned function ends that thread (call it once the service stopped).
std::function<void()> watchStopRequests(std::function<void()> onStop);

} // namespace service::os
