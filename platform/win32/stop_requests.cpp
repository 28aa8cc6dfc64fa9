// Stop requests on Windows: the console's controls (Ctrl+C, Ctrl+Break,
// closing the window) and the service control manager's stop and shutdown
// (service_host.cpp) set one manual-reset event; the watcher thread waits for
// it or for the end of the watch.
#include "platform/stop_requests.h"
#include "stop_signal.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct StopState {
    HANDLE requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Set when a watch ends: the program has stopped.
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex;
    std::function<void(bool)> listener;
};

StopState &state() {
    static StopState s;
    return s;
}

void notify(bool watching) {
    std::function<void(bool)> listener;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        listener = state().listener;
    }
    if (listener) {
        listener(watching);
    }
}

// On the console's own thread.
BOOL WINAPI consoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stop_signal::request();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns (and after
        // about five seconds anyway): the program gets that long to stop.
        stop_signal::request();
        WaitForSingleObject(state().stopped, 4500);
        return TRUE;
    default:
        // A user logging off ends neither a console program nor a service.
        return FALSE;
    }
}

} // namespace

namespace stop_signal {

void request() {
    SetEvent(state().requested);
}

void onWatch(std::function<void(bool watching)> listener) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().listener = std::move(listener);
}

} // namespace stop_signal

void prepareStopRequests() {
    state();
    SetConsoleCtrlHandler(consoleControl, TRUE);
}

std::function<void()> watchStopRequests(std::function<void()> onStop) {
    HANDLE requested = state().requested;
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto watcher = std::make_shared<std::thread>([onStop, requested, ended] {
        const HANDLE either[2] = {requested, ended};
        if (WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) {
            onStop();
        }
    });
    notify(true);
    return [watcher, ended] {
        if (watcher->joinable()) {
            SetEvent(ended);
            watcher->join();
            CloseHandle(ended);
            notify(false);
            SetEvent(state().stopped);
        }
    };
}

} // namespace platform
