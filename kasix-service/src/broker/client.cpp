/*
 * Computes the pause before the next dial; the cap applies before the random cut, so from 500 ms
 * with a 30000 ms cap, six failed tries give 24000 to 30000 ms.
 */
#include "broker/client.h"

#include <algorithm>
#include <cmath>

namespace service::broker {

std::chrono::milliseconds reconnectDelay(int failedTries, std::chrono::milliseconds min,
                                         std::chrono::milliseconds max, double random) {
    double d = static_cast<double>(min.count());
    for (int i = 0; i < failedTries && d < static_cast<double>(max.count()); ++i) {
        d *= 2;
    }
    d = std::min(d, static_cast<double>(max.count()));
    d *= 1.0 - 0.2 * std::clamp(random, 0.0, 1.0);
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(d)));
}

} // namespace service::broker
