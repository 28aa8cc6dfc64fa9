// The command channel of one driver object (the automation class Kasix or the
// typed Printer): the port number and handle, the packet sequence numbers,
// the calls of the serial library with their last code and log lines, the
// support log and the code page, read once per object.
#pragma once

#include "KomModul.h"
#include "kasix/Kasix.h"
#include "supportlog/log.h"

#include <cstdint>
#include <memory>
#include <string>

namespace codepage {
class CodePage;
}

namespace kasix::detail {

class Kanal {
public:
    // `clock` and `serial` null: the system's. `page` null: the setting
    // KASIX_CODEPAGE, read at the first exchange and kept. `objekt` names the
    // object in the log ("Kasix", "Printer").
    Kanal(const platform::Clock *clock, platform::SerialLibrary *serial,
          Kasix::LoaderFailures loaderFailures, const codepage::CodePage *page, const char *objekt);
    ~Kanal();
    Kanal(const Kanal &) = delete;
    Kanal &operator=(const Kanal &) = delete;

    // The fields of the connection; no operation resets them.
    int16_t SekvBroj = 0;
    uint8_t TekovenPort = 0;
    int32_t PortHandle = 0;

    // The next packet sequence number: 32 + the clock's seconds first, then
    // one more each time, 126 followed by 32.
    int16_t SledenBroj();
    // One exchange under the next sequence number (see KomModul::IzvrsiKomanda).
    bool PratiKomanda(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus);

    // InitComm, InitCommWithSettings and CloseComm through the loader:
    // remember the code, write the log's line, map the loader's failures.
    int32_t InitComm(uint8_t port);
    int32_t InitCommWithSettings(const std::string &block);
    int16_t CloseComm(int32_t handle);

    SerialCode lastSerialCode() const;

    // The support log: the sink of KASIX_LOG (read again at each call), or
    // of the file given (empty: none).
    void OtvoriDnevnik();
    void OtvoriDnevnik(const std::string &file);
    supportlog::Log *log() const { return log_.get(); }
    int &dlabocina() { return dlabocina_; }

    // The object's code page.
    const codepage::CodePage &page();

private:
    enum class Funkcija : uint8_t { Nema, InitComm, InitCommWithSettings, WriteCommand, CloseComm };
    static const char *ImeNa(Funkcija funkcija);
    template <typename Call>
    int32_t PovikNaBiblioteka(Funkcija funkcija, const char *imeNaArgument, int64_t argument,
                              Call &&call);
    void ZapamtiKod(Funkcija funkcija, int32_t kod, const char *greskaNaVcituvac);
    void ZapamtiRazmena(const KomModul::Ishod &ishod);
    void SetSink(std::shared_ptr<supportlog::Sink> sink);

    const platform::Clock &clock() const;
    platform::SerialLibrary &serial() const;

    const platform::Clock *clock_;
    platform::SerialLibrary *serial_;
    Kasix::LoaderFailures loaderFailures_;
    const codepage::CodePage *page_;
    const char *objekt_;

    Funkcija posledna_ = Funkcija::Nema;
    int32_t posledenKod_ = 0;
    std::string greskaNaVcituvac_;

    std::unique_ptr<supportlog::Log> log_;
    int dlabocina_ = 0;
};

} // namespace kasix::detail
