// The command channel: the connection's state, sequence numbers, the calls of
// the serial library with their last code and log lines (detail::Kanal), and
// the five methods of the channel itself.
#include "Kanal.h"

#include "Dnevnik.h"
#include "codepage/codepage.h"
#include "platform/clock.h"
#include "platform/serial_library.h"

#include <chrono>
#include <optional>

namespace kasix::detail {

Kanal::Kanal(const platform::Clock *clock, platform::SerialLibrary *serial,
             Kasix::LoaderFailures loaderFailures, const codepage::CodePage *page,
             const char *objekt)
    : clock_(clock), serial_(serial), loaderFailures_(loaderFailures), page_(page),
      objekt_(objekt) {}

Kanal::~Kanal() = default;

const char *Kanal::ImeNa(Funkcija funkcija) {
    switch (funkcija) {
    case Funkcija::InitComm:
        return "InitComm";
    case Funkcija::InitCommWithSettings:
        return "InitCommWithSettings";
    case Funkcija::WriteCommand:
        return "WriteCommand";
    case Funkcija::CloseComm:
        return "CloseComm";
    case Funkcija::Nema:
        break;
    }
    return "";
}

const platform::Clock &Kanal::clock() const {
    return clock_ != nullptr ? *clock_ : platform::systemClock();
}

platform::SerialLibrary &Kanal::serial() const {
    return serial_ != nullptr ? *serial_ : platform::systemSerialLibrary();
}

const codepage::CodePage &Kanal::page() {
    if (page_ == nullptr) {
        page_ = &codepage::activeCodePage();
    }
    return *page_;
}

void Kanal::SetSink(std::shared_ptr<supportlog::Sink> sink) {
    if (!sink) {
        log_.reset();
    } else if (!log_) {
        log_ = std::make_unique<supportlog::Log>(std::move(sink), supportlog::objectName(objekt_));
    } else {
        log_->setSink(std::move(sink)); // the object keeps its name
    }
}

void Kanal::OtvoriDnevnik() {
    SetSink(supportlog::openConfigured());
}

void Kanal::OtvoriDnevnik(const std::string &file) {
    SetSink(file.empty() ? nullptr
                         : std::make_shared<supportlog::FileSink>(
                               file, supportlog::parseSettings(file, std::nullopt).maxBytes));
}

void Kanal::ZapamtiKod(Funkcija funkcija, int32_t kod, const char *greskaNaVcituvac) {
    posledna_ = funkcija;
    posledenKod_ = kod;
    if (greskaNaVcituvac != nullptr) {
        greskaNaVcituvac_ = greskaNaVcituvac;
    }
}

SerialCode Kanal::lastSerialCode() const {
    if (posledna_ == Funkcija::Nema) {
        SerialCode none;
        none.meaning = "no call of the serial library yet";
        return none;
    }
    return dnevnik::opisNaKod(ImeNa(posledna_), posledenKod_, greskaNaVcituvac_);
}

template <typename Call>
int32_t Kanal::PovikNaBiblioteka(Funkcija funkcija, const char *imeNaArgument, int64_t argument,
                                 Call &&call) {
    const auto pocetok =
        log_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    int32_t kod = 0;
    std::optional<platform::Failure> greska;
    try {
        kod = call(serial());
    } catch (const platform::Failure &f) {
        if (!KomModul::OdVcituvac(f)) {
            throw;
        }
        kod = KomModul::KodNaVcituvac(f);
        greska = f;
    }
    ZapamtiKod(funkcija, kod, greska ? greska->description().c_str() : nullptr);
    if (log_) {
        log_->write(dnevnik::redNaBiblioteka(ImeNa(funkcija), imeNaArgument, argument,
                                             lastSerialCode(),
                                             std::chrono::steady_clock::now() - pocetok));
    }
    if (greska && loaderFailures_ == Kasix::LoaderFailures::Thrown) {
        throw *greska;
    }
    return kod;
}

int32_t Kanal::InitComm(uint8_t port) {
    return PovikNaBiblioteka(Funkcija::InitComm, "port", port,
                             [port](platform::SerialLibrary &l) { return l.InitComm(port); });
}

int32_t Kanal::InitCommWithSettings(const std::string &block) {
    // The block names the device and the line's settings: its size, never
    // its text, goes into the log.
    return PovikNaBiblioteka(
        Funkcija::InitCommWithSettings, "settings_bytes", static_cast<int64_t>(block.size()),
        [&block](platform::SerialLibrary &l) { return l.InitCommWithSettings(block.c_str()); });
}

int16_t Kanal::CloseComm(int32_t handle) {
    return static_cast<int16_t>(PovikNaBiblioteka(
        Funkcija::CloseComm, "handle", handle, [handle](platform::SerialLibrary &l) {
            return static_cast<int32_t>(l.CloseComm(handle));
        }));
}

int16_t Kanal::SledenBroj() {
    int16_t n;
    if (SekvBroj == 0) {
        n = static_cast<int16_t>(32 + clock().localSeconds());
    } else {
        n = static_cast<int16_t>(SekvBroj + 1);
        if (n > 126) {
            n = 32;
        }
    }
    SekvBroj = n;
    return n;
}

bool Kanal::PratiKomanda(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus) {
    const auto n = static_cast<uint8_t>(SledenBroj());
    const codepage::CodePage &cp = page();
    if (!log_) {
        KomModul::Ishod ishod;
        const bool ok = KomModul::IzvrsiKomanda(serial(), PortHandle, n, Komanda, Rezultat,
                                                IzlezenStatus, cp, ishod);
        ZapamtiRazmena(ishod);
        return ok;
    }
    // The command as the caller gave it, for the log's line: the exchange may
    // overwrite it (it may be one of the answer texts).
    const Text komanda = Komanda;
    KomModul::Ishod ishod;
    const auto pocetok = std::chrono::steady_clock::now();
    const bool ok = KomModul::IzvrsiKomanda(serial(), PortHandle, n, komanda, Rezultat,
                                            IzlezenStatus, cp, ishod);
    log_->write(dnevnik::redNaRazmena(n, komanda, ishod, Rezultat, IzlezenStatus, cp,
                                      std::chrono::steady_clock::now() - pocetok));
    ZapamtiRazmena(ishod);
    return ok;
}

void Kanal::ZapamtiRazmena(const KomModul::Ishod &ishod) {
    if (ishod.odbieno != nullptr) {
        return; // nothing reached the library
    }
    const auto &greska = ishod.greskaNaVcituvac;
    ZapamtiKod(Funkcija::WriteCommand, ishod.kod, greska ? greska->description().c_str() : nullptr);
    if (greska && loaderFailures_ == Kasix::LoaderFailures::Thrown) {
        throw *greska;
    }
}

} // namespace kasix::detail

namespace kasix {

Kasix::Kasix() : Kasix(nullptr, nullptr) {}

Kasix::Kasix(const platform::Clock *clock, platform::SerialLibrary *serial,
             LoaderFailures loaderFailures)
    : kanal_(std::make_unique<detail::Kanal>(clock, serial, loaderFailures, nullptr, "Kasix")) {
    kanal_->OtvoriDnevnik();
}

Kasix::~Kasix() = default;

int16_t Kasix::sekvBroj() const {
    return kanal_->SekvBroj;
}

uint8_t Kasix::tekovenPort() const {
    return kanal_->TekovenPort;
}

int32_t Kasix::portHandle() const {
    return kanal_->PortHandle;
}

SerialCode Kasix::lastSerialCode() const {
    return kanal_->lastSerialCode();
}

bool Kasix::PratiKomanda(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus) {
    return kanal_->PratiKomanda(Komanda, Rezultat, IzlezenStatus);
}

const codepage::CodePage &Kasix::page() {
    return kanal_->page();
}

int32_t Kasix::InicirajPort(uint8_t PortNum) {
    kanal_->OtvoriDnevnik();
    return Povik(
        "InicirajPort",
        [&](supportlog::Line &l) { l.number("PortNum", static_cast<int64_t>(PortNum)); },
        [&] {
            kanal_->TekovenPort = PortNum;
            const int32_t h = kanal_->InitComm(PortNum);
            kanal_->PortHandle = h;
            return h;
        });
}

int16_t Kasix::ZatvoriPort() {
    return Povik("ZatvoriPort", dnevnik::kBezArgumenti, [&]() -> int16_t {
        if (kanal_->TekovenPort == 0) {
            return -1;
        }
        return kanal_->CloseComm(kanal_->PortHandle);
    });
}

Text Kasix::VerzijaKasix() {
    return Povik("VerzijaKasix", dnevnik::kBezArgumenti, [] { return Text(u"8208/140508"); });
}

bool Kasix::PratiSirovaKomanda(const Text &Komanda) {
    return Povik(
        "PratiSirovaKomanda", [&](supportlog::Line &l) { l.command("Komanda", Komanda); },
        [&] {
            Text rezultat, status;
            return PratiKomanda(Komanda, rezultat, status);
        });
}

bool Kasix::PratiKomandaSoRezultatFlex(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus) {
    return Povik(
        "PratiKomandaSoRezultatFlex", [&](supportlog::Line &l) { l.command("Komanda", Komanda); },
        [&] { return PratiKomanda(Komanda, Rezultat, IzlezenStatus); });
}

} // namespace kasix
