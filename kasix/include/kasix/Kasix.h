// Kasix: driver for fiscal cash-register printers on a serial port.
//
// One object per host connection. Every method that talks to the printer builds
// one command text, numbers it with the next packet sequence number and hands
// it to the serial library (loaded by name at its first use), then returns the
// answer's data part in Rezultat and its status part in IzlezenStatus.
//
// Texts are UTF-16. Parameters the host passes by reference are references;
// those that are only read are const references and are never written.
// Run-time failures are thrown as platform::Failure; the object stays usable:
//   FailureCode::InvalidArgument  a number that is NaN (an amount, quantity,
//     price or tax rate), a text with a code-0 character in a command, a
//     negative width, an empty text to translate, an operator password
//     setting that is not four decimal digits;
//   FailureCode::Overflow  an infinite number, a value outside the range of
//     its field (a date or time part, a status byte or bit number), a text
//     longer than 32767 characters;
//   FailureCode::LibraryNotFound / EntryPointNotFound  only with
//     LoaderFailures::Thrown (below).
// Each Failure's description says what was wrong, in English. Besides these,
// std::bad_alloc when memory runs out, and whatever a SerialLibrary given to
// the constructor throws besides the loader's failures passes through; the
// system's serial library throws nothing else.
//
// A serial library that cannot be loaded, or that lacks a function, is not
// thrown (unless the object was made with LoaderFailures::Thrown, as the
// automation object is): the call reports it as the library would report a
// failure of its own, with one of the two codes below in the place of the
// library's value:
//   InicirajPort returns the code (and keeps it as the port handle, so no
//     command is sent until a later InicirajPort succeeds);
//   ZatvoriPort returns the code;
//   a command fails as a failed exchange does (false, or the method's
//     communication-failure text; the answer texts "Neuspeshno ..." / "GRESKA").
// lastSerialCode() then tells which, with its meaning. The loader tries again
// at each call, so a library put in place later is found.
//
// Support log: the setting KASIX_LOG=<file> makes the object write one line
// per call of its methods and one per call of the serial library (command
// sent, answer, status bytes and their status lines, the library's code and
// its meaning, time taken) into that file, the operator password masked; see
// kasix/log.h for the format, KASIX_LOG_MAX_BYTES and the rotation. Read when
// the object is made and again at each InicirajPort.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Clock;
class SerialLibrary;
} // namespace platform

namespace kasix {

namespace log {
class Log;
class Line;
} // namespace log
namespace KomModul {
struct Ishod;
} // namespace KomModul

using Text = std::u16string;

// The codes the driver's loader gives in the place of the serial library's
// value. They lie outside every range the library uses.
inline constexpr int32_t kSerialLibraryNotFound = -100;    // the library cannot be loaded
inline constexpr int32_t kSerialEntryPointNotFound = -101; // it lacks the function

// What the last call of the serial library (InitComm, WriteCommand or
// CloseComm) came to.
struct SerialCode {
    // "InitComm", "WriteCommand" or "CloseComm"; empty before the first call.
    std::string function;
    // The value the function returned (from InitComm a handle when positive),
    // or kSerialLibraryNotFound / kSerialEntryPointNotFound.
    int32_t code = 0;
    // The code's name ("KORVAN_E_TIMEOUT", "KORVAN_OK", ...).
    std::string name;
    // What it means, in English: "time-out: no answer from the printer, ...",
    // "serial library not found: ...".
    std::string meaning;
    bool completed() const { return code >= 0; }
};

class Kasix {
public:
    // How a serial library or function that cannot be found is reported.
    enum class LoaderFailures {
        AsCodes, // as a failed call of the library (see above)
        Thrown,  // as platform::Failure LibraryNotFound / EntryPointNotFound
    };

    // Uses the system clock and the serial library found by the loader.
    Kasix();
    // Another clock and/or serial library (either may be null for the
    // default), for tests. Neither is owned; both must outlive the object.
    Kasix(const platform::Clock *clock, platform::SerialLibrary *serial,
          LoaderFailures loaderFailures = LoaderFailures::AsCodes);
    ~Kasix();

    Kasix(const Kasix &) = delete;
    Kasix &operator=(const Kasix &) = delete;

    // The methods of _Kasix, in slot order.
    bool VnesPari(float IznosPari, Text &Rezultat, Text &IzlezenStatus);
    Text VerzijaKasix();
    bool PecatiRed(const Text &Opis, float Kolic, float Cena, float ProcDanok, Text &Rezultat,
                   Text &IzlezenStatus);
    bool PecatiRedMK(const Text &Opis, float Kolic, float Cena, float ProcDanok, Text &Rezultat,
                     Text &IzlezenStatus);
    bool PocniSmetka(Text &Rezultat, Text &IzlezenStatus);
    bool PocniStornoSmetka(Text &Rezultat, Text &IzlezenStatus);
    bool PlakanjeNaSmetka(const Text &Poraka1, const Text &Poraka2, Text &Rezultat,
                          Text &IzlezenStatus);
    bool PlakanjeNaSmetkaSoNacin(const Text &Poraka1, const Text &Poraka2, const Text &Nacin,
                                 const float &Iznos, Text &Rezultat, Text &IzlezenStatus);
    bool ZatvaranjeNaSmetka(Text &Rezultat, Text &IzlezenStatus);
    bool ZatvaranjeNaStornoSmetka(Text &Rezultat, Text &IzlezenStatus);
    bool PecatiBezNuliranje(Text &Rezultat, Text &IzlezenStatus);
    bool PecatiSoNuliranje(Text &Rezultat, Text &IzlezenStatus);
    Text DijagnostikaEkran(Text &Rezultat, Text &IzlezenStatus);
    Text DijagnostikaPrevedi(const Text &Rezultat);
    bool DijagnostikaPrinter(Text &Rezultat, Text &IzlezenStatus);
    int32_t InicirajPort(uint8_t PortNum);
    int16_t ZatvoriPort();
    Text Procitaj_DatumCas(Text &Rezultat, Text &IzlezenStatus);
    bool Namesti_DatumCas(const Text &ddMMyy, const Text &Vreme, Text &Rezultat,
                          Text &IzlezenStatus);
    Text FinIzvEkran(const Text &ddMMyy_Od, const Text &ddMMyy_Do, float &VkProdA, float &VkProdB,
                     float &VkStornoA, float &VkStornoB, float &VkSmetki, Text &Rezultat,
                     Text &IzlezenStatus);
    bool FinIzvPrnSkraten(const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                          Text &IzlezenStatus);
    bool FinIzvPrnDetalen(const Text &ddMMyy_Od, const Text &ddMMyy_Do, Text &Rezultat,
                          Text &IzlezenStatus);
    bool FinIzvPrnSkrSm(const int32_t &Broj_Od, const int32_t &Broj_Do, Text &Rezultat,
                        Text &IzlezenStatus);
    bool FinIzvPrnDetSm(const int32_t &Broj_Od, const int32_t &Broj_Do, Text &Rezultat,
                        Text &IzlezenStatus);
    bool PostNaslovSka(const Text &Naslov, const int16_t &Redica, Text &Rezultat,
                       Text &IzlezenStatus);
    Text LNStr(const int32_t &iW, const int16_t &wdolz);
    bool PratiSirovaKomanda(const Text &Komanda);
    bool PratiKomandaSoRezultatFlex(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus);
    Text DnevenEkran(float &VkProd, float &VkProdA, float &VkProdB, Text &Rezultat,
                     Text &IzlezenStatus);

    // The three fields, read-only, for diagnostics and tests.
    int16_t sekvBroj() const { return SekvBroj; }
    uint8_t tekovenPort() const { return TekovenPort; }
    int32_t portHandle() const { return PortHandle; }

    // What the last call of the serial library by this object came to (the
    // library's code and its meaning); calls that reach no library function
    // (a command refused before sending, ZatvoriPort with no port) leave it.
    SerialCode lastSerialCode() const;

private:
    enum class Funkcija : uint8_t { Nema, InitComm, WriteCommand, CloseComm };
    static const char *ImeNa(Funkcija funkcija);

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
    // InitComm or CloseComm through the loader: remembers the code, writes
    // the log's line, maps the loader's failures.
    int32_t PovikNaBiblioteka(Funkcija funkcija, int32_t argument);
    void ZapamtiKod(Funkcija funkcija, int32_t kod, const char *greskaNaVcituvac);
    // Remembers the code of one exchange (when it reached the library) and
    // throws the loader's failure when the object was made to.
    void ZapamtiRazmena(const KomModul::Ishod &ishod);
    bool PratiKomandaSoDnevnik(uint8_t n, const Text &Komanda, Text &Rezultat, Text &IzlezenStatus);
    void OtvoriDnevnik();

    int16_t SledenBroj();
    bool PratiKomanda(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus);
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
    const platform::Clock &clock() const;
    platform::SerialLibrary &serial() const;

    const platform::Clock *clock_;
    platform::SerialLibrary *serial_;
    LoaderFailures loaderFailures_;

    int16_t SekvBroj = 0;
    uint8_t TekovenPort = 0;
    int32_t PortHandle = 0;

    // The last call of the library: the function, its value, and the
    // loader's description when the loader failed.
    Funkcija posledna_ = Funkcija::Nema;
    int32_t posledenKod_ = 0;
    std::string greskaNaVcituvac_;

    // The support log; null when KASIX_LOG is not set.
    std::unique_ptr<log::Log> log_;
    int dlabocina_ = 0; // calls in progress, when logging
};

} // namespace kasix
