// The clock on POSIX: localtime_r of the current time.
#include "platform/clock.h"

#include <ctime>

namespace platform {
namespace {

class PosixClock final : public Clock {
public:
    int localSeconds() const override {
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        if (localtime_r(&now, &parts) == nullptr) {
            return static_cast<int>(now % 60);
        }
        return parts.tm_sec;
    }
};

} // namespace

const Clock &systemClock() {
    static const PosixClock clock;
    return clock;
}

} // namespace platform
