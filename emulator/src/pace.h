// --pace: the timing of a serial line at a given speed, 10 bits a byte (start,
// 8 data, stop), each direction on its own. Pure: times come in and go out in
// nanoseconds of a monotonic clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace emu {

class Pace {
public:
    explicit Pace(int baud = 0) : byteNs_(baud > 0 ? 10'000'000'000LL / baud : 0) {}

    bool on() const { return byteNs_ > 0; }
    int64_t byteNs() const { return byteNs_; }

    // `n` bytes read at `nowNs` (the host wrote them at once): when the last
    // of them has crossed the line, after whatever was still crossing.
    int64_t arrival(size_t n, int64_t nowNs) {
        in_ = std::max(in_, nowNs) + static_cast<int64_t>(n) * byteNs_;
        return in_;
    }
    // One byte to send at `nowNs`: when it has crossed the line, after the
    // bytes sent before it; the emulator hands it over then.
    int64_t departure(int64_t nowNs) {
        out_ = std::max(out_, nowNs) + byteNs_;
        return out_;
    }

private:
    int64_t byteNs_;
    int64_t in_ = 0;
    int64_t out_ = 0;
};

} // namespace emu
