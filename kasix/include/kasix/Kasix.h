/**
 * @file
 * @brief Kasix: driver for fiscal cash-register printers on a serial port.
 *
 * One object per host connection. Every method that talks to the printer builds
 * one command text, numbers it with the next packet sequence number and hands
 * it to the serial library (loaded by name at its first use), then returns the
 * answer's data part in Rezultat and its status part in IzlezenStatus.
 *
 * Texts are UTF-16. Parameters the host passes by reference are references;
 * those that are only read are const references and are never written.
 * Run-time failures are thrown as platform::Failure; the object stays usable:
 *   FailureCode::InvalidArgument  a number that is NaN (an amount, quantity,
 *     price or tax rate), a text with a code-0 character in a command, a
 *     negative width, an empty text to translate, an operator password
 *     setting that is not four decimal digits;
 *   FailureCode::Overflow  an infinite number, a value outside the range of
 *     its field (a date or time part, a status byte or bit number), a text
 *     longer than 32767 characters;
 *   FailureCode::LibraryNotFound / EntryPointNotFound  only with
 *     LoaderFailures::Thrown (below).
 * Each Failure's description says what was wrong, in English. Besides these,
 * std::bad_alloc when memory runs out, and whatever a SerialLibrary given to
 * the constructor throws besides the loader's failures passes through; the
 * system's serial library throws nothing else.
 *
 * A serial library that cannot be loaded, or that lacks a function, is not
 * thrown (unless the object was made with LoaderFailures::Thrown, as the
 * automation object is): the call reports it as the library would report a
 * failure of its own, with one of the two codes below in the place of the
 * library's value:
 *   InicirajPort returns the code (and keeps it as the port handle, so no
 *     command is sent until a later InicirajPort succeeds);
 *   ZatvoriPort returns the code;
 *   a command fails as a failed exchange does (false, or the method's
 *     communication-failure text; the answer texts "Neuspeshno ..." / "GRESKA").
 * lastSerialCode() then tells which, with its meaning. The loader tries again
 * at each call, so a library put in place later is found.
 *
 * Support log: the setting `KASIX_LOG=<file>` makes the object write one line
 * per call of its methods and one per call of the serial library (command
 * sent, answer, status bytes and their status lines, the library's code and
 * its meaning, time taken) into that file, the operator password masked; see
 * docs/settings.md for KASIX_LOG_MAX_BYTES and the rotation. Read when
 * the object is made and again at each InicirajPort.
 *
 * Conventions of every method below: the answer pair (@p Rezultat, @p IzlezenStatus)
 * is always overwritten by an exchange that is attempted: with the answer's data
 * part and status part (each at most 255 characters) when the exchange completed,
 * with "Neuspeshno prakjanje/primanje na podatoci" / "GRESKA" when the serial
 * library reported a failure, and with 256 characters of code 0 when no port is
 * open (a port handle of 0 or less; nothing is sent then). A Boolean result of
 * true means only that the exchange completed: whether the printer accepted the
 * command is told by the answer texts, which the driver does not read. Every
 * command sent takes one packet sequence number (32 to 126, cycling).
 * Texts go to the printer through the 8-bit code page of the setting
 * KASIX_CODEPAGE (1251 unless set; on Windows the system's ANSI code page).
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Clock;
class SerialLibrary;
} // namespace platform
namespace supportlog {
class Log;
class Line;
} // namespace supportlog

namespace codepage {
class CodePage;
} // namespace codepage

namespace kasix {

namespace detail {
class Kanal;
} // namespace detail

/// @brief A text of the driver's interface: UTF-16 code units, as the automation host passes them.
using Text = std::u16string;

/// @brief The code the loader gives in the place of the serial library's value
/// when the library cannot be loaded. Lies outside every range the library uses.
inline constexpr int32_t kSerialLibraryNotFound = -100;
/// @brief The code the loader gives in the place of the serial library's value
/// when the library lacks the function called. Lies outside every range the
/// library uses.
inline constexpr int32_t kSerialEntryPointNotFound = -101;

/// @brief What the last call of the serial library (InitComm, WriteCommand or
/// CloseComm) came to; see Kasix::lastSerialCode().
struct SerialCode {
    /// @brief "InitComm", "WriteCommand" or "CloseComm"; empty before the first call.
    std::string function;
    /// @brief The value the function returned (from InitComm a handle when
    /// positive, else a negative KORVAN_E_* code of korvan/korvan.h), or
    /// kSerialLibraryNotFound / kSerialEntryPointNotFound.
    int32_t code = 0;
    /// @brief The code's name ("KORVAN_E_TIMEOUT", "KORVAN_OK", ...).
    std::string name;
    /// @brief What the code means, in English: "time-out: no answer from the
    /// printer, ...", "serial library not found: ...".
    std::string meaning;
    /// @brief Whether the call completed.
    /// @return true when #code is 0 or more (a completed exchange or a handle).
    bool completed() const { return code >= 0; }
};

/**
 * @brief One connection of the host to a fiscal printer: the native API of the
 * automation class KasixProj.Kasix.
 *
 * The object holds three fields: the last packet sequence number handed out,
 * the port number last given to InicirajPort() and the port handle the serial
 * library returned for it. No method resets them; nothing is persisted, and
 * releasing the object does not close its port. An object is used from one
 * thread at a time; it takes no locks.
 *
 * The usual order for one receipt: PocniSmetka() (or PocniStornoSmetka() for a
 * refund), one PecatiRed() or PecatiRedMK() per article, PlakanjeNaSmetka() or
 * PlakanjeNaSmetkaSoNacin(), then ZatvaranjeNaSmetka() (or
 * ZatvaranjeNaStornoSmetka()). The driver keeps no record of an open receipt
 * and sends every command when asked; a command out of order is the printer's
 * to refuse, in the answer pair.
 */
class Kasix {
public:
    /// @brief How a serial library or function that cannot be found is reported.
    enum class LoaderFailures {
        AsCodes, ///< As a failed call of the library: kSerialLibraryNotFound or
                 ///< kSerialEntryPointNotFound in the place of its value.
        Thrown,  ///< As platform::Failure with FailureCode::LibraryNotFound or
                 ///< FailureCode::EntryPointNotFound.
    };

    /// @brief Uses the system clock and the serial library found by the loader;
    /// the loader's failures are reported as codes. Sends nothing.
    Kasix();
    /**
     * @brief Uses another clock and/or serial library, for tests.
     * @param clock the clock whose seconds start the packet numbers; null for
     *     the system clock. Not owned; must outlive the object.
     * @param serial the serial library to call; null for the system's, loaded
     *     by name. Not owned; must outlive the object.
     * @param loaderFailures how a library or function that cannot be found is
     *     reported.
     */
    Kasix(const platform::Clock *clock, platform::SerialLibrary *serial,
          LoaderFailures loaderFailures = LoaderFailures::AsCodes);
    /// @brief Releases the object; an open port stays open (close it with ZatvoriPort()).
    ~Kasix();

    Kasix(const Kasix &) = delete;            ///< Not copyable: one object, one connection.
    Kasix &operator=(const Kasix &) = delete; ///< Not copyable: one object, one connection.

    /**
     * @brief Records a cash entry (command "F" with the amount).
     * @param IznosPari the amount, written with two decimals and a point
     *     ("F1500.00"); its sign is sent as it is, with no range check.
     * @param Rezultat receives the answer's data part (see the file's conventions).
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure InvalidArgument for a NaN amount, Overflow for an infinite one.
     */
    bool VnesPari(float IznosPari, Text &Rezultat, Text &IzlezenStatus);
    /// @brief The driver's version text; talks to no printer.
    /// @return "8208/140508".
    Text VerzijaKasix();
    /**
     * @brief Registers one article on the open sale or refund receipt (command "1").
     *
     * The description is trimmed and split at a blank into at most two printed
     * lines: the first of at most 25 characters, or 19 when a quantity is
     * printed, the second of at most 25; what does not fit is not sent.
     * @param Opis the article's description.
     * @param Kolic the quantity; its sign is not sent, and a quantity less than
     *     0.0001 away from 1 (or -1) prints none; otherwise it is sent with
     *     three decimals.
     * @param Cena the unit price, sent with two decimals after "+", a negative
     *     one with its minus sign.
     * @param ProcDanok the tax percentage (18 for 18 %): below 0.001 tax group
     *     0xC2, from 0.001 to below 15 group 0xC1, 15 or more group 0xC0.
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure InvalidArgument for a NaN number, Overflow for
     *     an infinite one or a description longer than 32767 characters.
     */
    bool PecatiRed(const Text &Opis, float Kolic, float Cena, float ProcDanok, Text &Rezultat,
                   Text &IzlezenStatus);
    /**
     * @brief As PecatiRed(), with the marker "@" in front of the tax group.
     * @param Opis the article's description.
     * @param Kolic the quantity (as PecatiRed()).
     * @param Cena the unit price.
     * @param ProcDanok the tax percentage.
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure as PecatiRed().
     */
    bool PecatiRedMK(const Text &Opis, float Kolic, float Cena, float ProcDanok, Text &Rezultat,
                     Text &IzlezenStatus);
    /**
     * @brief Opens a sale receipt (command "0" with "1,<operator password>,1").
     *
     * The operator password is the setting KASIX_OPERATOR_PASSWORD ("5823"
     * when unset or empty), read at each call.
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure InvalidArgument, with nothing sent, when the
     *     setting is not four decimal digits.
     */
    bool PocniSmetka(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Opens a refund (storno) receipt: as PocniSmetka() with command "U".
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure as PocniSmetka().
     */
    bool PocniStornoSmetka(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Pays the open receipt with the printer's default payment (command "5").
     * @param Poraka1 first message line: leading blanks removed, cut to 25 characters.
     * @param Poraka2 second message line, likewise; when empty no second line is sent.
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     */
    bool PlakanjeNaSmetka(const Text &Poraka1, const Text &Poraka2, Text &Rezultat,
                          Text &IzlezenStatus);
    /**
     * @brief Pays the open receipt with a payment method and an amount (command "5").
     * @param Poraka1 first message line: leading blanks removed, cut to 25 characters.
     * @param Poraka2 second message line, likewise; when empty no second line is sent.
     * @param Nacin the payment method, in the form the printer expects; sent as given.
     * @param Iznos the amount paid, sent with two decimals after "+".
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure InvalidArgument for a NaN amount, Overflow for an infinite one.
     */
    bool PlakanjeNaSmetkaSoNacin(const Text &Poraka1, const Text &Poraka2, const Text &Nacin,
                                 const float &Iznos, Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Closes the open sale receipt (command "8").
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     */
    bool ZatvaranjeNaSmetka(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Closes the open refund receipt (command "V").
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     */
    bool ZatvaranjeNaStornoSmetka(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Prints the daily report without zeroing the day's totals (X report, command "E2").
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     */
    bool PecatiBezNuliranje(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Prints the daily report and zeroes the day's totals (Z report, command "E1").
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     */
    bool PecatiSoNuliranje(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Asks the printer for its six status bytes (command "J") and
     * translates them with DijagnostikaPrevedi().
     * @param Rezultat receives the answer's data part (the status bytes).
     * @param IzlezenStatus receives the answer's status part.
     * @return the status lines, or "GRESKA VO KOMUNIKACIJA SO PRINTEROT" when
     *     the exchange failed.
     * @throws platform::Failure as DijagnostikaPrevedi() for an answer shorter
     *     than six characters.
     */
    Text DijagnostikaEkran(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Translates six status bytes into readable lines; talks to no printer.
     * @param Rezultat a text whose first six characters are the status bytes,
     *     byte 0 first (their codes in the driver's code page); further
     *     characters are ignored.
     * @return one line per set flag, byte 0 to byte 5 and lowest bit first,
     *     each followed by carriage return and line feed; empty when no flag is
     *     set.
     * @throws platform::Failure InvalidArgument for a text shorter than six
     *     characters, Overflow for a character outside the code page's 0 to 255.
     */
    Text DijagnostikaPrevedi(const Text &Rezultat);
    /**
     * @brief Sends the printer's diagnostic command ("G"); the printer prints
     * its diagnostic report.
     * @param Rezultat receives the answer's data part, untranslated.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     */
    bool DijagnostikaPrinter(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Opens the printer's port through the serial library's InitComm.
     *
     * Keeps the port number, then the value returned as the port handle;
     * commands are sent only while that handle is greater than 0. A second
     * call opens again and replaces the handle. Reads KASIX_LOG again.
     * @param PortNum the port, 1 to 255: the device of the setting
     *     `KORVAN_PORT<N>`, else the N-th serial port; 0 names no device.
     * @return InitComm's value unchanged: a handle greater than 0, or a
     *     negative KORVAN_E_* code; kSerialLibraryNotFound /
     *     kSerialEntryPointNotFound when the library or function is missing
     *     (LoaderFailures::AsCodes).
     * @throws platform::Failure LibraryNotFound / EntryPointNotFound with
     *     LoaderFailures::Thrown.
     */
    int32_t InicirajPort(uint8_t PortNum);
    /**
     * @brief Closes the port through the serial library's CloseComm; the
     * object's fields stay as they are.
     * @return -1 without calling the library when the port last given to
     *     InicirajPort() is 0 (or none was given); else CloseComm's value for
     *     the kept handle, unchanged (0, or KORVAN_E_BAD_HANDLE for a handle
     *     already closed or never opened), or the loader's code as
     *     InicirajPort(). A second call closes again.
     * @throws platform::Failure as InicirajPort().
     */
    int16_t ZatvoriPort();
    /**
     * @brief Reads the printer's date and time (command ">").
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return a copy of the printer's answer, unread, or "GRESKA VO
     *     KOMUNIKACIJA SO PRINTEROT" when the exchange failed.
     */
    Text Procitaj_DatumCas(Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Sets the printer's date and time (command "=" with date, blank, time).
     *
     * Sends nothing and returns false, leaving the answer pair untouched, when a
     * check fails: the date must be dd-MM-yy (dashes at positions 3 and 6, at
     * most 8 characters, a real calendar day); the time must have ":" at
     * position 3, an hour 0 to 23 and minutes 0 to 59. Both texts are sent
     * exactly as given.
     * @param ddMMyy the date, for example "05-03-09".
     * @param Vreme the time, "HH:MM" (further characters such as ":SS" are sent unchecked).
     * @param Rezultat receives the answer's data part when the command is sent.
     * @param IzlezenStatus receives the answer's status part when the command is sent.
     * @return false when a check failed, else true when the exchange completed.
     * @throws platform::Failure Overflow for a date or time part outside the
     *     range of its field.
     */
    bool Namesti_DatumCas(const Text &ddMMyy, const Text &Vreme, Text &Rezultat,
                          Text &IzlezenStatus);
    /**
     * @brief Reads the fiscal memory's totals of a date range, printing nothing
     * (three commands "s" with selectors 4, 11 and 14).
     *
     * Each out-parameter is written only after the exchange that delivers it
     * completed; values delivered before a failing exchange stay written. A
     * field missing from the answer, or not a number, gives 0.
     * @param ddMMyy_Od first day, ddMMyy without separators (at most 6 characters).
     * @param ddMMyy_Do last day, likewise; the order of the two is not checked.
     * @param VkProdA receives the sales total of tax group A.
     * @param VkProdB receives the sales total of tax group B.
     * @param VkStornoA receives the refund total of tax group A.
     * @param VkStornoB receives the refund total of tax group B.
     * @param VkSmetki receives the number of receipts.
     * @param Rezultat receives each answer's data part in turn.
     * @param IzlezenStatus receives each answer's status part in turn.
     * @return the empty text when all three exchanges completed; "Pogresen
     *     format na datum", with nothing sent or written, when a date text is
     *     longer than 6 characters; "GRESKA VO KOMUNIKACIJA SO PRINTEROT" when
     *     an exchange failed (the later ones are not sent).
     */
    Text FinIzvEkran(const Text &ddMMyy_Od, const Text &ddMMyy_Do, float &VkProdA, float &VkProdB,
                     float &VkStornoA, float &VkStornoB, float &VkSmetki, Text &Rezultat,
                     Text &IzlezenStatus);
    /**
     * @brief Prints the short fiscal-memory report of a date range (command "O").
     * @param ddMMyy_Od first day, ddMMyy (at most 6 characters; only the length is checked).
     * @param ddMMyy_Do last day, likewise.
     * @param Rezultat receives the answer's data part when the command is sent.
     * @param IzlezenStatus receives the answer's status part when the command is sent.
     * @return false, with nothing sent, when a date text is longer than 6
     *     characters; else true when the exchange completed.
     */
    bool FinIzvPrnSkraten(const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                          Text &IzlezenStatus);
    /**
     * @brief Prints the detailed fiscal-memory report of a date range (command "^").
     * @param ddMMyy_Od first day, ddMMyy (at most 6 characters; only the length is checked).
     * @param ddMMyy_Do last day, likewise.
     * @param Rezultat receives the answer's data part when the command is sent.
     * @param IzlezenStatus receives the answer's status part when the command is sent.
     * @return false, with nothing sent, when a date text is longer than 6
     *     characters; else true when the exchange completed.
     */
    bool FinIzvPrnDetalen(const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                          Text &IzlezenStatus);
    /**
     * @brief Prints the short fiscal-memory report of a range of numbers (command "_").
     * @param Broj_Od first number, 0 to 9999, sent as four digits.
     * @param Broj_Do last number, likewise; the order of the two is not checked.
     * @param Rezultat receives the answer's data part when the command is sent.
     * @param IzlezenStatus receives the answer's status part when the command is sent.
     * @return false, with nothing sent, when a number lies outside 0 to 9999;
     *     else true when the exchange completed.
     */
    bool FinIzvPrnSkrSm(const int32_t &Broj_Od, const int32_t &Broj_Do, Text &Rezultat,
                        Text &IzlezenStatus);
    /**
     * @brief Prints the detailed fiscal-memory report of a range of numbers (command "I").
     * @param Broj_Od first number, 0 to 9999, sent as four digits.
     * @param Broj_Do last number, likewise; the order of the two is not checked.
     * @param Rezultat receives the answer's data part when the command is sent.
     * @param IzlezenStatus receives the answer's status part when the command is sent.
     * @return false, with nothing sent, when a number lies outside 0 to 9999;
     *     else true when the exchange completed.
     */
    bool FinIzvPrnDetSm(const int32_t &Broj_Od, const int32_t &Broj_Do, Text &Rezultat,
                        Text &IzlezenStatus);
    /**
     * @brief Sets one of the six header lines of the receipt (command "+").
     * @param Naslov the line's text; blanks trimmed from both ends, no length limit.
     * @param Redica the line, 1 to 6 (sent as the digit "0" to "5").
     * @param Rezultat receives the answer's data part when the command is sent.
     * @param IzlezenStatus receives the answer's status part when the command is sent.
     * @return false, with nothing sent and no sequence number taken, when
     *     @p Redica lies outside 1 to 6; else true when the exchange completed.
     */
    bool PostNaslovSka(const Text &Naslov, const int16_t &Redica, Text &Rezultat,
                       Text &IzlezenStatus);
    /**
     * @brief Writes a whole number with leading zeros; talks to no printer.
     * @param iW the number.
     * @param wdolz the width: zeros are put in front until the text has this
     *     many characters; never cut ("0007" for 7 and 4, "12345" for 12345 and
     *     4, "00-5" for -5 and 4).
     * @return the decimal text of @p iW, zero-filled.
     */
    Text LNStr(const int32_t &iW, const int16_t &wdolz);
    /**
     * @brief Sends any command and throws the answer away.
     * @param Komanda the command text: the command code, then its data.
     * @return true when the exchange completed; false for an empty command or
     *     a failed exchange.
     * @throws platform::Failure InvalidArgument for a code-0 character in
     *     @p Komanda, Overflow for one longer than 32767 characters.
     */
    bool PratiSirovaKomanda(const Text &Komanda);
    /**
     * @brief Sends any command and returns both answer texts.
     * @param Komanda the command text: the command code, then its data. An
     *     empty one is refused with "Parametarot vlez e cmd+data, ..." in
     *     @p Rezultat and "GRESNA vrednost za parametarot vlez" in @p IzlezenStatus.
     * @param Rezultat receives the answer's data part.
     * @param IzlezenStatus receives the answer's status part.
     * @return true when the exchange completed.
     * @throws platform::Failure as PratiSirovaKomanda().
     */
    bool PratiKomandaSoRezultatFlex(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus);
    /**
     * @brief Reads the day's running totals, printing nothing (command "A").
     *
     * The three totals are written only when the exchange completed; a field
     * missing from the answer, or not a number, gives 0.
     * @param VkProd receives the day's sales total.
     * @param VkProdA receives the day's sales total of tax group A.
     * @param VkProdB receives the day's sales total of tax group B.
     * @param Rezultat emptied, then receives the answer's data part.
     * @param IzlezenStatus emptied, then receives the answer's status part.
     * @return the empty text, or "GRESKA VO KOMUNIKACIJA SO PRINTEROT" when the
     *     exchange failed.
     */
    Text DnevenEkran(float &VkProd, float &VkProdA, float &VkProdB, Text &Rezultat,
                     Text &IzlezenStatus);

    /// @brief The last packet sequence number handed out, for diagnostics and tests.
    /// @return 0 before the first command, else 32 to 126.
    int16_t sekvBroj() const;
    /// @brief The port number last given to InicirajPort(), for diagnostics and tests.
    /// @return 0 when no port was ever opened.
    uint8_t tekovenPort() const;
    /// @brief The value InitComm last returned, for diagnostics and tests.
    /// @return the port handle; commands are sent only while it is greater than 0.
    int32_t portHandle() const;

    /// @brief What the last call of the serial library by this object came to.
    ///
    /// Calls that reach no library function (a command refused before
    /// sending, ZatvoriPort() with no port) leave it as it was.
    /// @return the function, its code and the code's name and meaning; an
    ///     empty function before the first call.
    SerialCode lastSerialCode() const;

private:
    // One method call, written to the log when there is one: the method's
    // name, what `argumenti(line)` adds, the result of `telo()` (or its
    // failure), what `izlezi(line)` adds after it (values passed back through
    // references) and the time taken. Calls made inside another are not
    // written. Defined in src/Dnevnik.h.
    template <typename Argumenti, typename Telo, typename Izlezi>
    auto Povik(const char *metod, Argumenti &&argumenti, Telo &&telo, Izlezi &&izlezi)
        -> decltype(telo());
    template <typename Argumenti, typename Telo>
    auto Povik(const char *metod, Argumenti &&argumenti, Telo &&telo) -> decltype(telo());

    bool PratiKomanda(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus);
    // The object's code page: the setting KASIX_CODEPAGE, read once.
    const codepage::CodePage &page();
    Text PrevediBajt(const Text &znak, int16_t indeks);
    static bool BitPostaven(int16_t value, int16_t n);
    // The two receipt openings share their data; nothing is sent when the
    // operator password setting is not four decimal digits.
    bool PocniSoKod(char16_t kod, Text &Rezultat, Text &IzlezenStatus);
    bool PecatiRedSoMarker(bool marker, const Text &Opis, float Kolic, float Cena, float ProcDanok,
                           Text &Rezultat, Text &IzlezenStatus);
    bool FinIzvPoDatumi(char16_t kod, const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                        Text &IzlezenStatus);
    bool FinIzvPoBroevi(char16_t kod, const int32_t &Broj_Od, const int32_t &Broj_Do,
                        Text &Rezultat, Text &IzlezenStatus);
    bool NamestiDatumCas(const Text &ddMMyy, const Text &Vreme, Text &Rezultat,
                         Text &IzlezenStatus);
    Text FinIzvEkranNaDatumi(const Text &ddMMyy_Od, const Text &ddMMyy_Do, float &VkProdA,
                             float &VkProdB, float &VkStornoA, float &VkStornoB, float &VkSmetki,
                             Text &Rezultat, Text &IzlezenStatus);

    // The connection: port number, handle, sequence numbers, the serial
    // library and its last code, the support log, the code page.
    std::unique_ptr<detail::Kanal> kanal_;
};

} // namespace kasix
