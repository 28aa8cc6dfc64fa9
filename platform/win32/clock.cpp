// The clock on Windows: GetLocalTime.
#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

class Win32Clock final : public Clock {
public:
    int localSeconds() const override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return now.wSecond;
    }
};

} // namespace

const Clock &systemClock() {
    static const Win32Clock clock;
    return clock;
}

} // namespace platform
