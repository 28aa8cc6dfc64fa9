#include "os.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <thread>

namespace service::os {
namespace {

sigset_t stopSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    return s;
}

} // namespace

void setSetting(const std::string &name, const std::optional<std::string> &value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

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
            // once more, which a stopped service ignores).
            pthread_kill(t->native_handle(), SIGTERM);
            t->join();
        }
    };
}

} // namespace service::os
