// The command channel: connection state, sequence numbers, the private send
// operation, the calls of the serial library with their last code and log
// lines, and the five methods of the channel itself.
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "KomModul.h"
#include "codepage/codepage.h"
#include "platform/clock.h"
#include "platform/serial_library.h"

namespace kasix {

const char *Kasix::ImeNa(Funkcija funkcija) {
    switch (funkcija) {
    case Funkcija::InitComm:
        return "InitComm";
    case Funkcija::WriteCommand:
        return "WriteCommand";
    case Funkcija::CloseComm:
        return "CloseComm";
    case Funkcija::Nema:
        break;
    }
    return "";
}

Kasix::Kasix() : Kasix(nullptr, nullptr) {}

Kasix::Kasix(const platform::Clock *clock, platform::SerialLibrary *serial,
             LoaderFailures loaderFailures)
    : clock_(clock), serial_(serial), loaderFailures_(loaderFailures) {
    OtvoriDnevnik();
}

Kasix::~Kasix() = default;

void Kasix::OtvoriDnevnik() {
    std::shared_ptr<supportlog::Sink> sink = supportlog::openConfigured();
    if (!sink) {
        log_.reset();
    } else if (!log_) {
        log_ = std::make_unique<supportlog::Log>(std::move(sink), supportlog::objectName("Kasix"));
    } else {
        log_->setSink(std::move(sink)); // the object keeps its name
    }
}

const platform::Clock &Kasix::clock() const {
    return clock_ != nullptr ? *clock_ : platform::systemClock();
}

platform::SerialLibrary &Kasix::serial() const {
    return serial_ != nullptr ? *serial_ : platform::systemSerialLibrary();
}

void Kasix::ZapamtiKod(Funkcija funkcija, int32_t kod, const char *greskaNaVcituvac) {
    posledna_ = funkcija;
    posledenKod_ = kod;
    if (greskaNaVcituvac != nullptr) {
        greskaNaVcituvac_ = greskaNaVcituvac;
    }
}

SerialCode Kasix::lastSerialCode() const {
    if (posledna_ == Funkcija::Nema) {
        SerialCode none;
        none.meaning = "no call of the serial library yet";
        return none;
    }
    return dnevnik::opisNaKod(ImeNa(posledna_), posledenKod_, greskaNaVcituvac_);
}

int32_t Kasix::PovikNaBiblioteka(Funkcija funkcija, int32_t argument) {
    const auto pocetok =
        log_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    int32_t kod = 0;
    std::optional<platform::Failure> greska;
    try {
        kod = funkcija == Funkcija::InitComm ? serial().InitComm(static_cast<uint8_t>(argument))
                                             : static_cast<int32_t>(serial().CloseComm(argument));
    } catch (const platform::Failure &f) {
        if (!KomModul::OdVcituvac(f)) {
            throw;
        }
        kod = KomModul::KodNaVcituvac(f);
        greska = f;
    }
    ZapamtiKod(funkcija, kod, greska ? greska->description().c_str() : nullptr);
    if (log_) {
        log_->write(dnevnik::redNaBiblioteka(
            ImeNa(funkcija), funkcija == Funkcija::InitComm ? "port" : "handle", argument,
            lastSerialCode(), std::chrono::steady_clock::now() - pocetok));
    }
    if (greska && loaderFailures_ == LoaderFailures::Thrown) {
        throw *greska;
    }
    return kod;
}

int16_t Kasix::SledenBroj() {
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

bool Kasix::PratiKomanda(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus) {
    // The exchange copies the command itself when it is one of the answer texts.
    auto n = static_cast<uint8_t>(SledenBroj());
    if (log_) {
        return PratiKomandaSoDnevnik(n, Komanda, Rezultat, IzlezenStatus);
    }
    KomModul::Ishod ishod;
    const bool ok =
        KomModul::IzvrsiKomanda(serial(), PortHandle, n, Komanda, Rezultat, IzlezenStatus, ishod);
    ZapamtiRazmena(ishod);
    return ok;
}

bool Kasix::PratiKomandaSoDnevnik(uint8_t n, const Text &Komanda, Text &Rezultat,
                                  Text &IzlezenStatus) {
    // The command as the caller gave it, for the log's line: the exchange may
    // overwrite it.
    const Text komanda = Komanda;
    KomModul::Ishod ishod;
    const auto pocetok = std::chrono::steady_clock::now();
    const bool ok =
        KomModul::IzvrsiKomanda(serial(), PortHandle, n, komanda, Rezultat, IzlezenStatus, ishod);
    log_->write(dnevnik::redNaRazmena(n, komanda, ishod, Rezultat, IzlezenStatus,
                                      codepage::activeCodePage(),
                                      std::chrono::steady_clock::now() - pocetok));
    ZapamtiRazmena(ishod);
    return ok;
}

void Kasix::ZapamtiRazmena(const KomModul::Ishod &ishod) {
    if (ishod.odbieno != nullptr) {
        return; // nothing reached the library
    }
    const auto &greska = ishod.greskaNaVcituvac;
    ZapamtiKod(Funkcija::WriteCommand, ishod.kod, greska ? greska->description().c_str() : nullptr);
    if (greska && loaderFailures_ == LoaderFailures::Thrown) {
        throw *greska;
    }
}

int32_t Kasix::InicirajPort(uint8_t PortNum) {
    OtvoriDnevnik();
    return Povik(
        "InicirajPort",
        [&](supportlog::Line &l) { l.number("PortNum", static_cast<int64_t>(PortNum)); },
        [&] {
            TekovenPort = PortNum;
            const int32_t h = PovikNaBiblioteka(Funkcija::InitComm, PortNum);
            PortHandle = h;
            return h;
        });
}

int16_t Kasix::ZatvoriPort() {
    return Povik("ZatvoriPort", dnevnik::kBezArgumenti, [&]() -> int16_t {
        if (TekovenPort == 0) {
            return -1;
        }
        return static_cast<int16_t>(PovikNaBiblioteka(Funkcija::CloseComm, PortHandle));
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
