#include "platform/stop_requests.h"

namespace platform {

StopRequest::StopRequest() {
    endWatch_ = watchStopRequests([this] {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_ = true;
        cv_.notify_all();
    });
}

StopRequest::~StopRequest() {
    end();
}

void StopRequest::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return requested_; });
}

bool StopRequest::waitFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, wait, [this] { return requested_; });
}

void StopRequest::end() {
    if (endWatch_) {
        std::function<void()> endWatch = std::move(endWatch_);
        endWatch_ = nullptr;
        endWatch();
    }
}

} // namespace platform
