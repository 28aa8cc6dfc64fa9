/**
 * @file
 * @brief A program's stop requests (SIGTERM and SIGINT on POSIX), delivered
 * to one watcher thread instead of interrupting whatever thread runs.
 */
#pragma once

#include <functional>

namespace platform {

/// @brief Call before any thread starts: from then on a stop request reaches
/// only the watcher of watchStopRequests(), and a write to a closed socket
/// is an error code instead of a signal.
void prepareStopRequests();

/// @brief Runs @p onStop on a thread of its own when a stop request arrives.
/// @param onStop what to do; it may run once more when the watch ends
///     without a request (a stopped program ignores it).
/// @return a function that ends the watch (call it once the program stopped).
std::function<void()> watchStopRequests(std::function<void()> onStop);

} // namespace platform
