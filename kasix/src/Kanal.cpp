// The command channel: connection state, sequence numbers, the private send
// operation and the five methods of the channel itself.
#include "kasix/Kasix.h"

#include "KomModul.h"
#include "platform/clock.h"
#include "platform/serial_library.h"

namespace kasix {

Kasix::Kasix() : Kasix(nullptr, nullptr) {}

Kasix::Kasix(const platform::Clock *clock, platform::SerialLibrary *serial)
    : clock_(clock), serial_(serial) {}

const platform::Clock &Kasix::clock() const {
    return clock_ != nullptr ? *clock_ : platform::systemClock();
}

platform::SerialLibrary &Kasix::serial() const {
    return serial_ != nullptr ? *serial_ : platform::systemSerialLibrary();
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
    return KomModul::IzvrsiKomanda(serial(), PortHandle, n, Komanda, Rezultat, IzlezenStatus);
}

int32_t Kasix::InicirajPort(uint8_t PortNum) {
    TekovenPort = PortNum;
    int32_t h = serial().InitComm(PortNum);
    PortHandle = h;
    return h;
}

int16_t Kasix::ZatvoriPort() {
    if (TekovenPort == 0) {
        return -1;
    }
    return serial().CloseComm(PortHandle);
}

Text Kasix::VerzijaKasix() {
    return u"8208/140508";
}

bool Kasix::PratiSirovaKomanda(const Text &Komanda) {
    Text rezultat, status;
    return PratiKomanda(Komanda, rezultat, status);
}

bool Kasix::PratiKomandaSoRezultatFlex(const Text &Komanda, Text &Rezultat, Text &IzlezenStatus) {
    return PratiKomanda(Komanda, Rezultat, IzlezenStatus);
}

} // namespace kasix
