// The system clock, as the driver needs it: the seconds of the current local
// time. Behind an interface so that tests can inject a clock of their own.
#pragma once

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds of the current local time, 0 to 59 (60 during a leap second).
    virtual int localSeconds() const = 0;
};

// The operating system's clock. Lives for the whole process.
const Clock &systemClock();

} // namespace platform
