/**
 * @file
 * @brief kasix::Printer: the driver's typed native layer for C++ programs.
 *
 * The same printer, commands and serial library as the automation class
 * (kasix/Kasix.h), with exact decimals instead of 32-bit floats, tax groups
 * and payment ways as types, explicit settings instead of the process's
 * environment, every value checked against the printer's fields before
 * anything is sent, and the printer's answers decoded into typed values.
 *
 * Every operation returns a Result: an Outcome that means the same for every
 * caller (Outcome::Refused: the printer answered and did not carry the
 * command out; Outcome::NoAnswer: the exchange did not complete), the
 * command as sent (the operator password masked), the answer, the status
 * bytes, the serial library's code with its meaning, and the decoded value
 * when the printer carried the command out.
 */
#pragma once

#include "kasix/Kasix.h"
#include "kasix/decimal.h"
#include "kasix/protocol.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kasix {

namespace detail {
class Kanal;
} // namespace detail

/// @brief The printer's tax groups.
enum class TaxGroup : uint8_t {
    A = 0, ///< group А (byte 0xC0): rates of 15 % and more
    B = 1, ///< group Б (byte 0xC1): rates from 0.001 % to below 15 %
    V = 2, ///< group В (byte 0xC2): rates below 0.001 % (untaxed)
};

/**
 * @brief The tax group of a rate: below 0.001 % group В, from 15 % group А,
 * anything between group Б. The one place of this rule.
 * @param rate the rate in per cent (18 for 18 %).
 * @return the group.
 */
TaxGroup taxGroupForRate(Percent rate);
/**
 * @brief The tax group of a rate given as a 32-bit float (the automation
 * object's argument), by the same rule on the float's exact value.
 * @param rate the rate; not NaN.
 * @return the group.
 */
TaxGroup taxGroupForRate(float rate);
/// @brief The group's name as the printer prints it.
/// @param group the group.
/// @return "А", "Б" or "В" (UTF-8).
const char *taxGroupName(TaxGroup group);

/// @brief A sale or a refund receipt.
enum class ReceiptKind : uint8_t {
    Sale,   ///< opened with "0", closed with "8"
    Refund, ///< opened with "U", closed with "V"
};

/// @brief How a payment is made; the letter the printer takes.
enum class PaymentWay : char {
    Cash = 'P',    ///< cash: may exceed what is owed (the printer gives change)
    Card = 'N',    ///< card
    Cheque = 'C',  ///< cheque
    Voucher = 'D', ///< voucher
};

/// @brief The daily report: X prints, Z prints and closes the fiscal day.
enum class ReportKind : uint8_t {
    X, ///< "E2": no zeroing
    Z, ///< "E1": zeroing, a closure in the fiscal memory
};

/// @brief One article of a receipt.
struct SaleLine {
    /// @brief The description (UTF-8); it must fit the printer's two text
    /// lines after the printer's split at a blank (25 characters each, the
    /// first 19 when a quantity is printed) and hold no control character.
    std::string text;
    /// @brief More than 0, at most 99 999.999; a quantity of 1 is not printed.
    Quantity quantity = Quantity::fromUnits(1);
    /// @brief The unit price, 0 to 999 999 999.99; price times quantity must
    /// stay within the same bound.
    Money price;
    /// @brief The tax group.
    TaxGroup group = TaxGroup::A;
    /// @brief The domestic-product marker ("@" before the tax group).
    bool domestic = false;
};

/// @brief One payment of a receipt.
struct Payment {
    /// @brief How it is paid.
    PaymentWay way = PaymentWay::Cash;
    /// @brief The amount, more than 0 and at most 999 999 999.99; none: the
    /// rest of the receipt in cash (the printer's default payment).
    std::optional<Money> amount;
    /// @brief The first message line printed with the payment (UTF-8, at
    /// most 25 characters after leading blanks; no control characters).
    std::string message1;
    /// @brief The second message line, likewise; empty: none.
    std::string message2;
};

/// @brief A calendar day.
struct CivilDate {
    int year = 2000; ///< 2000 to 2099
    int month = 1;   ///< 1 to 12
    int day = 1;     ///< 1 to the month's last day
    /// @brief Compares two days.
    /// @return whether they are the same day.
    bool operator==(const CivilDate &) const = default;
};

/// @brief A day and a time of day.
struct DateTime {
    CivilDate date; ///< the day
    int hour = 0;   ///< 0 to 23
    int minute = 0; ///< 0 to 59
    int second = 0; ///< 0 to 59
    /// @brief Compares two times.
    /// @return whether they are the same time.
    bool operator==(const DateTime &) const = default;
};

/// @brief The serial library's settings of one port, given explicitly: the
/// environment of the process is not read.
struct PortSettings {
    /// @brief The device path, its stable name or tcp://HOST:PORT.
    std::string device;
    /// @brief Further settings by their names in the serial library's
    /// settings table (KORVAN_BAUD, KORVAN_ANSWER_TIMEOUT_MS, ...) to their
    /// values; a setting not named takes the library's default.
    std::map<std::string, std::string> values;
    /// @brief The settings block the serial library's InitCommWithSettings reads.
    /// @return "KORVAN_PORT=<device>\n" and one line per value.
    std::string block() const;
};

/// @brief The driver's settings for one Printer, read once when it is made.
struct DriverSettings {
    /// @brief The operator password of the receipt openings: four decimal digits.
    std::string operatorPassword = "5823";
    /// @brief The 8-bit code page of the printer's texts: 1250, 1251 or 1252.
    int codePage = 1251;
    /// @brief The support log's file; empty: no log.
    std::string logFile;
    /**
     * @brief The settings a host gets from its environment:
     * KASIX_OPERATOR_PASSWORD, KASIX_CODEPAGE and KASIX_LOG, as the
     * automation object reads them.
     * @return the settings.
     * @throws platform::Failure InvalidArgument for a password that is not
     *     four decimal digits or a code page that is not supported (the
     *     values are not repeated in the text).
     */
    static DriverSettings fromEnvironment();
};

/// @brief What one operation came to; the same for every caller.
enum class Outcome : uint8_t {
    Done,       ///< the printer carried the command out; the value is decoded
    Refused,    ///< the printer answered that it did not carry the command out
                ///< (its refusal "F"); the status bytes tell why
    Unexpected, ///< the printer answered, but not with the answer of the
                ///< command: whether it was carried out is not known
    NoAnswer,   ///< the exchange did not complete (time-out, line failure, ...):
                ///< whether the printer carried the command out is not known
    NotOpen,    ///< no port is open (serial tells why the last open failed): nothing was sent
    Invalid,    ///< a value the printer's fields cannot hold: nothing was sent
    NoLibrary,  ///< the serial library, or a function of it, is missing (also when that is
                ///< why no port is open): nothing was sent
};

/// @brief A name for an outcome.
/// @param o the outcome.
/// @return "done", "refused", "unexpected", "no-answer", "not-open", "invalid" or "no-library".
const char *outcomeName(Outcome o);

/// @brief One exchange with the printer, as the caller sees it.
struct Exchange {
    /// @brief What it came to.
    Outcome outcome = Outcome::NotOpen;
    /// @brief The command sent (UTF-8, the operator password masked as
    /// "****"); empty when nothing was built.
    std::string command;
    /// @brief The answer's data part (UTF-8, through the code page).
    std::string data;
    /// @brief The status bytes of the answer, when it carried six.
    std::optional<protocol::StatusBytes> status;
    /// @brief The serial library's code of the exchange, with its meaning.
    SerialCode serial;
    /// @brief With Outcome::Invalid: the field ("price", "quantity", "text",
    /// "amount", "message1", ...).
    std::string field;
    /// @brief With Outcome::Invalid: what is wrong with the field, in English.
    std::string problem;
};

/**
 * @brief An exchange and, when the printer carried the command out, its
 * decoded answer.
 * @tparam T the type of the decoded answer.
 */
template <typename T>
struct Result : Exchange {
    /// @brief The decoded answer; set exactly when outcome is Outcome::Done.
    std::optional<T> value;
    /// @brief Whether the printer carried the command out.
    /// @return outcome == Outcome::Done.
    bool ok() const { return outcome == Outcome::Done; }
};

/// @brief Nothing to decode: the printer's "P".
struct Nothing {};

/// @brief The answer to a receipt's opening and closing.
struct ReceiptNumbers {
    int64_t receipt = 0; ///< the receipt's number
    int64_t today = 0;   ///< receipts of the fiscal day so far (this one included)
};

/// @brief The answer to an article line.
struct LineRegistered {
    int64_t lines = 0; ///< the receipt's lines so far
    Money total;       ///< the receipt's running total
};

/// @brief The answer to a payment.
struct PaymentTaken {
    bool complete = false; ///< the receipt is paid in full
    Money due;             ///< while not complete: what is still owed
    Money change;          ///< once complete: the change given
};

/// @brief The answer to a cash entry or withdrawal.
struct CashMoved {
    Money drawer;       ///< cash in the drawer now
    Money cashInToday;  ///< cash entered during the fiscal day
    Money cashOutToday; ///< cash withdrawn during the fiscal day
};

/// @brief The answer to the X and Z reports.
struct DailyReport {
    int64_t closure = 0;         ///< the closure's number (for X the one a Z would make)
    Money total;                 ///< the day's sales
    std::array<Money, 3> groups; ///< the day's sales by tax group А, Б, В
};

/// @brief The day's running totals ("A").
struct DayTotals {
    Money total;                 ///< the day's sales
    std::array<Money, 3> groups; ///< the day's sales by tax group А, Б, В
    Money refunds;               ///< the day's refunds
    int64_t receipts = 0;        ///< receipts of the day
};

/// @brief A receipt the printer holds open, or none.
struct OpenReceipt {
    /// @brief Whether one is open, and which.
    enum class Mode : uint8_t {
        None,   ///< no receipt is open
        Sale,   ///< a sale receipt is open
        Refund, ///< a refund receipt is open
    };
    Mode mode = Mode::None; ///< whether one is open
    int64_t number = 0;     ///< the open receipt's number; with none open, the last one's
    int64_t lines = 0;      ///< its lines
    Money total;            ///< its total so far
    Money paid;             ///< what is paid of it so far
};

/// @brief The answer to the status request ("J").
struct PrinterStatus {
    protocol::StatusBytes bytes;        ///< the six status bytes
    std::optional<OpenReceipt> receipt; ///< the receipt the printer reports, when it does
};

/// @brief The answer to a fiscal-memory report.
struct MemoryReport {
    int64_t closures = 0; ///< the closures the report covered
};

/// @brief The fiscal memory's totals of a date range.
struct MemoryTotals {
    std::array<Money, 3> sales;   ///< sales by tax group А, Б, В
    std::array<Money, 3> refunds; ///< refunds by tax group А, Б, В
    int64_t receipts = 0;         ///< receipts in the range
    int64_t closures = 0;         ///< closures in the range
};

/// @brief The answer to the printer's diagnostic command ("G").
struct Diagnostic {
    std::string model;    ///< the printer's model and firmware
    std::string serial;   ///< its serial number
    int64_t closures = 0; ///< closures in the fiscal memory
    int64_t capacity = 0; ///< closures the fiscal memory holds
};

/// @brief A fiscal-memory report's range.
struct MemoryRange {
    bool byNumbers = false; ///< by closure numbers (else by dates)
    bool detailed = false;  ///< detailed (else short)
    CivilDate fromDate;     ///< by dates: the first day
    CivilDate toDate;       ///< by dates: the last day
    int fromNumber = 0;     ///< by numbers: the first closure, 0 to 9999
    int toNumber = 0;       ///< by numbers: the last closure, 0 to 9999
};

/// @brief What is wrong with a value, before anything is sent.
struct FieldProblem {
    std::string field;   ///< the field ("price", "text", ...)
    std::string problem; ///< what is wrong, in English
};

/**
 * @brief One fiscal printer on one port, for C++ programs.
 *
 * Not for use from two threads at once; one object per port. The port is
 * closed when the object goes.
 */
class Printer {
public:
    /**
     * @brief A printer with the driver's settings, the system clock and the
     * serial library found by the loader. Sends nothing.
     * @param settings the driver's settings (DriverSettings::fromEnvironment()
     *     for a host configured by its environment).
     * @param serial another serial library (tests); null for the system's.
     * @param clock another clock (tests); null for the system's.
     * @throws platform::Failure InvalidArgument for a password that is not
     *     four decimal digits or an unsupported code page.
     */
    explicit Printer(DriverSettings settings, platform::SerialLibrary *serial = nullptr,
                     const platform::Clock *clock = nullptr);
    /// @brief Closes the port when one is open.
    ~Printer();
    Printer(const Printer &) = delete;            ///< One object, one port.
    Printer &operator=(const Printer &) = delete; ///< One object, one port.

    /**
     * @brief Opens the port with explicit settings (the serial library's
     * InitCommWithSettings); an open port is closed first.
     * @param port the port's settings.
     * @return the library's code with its meaning: completed() when the port
     *     opened (code is the handle), else why not (KORVAN_E_NO_DEVICE,
     *     KORVAN_E_PORT_BUSY, KORVAN_E_NO_PERMISSION, KORVAN_E_BAD_SETTINGS,
     *     ..., kSerialLibraryNotFound, kSerialEntryPointNotFound).
     */
    SerialCode open(const PortSettings &port);
    /**
     * @brief Opens port N as the host's environment configures it
     * (KORVAN_PORT<N> and the other settings; InitComm).
     * @param port the port number, 1 to 255.
     * @return as open(const PortSettings &).
     */
    SerialCode open(uint8_t port);
    /// @brief Closes the port; nothing when none is open.
    void close();
    /// @brief Whether a port is open.
    /// @return true after a successful open() and before close().
    bool isOpen() const;

    /// @brief Checks an article line against the printer's fields.
    /// @param line the line.
    /// @return nothing when it fits; else the field and the problem.
    std::optional<FieldProblem> check(const SaleLine &line) const;
    /// @brief Checks a payment against the printer's fields.
    /// @param payment the payment.
    /// @return nothing when it fits; else the field and the problem.
    std::optional<FieldProblem> check(const Payment &payment) const;
    /**
     * @brief Checks a text for a field of the printer: every character in
     * the printer's code page, no control character, at most @p width
     * characters.
     * @param text the text (UTF-8).
     * @param width the field's width.
     * @return nothing when it fits; else the problem (field left empty).
     */
    std::optional<FieldProblem> checkText(const std::string &text, size_t width) const;

    /// @brief The status request ("J"): the status bytes and the open receipt.
    /// @return the decoded status.
    Result<PrinterStatus> status();
    /// @brief Opens a receipt ("0" or "U" with the operator password).
    /// @param kind sale or refund.
    /// @return the receipt's number.
    Result<ReceiptNumbers> openReceipt(ReceiptKind kind);
    /// @brief Registers an article line ("1").
    /// @param line the line; checked first.
    /// @return the lines so far and the running total.
    Result<LineRegistered> sell(const SaleLine &line);
    /// @brief Pays ("5"); checked first.
    /// @param payment the payment.
    /// @return still due, or the change once the receipt is paid.
    Result<PaymentTaken> pay(const Payment &payment);
    /// @brief Closes the receipt ("8" or "V").
    /// @param kind sale or refund.
    /// @return the receipt's number.
    Result<ReceiptNumbers> closeReceipt(ReceiptKind kind);
    /// @brief A cash entry (positive) or withdrawal (negative) ("F").
    /// @param amount the amount, at most 999 999 999.99 either way.
    /// @return the drawer and the day's cash movements.
    Result<CashMoved> cash(Money amount);
    /// @brief Sets a header line of the receipt ("+").
    /// @param line 1 to 6.
    /// @param text at most 36 characters after trimming blanks.
    /// @return Nothing.
    Result<Nothing> setHeaderLine(int line, const std::string &text);
    /// @brief The X or Z report ("E").
    /// @param kind X or Z.
    /// @return the closure's number and the day's totals.
    Result<DailyReport> dailyReport(ReportKind kind);
    /// @brief The day's running totals ("A"); prints nothing.
    /// @return the totals.
    Result<DayTotals> dayTotals();
    /// @brief Reads the printer's clock (">").
    /// @return its date and time.
    Result<DateTime> readClock();
    /// @brief Sets the printer's clock ("=").
    /// @param t the new date and time (seconds included).
    /// @return the printer's clock afterwards.
    Result<DateTime> setClock(const DateTime &t);
    /// @brief Prints a fiscal-memory report ("O", "^", "_" or "I").
    /// @param range the range and the kind.
    /// @return the closures covered.
    Result<MemoryReport> memoryReport(const MemoryRange &range);
    /// @brief The fiscal memory's totals of a date range ("s", three times).
    /// @param from the first day.
    /// @param to the last day.
    /// @return the totals; the exchange is the last one sent.
    Result<MemoryTotals> memoryTotals(const CivilDate &from, const CivilDate &to);
    /// @brief The printer's diagnostic ("G"); it prints a diagnostic slip.
    /// @return the model, the serial number and the fiscal memory's use.
    Result<Diagnostic> diagnostic();
    /**
     * @brief Sends any command text (UTF-8, the command code first) and
     * returns the answer undecoded. Outcome::Refused when the printer
     * answers with its refusal.
     * @param command the command; not empty, no control character but tab
     *     and line feed, at most the serial library's longest command.
     * @return the exchange.
     */
    Result<Nothing> raw(const std::string &command);

    /// @brief The status lines of status bytes, in the driver's words.
    /// @param bytes the bytes.
    /// @return one line per flag set that has a line ("2.0 Nema hartija"),
    ///     in table order, without trailing blanks.
    static std::vector<std::string> statusLines(const protocol::StatusBytes &bytes);

    /// @brief What the last call of the serial library came to.
    /// @return the function, its code, name and meaning.
    SerialCode lastSerialCode() const;
    /// @brief The last exchange an operation of this object attempted (the
    /// last of several for memoryTotals()): its outcome, answer and status
    /// bytes, which tell the printer's state without asking it again.
    /// @return the exchange; Outcome::NotOpen before the first.
    const Exchange &lastExchange() const { return last_; }

private:
    template <typename T>
    Result<T> send(const std::u16string &command);
    template <typename T>
    Result<T> exchange(const std::u16string &command);

    DriverSettings settings_;
    std::unique_ptr<detail::Kanal> kanal_;
    Exchange last_;
};

} // namespace kasix
