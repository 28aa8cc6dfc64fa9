/*
 * Translates the emulator's named flags into the six status bytes by setting the driver's own
 * protocol flags, so both ends share one bit layout. Nothing is kept between calls.
 */
#include "status_bits.h"

#include "kasix/protocol.h"

namespace emu {

Status statusBytes(const StatusBits &b) {
    using kasix::protocol::Flag;
    kasix::protocol::StatusBytes s; // bit 7 of every byte set
    s.set(Flag::SyntaxError, b.syntaxError);
    s.set(Flag::InvalidCommand, b.invalidCode);
    s.set(Flag::ClockNotSet, b.clockNotSet);
    // A summary bit, derived here so that it cannot disagree with its causes. Paper near its end
    // and journal paper conditions do not raise it.
    s.set(Flag::GeneralError,
          b.syntaxError || b.invalidCode || b.illegal || b.overflow || b.paperOut);
    s.set(Flag::FieldOverflow, b.overflow);
    s.set(Flag::CommandNotAllowed, b.illegal);
    s.set(Flag::RefundOpen, b.refundOpen);
    s.set(Flag::PaperOut, b.paperOut);
    s.set(Flag::PaperNearEnd, b.paperNearEnd);
    s.set(Flag::JournalPaperOut, b.journalOut);
    s.set(Flag::ReceiptOpen, b.receiptOpen);
    s.set(Flag::JournalPaperNearEnd, b.journalNearEnd);
    s.set(Flag::FiscalMemoryWriteError, b.fmWriteError);
    s.set(Flag::FiscalMemoryNearlyFull, b.fmAlmostFull);
    s.set(Flag::FiscalMemoryFull, b.fmFull);
    // The same kind of summary for the fiscal memory; nearly full alone is only a warning and
    // leaves it clear.
    s.set(Flag::FiscalMemoryError, b.fmWriteError || b.fmFull);
    // This printer is formatted, fiscalised, has its tax rates and its serial number.
    for (Flag f : {Flag::FiscalMemoryFormatted, Flag::Fiscalised, Flag::TaxRatesSet,
                   Flag::SerialNumberSet}) {
        s.set(f);
    }
    return s.bytes;
}

} // namespace emu
