#include "platform/stop_requests.h"

#include <csignal>
#include <memory>
#include <pthread.h>
#include <thread>

namespace platform {
namespace {

sigset_t stopSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    return s;
}

} // namespace

void prepareStopRequests() {
    sigset_t s = stopSignals();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

std::function<void()> watchStopRequests(std::function<void()> onStop) {
    auto t = std::make_shared<std::thread>([onStop] {
        sigset_t s = stopSignals();
        int sig = 0;
        sigwait(&s, &sig);
        onStop();
    });
    return [t] {
        if (t->joinable()) {
            // Wakes the watcher if no stop request came (it then calls onStop
            // once more, which a stopped program ignores).
            pthread_kill(t->native_handle(), SIGTERM);
            t->join();
        }
    };
}

} // namespace platform
