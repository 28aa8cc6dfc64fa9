/**
 * @file
 * @brief A program's stop requests, delivered to one watcher thread instead
 * of interrupting whatever thread runs: SIGTERM and SIGINT on POSIX; on
 * Windows Ctrl+C, Ctrl+Break and closing the console window, and the service
 * control manager's stop and shutdown (service_host.h).
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

/// @brief Call before any thread starts: from then on a stop request reaches
/// only the watcher of watchStopRequests(), and (POSIX) a write to a closed
/// socket is an error code instead of a signal.
void prepareStopRequests();

/// @brief Runs @p onStop on a thread of its own when a stop request arrives.
/// Call it once the program serves: a Windows service counts as running
/// from then on.
/// @param onStop what to do; it may run once more when the watch ends
///     without a request (a stopped program ignores it).
/// @return a function that ends the watch (call it once the program stopped).
std::function<void()> watchStopRequests(std::function<void()> onStop);

/// @brief A stop request as something a thread waits for: the watch of
/// watchStopRequests() from its construction (once the program serves) until
/// end() or its destruction.
class StopRequest {
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest &) = delete;
    StopRequest &operator=(const StopRequest &) = delete;

    /// @brief Waits until a stop is requested.
    void wait();
    /// @brief Waits at most @p wait; true once a stop was requested.
    bool waitFor(std::chrono::milliseconds wait);
    /// @brief Ends the watch (again: nothing).
    void end();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool requested_ = false;
    std::function<void()> endWatch_;
};

} // namespace platform
