// The printer's six status bytes as named flags, and the one function that
// lays them out on the wire by the layout the driver reads (kasix/protocol.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace emu {

using Status = std::array<uint8_t, 6>;

// Each flag with its byte.bit.
struct StatusBits {
    bool syntaxError = false;    // 0.0 a field of the command is malformed
    bool invalidCode = false;    // 0.1 the command code is unknown
    bool clockNotSet = false;    // 0.2 the clock was never set
    bool overflow = false;       // 1.0 an amount does not fit, or a text was cut
    bool illegal = false;        // 1.1 the command is not allowed now
    bool refundOpen = false;     // 1.3 a refund receipt is open
    bool paperOut = false;       // 2.0 receipt paper out
    bool paperNearEnd = false;   // 2.1 receipt paper near its end
    bool journalOut = false;     // 2.2 journal paper out
    bool receiptOpen = false;    // 2.3 a sale or refund receipt is open
    bool journalNearEnd = false; // 2.4 journal paper near its end
    bool fmWriteError = false;   // 4.0 writing the fiscal memory failed
    bool fmAlmostFull = false;   // 4.3 fewer than 40 closures left
    bool fmFull = false;         // 4.4 the fiscal memory is full
    bool operator==(const StatusBits &) const = default;
};

// Bit 7 of every byte set; 0.5 and 4.5 are the general flags of their groups
// (0.5: 0.0, 0.1, 1.0, 1.1 or no paper; 4.5: 4.0 or 4.4); byte 5 always says
// formatted, fiscalised, tax rates set and serial number set.
Status statusBytes(const StatusBits &bits);

} // namespace emu
