/**
 * @file
 * @brief What the printers of this family and the driver agree on: the
 * meaning of the six status bytes and the bounds of the command fields.
 *
 * One table for everyone who reads or sets status bytes: the driver's status
 * lines, its typed layer, the service, the tool and the emulator.
 * Header-only, so that the emulator shares the layout without linking the
 * driver.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kasix::protocol {

/// @brief One flag of the status bytes.
enum class Flag : uint8_t {
    SyntaxError,            ///< 0.0 a field of the command is malformed
    InvalidCommand,         ///< 0.1 the command code is unknown
    ClockNotSet,            ///< 0.2 the clock was never set
    MechanismFault,         ///< 0.4 the printing mechanism is faulty
    GeneralError,           ///< 0.5 one of the errors of bytes 0 to 2
    FieldOverflow,          ///< 1.0 a field overflowed (an amount, or a text was cut)
    CommandNotAllowed,      ///< 1.1 the command is not allowed in the current mode
    RamReset,               ///< 1.2 the working memory was reset
    RefundOpen,             ///< 1.3 a refund receipt is open
    RamCorrupt,             ///< 1.4 the working memory is corrupt
    CoverOpen,              ///< 1.5 the printer's cover is open
    PaperOut,               ///< 2.0 no receipt paper
    PaperNearEnd,           ///< 2.1 the receipt paper is near its end
    JournalPaperOut,        ///< 2.2 no journal paper
    ReceiptOpen,            ///< 2.3 a sale or refund receipt is open
    JournalPaperNearEnd,    ///< 2.4 the journal paper is near its end
    FiscalMemoryWriteError, ///< 4.0 writing the fiscal memory failed
    NoFiscalMemory,         ///< 4.2 no fiscal memory module
    FiscalMemoryNearlyFull, ///< 4.3 room for fewer than 40 closures
    FiscalMemoryFull,       ///< 4.4 the fiscal memory is full
    FiscalMemoryError,      ///< 4.5 one of 4.0 or 4.4
    FiscalMemoryReadOnly,   ///< 5.0 the fiscal memory is read-only
    FiscalMemoryFormatted,  ///< 5.2 the fiscal memory is formatted
    Fiscalised,             ///< 5.3 the printer is fiscalised
    TaxRatesSet,            ///< 5.4 at least one tax rate is set
    SerialNumberSet,        ///< 5.5 the serial number is programmed
};

/// @brief What a flag says about the printer.
enum class Kind : uint8_t {
    CommandError, ///< the last command was not carried out because of it
    Attention,    ///< the printer needs a person (paper, cover, memory)
    State,        ///< a state of the printer, not a fault
};

/// @brief One row of the table.
struct FlagRow {
    Flag flag;           ///< the flag
    uint8_t byte;        ///< its status byte, 0 to 5
    uint8_t bit;         ///< its bit, 0 (value 1) to 7
    Kind kind;           ///< what it says
    const char *key;     ///< its name in machine-readable answers ("paper_out")
    const char *line;    ///< the driver's status line ("2.0 Nema hartija"), or null
    const char *meaning; ///< what it means, in English
};

/// @brief Every flag, by byte and then by bit; the order of the driver's
/// status lines. Bit 7 of every byte is always set; byte 3 holds no flag.
inline constexpr FlagRow kFlags[] = {
    {Flag::SyntaxError, 0, 0, Kind::CommandError, "syntax_error", "0.0 Sintaksna greska ",
     "a field of the command is malformed"},
    {Flag::InvalidCommand, 0, 1, Kind::CommandError, "invalid_command",
     "0.1 Nevaliden kod na naredba", "the command code is unknown"},
    {Flag::ClockNotSet, 0, 2, Kind::Attention, "clock_not_set", "0.2 Casovnikot ne e podesen",
     "the printer's clock was never set"},
    {Flag::MechanismFault, 0, 4, Kind::Attention, "printing_mechanism_fault",
     "0.4 Neispraven mehanizam na pecatenje", "the printing mechanism is faulty"},
    {Flag::GeneralError, 0, 5, Kind::State, "general_error", nullptr,
     "one of the errors of the last command or no paper"},
    {Flag::FieldOverflow, 1, 0, Kind::State, "field_overflow", "1.0 Prepolnuvanje na polinja",
     "a field overflowed: an amount did not fit, or a text was cut to the paper's width"},
    {Flag::CommandNotAllowed, 1, 1, Kind::CommandError, "command_not_allowed",
     "1.1 Nedozv.naredba vo tekoven rezim", "the command is not allowed in the current mode"},
    {Flag::RamReset, 1, 2, Kind::Attention, "ram_reset", "1.2 RAMOT e resetiran",
     "the printer's working memory was reset"},
    {Flag::RefundOpen, 1, 3, Kind::State, "refund_receipt_open", "1.3 Otvorena storno smetka",
     "a refund receipt is open"},
    {Flag::RamCorrupt, 1, 4, Kind::Attention, "ram_corrupt", "1.4 Narusuvanje na RAM",
     "the printer's working memory is corrupt"},
    {Flag::CoverOpen, 1, 5, Kind::Attention, "cover_open", "1.5 Kapakot na printerot e otvoren",
     "the printer's cover is open"},
    {Flag::PaperOut, 2, 0, Kind::Attention, "paper_out", "2.0 Nema hartija",
     "the receipt paper is out"},
    {Flag::PaperNearEnd, 2, 1, Kind::Attention, "paper_near_end", "2.1 Hartijata e pri kraj",
     "the receipt paper is near its end"},
    {Flag::JournalPaperOut, 2, 2, Kind::Attention, "journal_paper_out",
     "2.2 Nema hartija za kontr.lenta", "the journal paper is out"},
    {Flag::ReceiptOpen, 2, 3, Kind::State, "receipt_open", "2.3 Otvorena fisk.ili storno smetka",
     "a sale or refund receipt is open"},
    {Flag::JournalPaperNearEnd, 2, 4, Kind::Attention, "journal_paper_near_end",
     "2.4 Kontrolnata lenta e pri kraj", "the journal paper is near its end"},
    {Flag::FiscalMemoryWriteError, 4, 0, Kind::Attention, "fiscal_memory_write_error",
     "4.0 Greska pri zapis vo fisk.memorija", "writing the fiscal memory failed"},
    {Flag::NoFiscalMemory, 4, 2, Kind::Attention, "no_fiscal_memory",
     "4.2 Ako nema modul na fisk.memorija", "the fiscal memory module is missing"},
    {Flag::FiscalMemoryNearlyFull, 4, 3, Kind::Attention, "fiscal_memory_nearly_full",
     "4.3 Mesto za pomalku od 40 fisk.zapisi",
     "the fiscal memory has room for fewer than 40 closures"},
    {Flag::FiscalMemoryFull, 4, 4, Kind::Attention, "fiscal_memory_full",
     "4.4 Fiskalnata memorija e polna", "the fiscal memory is full"},
    {Flag::FiscalMemoryError, 4, 5, Kind::State, "fiscal_memory_error", nullptr,
     "writing the fiscal memory failed or it is full"},
    {Flag::FiscalMemoryReadOnly, 5, 0, Kind::Attention, "fiscal_memory_read_only",
     "5.0 Fisk.memorija e READONLY", "the fiscal memory is read-only"},
    // The line's label says 5.2, and bit 2 (value 4) raises it.
    {Flag::FiscalMemoryFormatted, 5, 2, Kind::State, "fiscal_memory_formatted",
     "5.2 Fisk.memorija e formatirana", "the fiscal memory is formatted"},
    {Flag::Fiscalised, 5, 3, Kind::State, "fiscalised", "5.3 Printerot e fiskaliziran",
     "the printer is fiscalised"},
    {Flag::TaxRatesSet, 5, 4, Kind::State, "tax_rates_set", "5.4 Zadadena e barem edna dan.stapka",
     "at least one tax rate is set"},
    {Flag::SerialNumberSet, 5, 5, Kind::State, "serial_number_set",
     "5.5 Seriskiot broj e programiran", "the serial number is programmed"},
};

/// @brief The row of a flag.
/// @param flag the flag.
/// @return its row of kFlags.
constexpr const FlagRow &row(Flag flag) {
    for (const FlagRow &r : kFlags) {
        if (r.flag == flag) {
            return r;
        }
    }
    return kFlags[0]; // every flag has its row
}

/// @brief The six status bytes of an answer.
struct StatusBytes {
    /// @brief Byte 0 first.
    std::array<uint8_t, 6> bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

    /// @brief Whether a flag is set.
    /// @param flag the flag.
    /// @return true when its bit is set.
    constexpr bool has(Flag flag) const {
        const FlagRow &r = row(flag);
        return (bytes[r.byte] & (1u << r.bit)) != 0;
    }
    /// @brief Sets or clears a flag.
    /// @param flag the flag.
    /// @param on whether it is set.
    constexpr void set(Flag flag, bool on = true) {
        const FlagRow &r = row(flag);
        if (on) {
            bytes[r.byte] = static_cast<uint8_t>(bytes[r.byte] | (1u << r.bit));
        } else {
            bytes[r.byte] = static_cast<uint8_t>(bytes[r.byte] & ~(1u << r.bit));
        }
    }
    /// @brief Compares the bytes.
    /// @return whether all six are the same.
    constexpr bool operator==(const StatusBytes &) const = default;
};

/// @brief The largest amount any money field holds (price, payment, cash,
/// line amount, receipt total): 999 999 999.99, in hundredths.
inline constexpr int64_t kMaxAmountMinor = 99'999'999'999;
/// @brief The largest quantity of an article line: 99 999.999, in thousandths.
inline constexpr int64_t kMaxQuantityMinor = 99'999'999;
/// @brief The width of an article line's first text without a quantity, and
/// of its second text.
inline constexpr size_t kLineTextWidth = 25;
/// @brief The width of an article line's first text when a quantity is printed.
inline constexpr size_t kLineTextWidthWithQuantity = 19;
/// @brief The width of a payment's message lines.
inline constexpr size_t kMessageWidth = 25;
/// @brief The characters a line of the paper holds (header lines, texts).
inline constexpr size_t kPaperWidth = 36;
/// @brief The header lines the printer keeps (1 to 6).
inline constexpr int kHeaderLines = 6;
/// @brief The largest closure number of a fiscal-memory report by numbers.
inline constexpr int kMaxClosureNumber = 9999;
/// @brief The printer's answer to a command it refuses.
inline constexpr std::string_view kRefusal = "F";
/// @brief The tax-group bytes: groups А, Б and В (0xC0 to 0xC2 in code page 1251).
inline constexpr uint8_t kFirstTaxGroupByte = 0xC0;

} // namespace kasix::protocol
