#include "status_bits.h"

namespace emu {

Status statusBytes(const StatusBits &b) {
    Status s;
    s.fill(0x80);
    auto set = [&s](bool on, std::size_t byte, uint8_t mask) {
        if (on) {
            s[byte] |= mask;
        }
    };
    set(b.syntaxError, 0, 0x01);
    set(b.invalidCode, 0, 0x02);
    set(b.clockNotSet, 0, 0x04);
    set(b.syntaxError || b.invalidCode || b.illegal || b.overflow || b.paperOut, 0, 0x20);
    set(b.overflow, 1, 0x01);
    set(b.illegal, 1, 0x02);
    set(b.refundOpen, 1, 0x08);
    set(b.paperOut, 2, 0x01);
    set(b.paperNearEnd, 2, 0x02);
    set(b.journalOut, 2, 0x04);
    set(b.receiptOpen, 2, 0x08);
    set(b.journalNearEnd, 2, 0x10);
    set(b.fmWriteError, 4, 0x01);
    set(b.fmAlmostFull, 4, 0x08);
    set(b.fmFull, 4, 0x10);
    set(b.fmWriteError || b.fmFull, 4, 0x20);
    s[5] |= 0x04 | 0x08 | 0x10 | 0x20;
    return s;
}

} // namespace emu
