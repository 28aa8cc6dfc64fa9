// The stop requests of a Windows program, shared by stop_requests.cpp (the
// console's controls and the watcher) and service_host.cpp (the service
// control manager's controls): one event that either sets.
#pragma once

#include <functional>

namespace platform::stop_signal {

// A stop request arrived: wakes the watcher (the request stays until the
// program ends).
void request();

// @p listener is called with true when the program starts watching for stop
// requests (it serves from then on) and with false when the watch ends.
void onWatch(std::function<void(bool watching)> listener);

} // namespace platform::stop_signal
