/**
 * @file
 * @brief The system clock, as the driver needs it: the seconds of the current local time.
 *
 * Behind an interface so that tests can inject a clock of their own.
 */
#pragma once

namespace platform {

/// @brief A clock as the driver reads it; tests derive their own.
class Clock {
public:
    /// @brief Destroys the clock.
    virtual ~Clock() = default;
    /// @brief The seconds of the current local time.
    /// @return 0 to 59 (60 during a leap second).
    virtual int localSeconds() const = 0;
};

/// @brief The operating system's clock.
/// @return the one clock of the process; lives for the whole process.
const Clock &systemClock();

} // namespace platform
