// Kasix: driver for fiscal cash-register printers on a serial port.
//
// One object per host connection. Every method that talks to the printer builds
// one command text, numbers it with the next packet sequence number and hands
// it to the serial library (loaded by name at its first use), then returns the
// answer's data part in Rezultat and its status part in IzlezenStatus.
//
// Texts are UTF-16. Parameters the host passes by reference are references;
// those that are only read are const references and are never written.
// Run-time failures (invalid argument, overflow, serial library or entry point
// missing) are thrown as platform::Failure; the object stays usable.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Clock;
class SerialLibrary;
} // namespace platform

namespace kasix {

using Text = std::u16string;

class Kasix {
public:
    // Uses the system clock and the serial library found by the loader.
    Kasix();
    // For tests: another clock and/or serial library (either may be null for
    // the default). Neither is owned; both must outlive the object.
    Kasix(const platform::Clock *clock, platform::SerialLibrary *serial);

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

private:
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
    const platform::Clock &clock() const;
    platform::SerialLibrary &serial() const;

    const platform::Clock *clock_;
    platform::SerialLibrary *serial_;

    int16_t SekvBroj = 0;
    uint8_t TekovenPort = 0;
    int32_t PortHandle = 0;
};

} // namespace kasix
