#include "KomModul.h"

#include "common/codepage.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/serial_library.h"

#include <string>

namespace kasix::KomModul {

Text ProcitajString(std::uintptr_t address, const common::CodePage &page) {
    Text result;
    for (size_t offset = 0;; ++offset) {
        uint8_t byte = platform::readByte(address + offset);
        if (byte == 0 || offset == kNajmnoguBajti) {
            break;
        }
        result.push_back(page.toChar(byte));
    }
    return result;
}

Text ProcitajString(std::uintptr_t address) {
    return ProcitajString(address, common::activeCodePage());
}

bool IzvrsiKomanda(platform::SerialLibrary &korvan, int32_t portHandle, uint8_t sekvBroj,
                   const Text &vlez, Text &Rezultat, Text &IzlezenStatus) {
    // The answer buffers are the storage of the two texts themselves. When
    // the caller passed one text for both, the status part gets a buffer of
    // its own for the exchange, so the library never sees one buffer twice.
    Text posebenStatus;
    Text &status = (&Rezultat == &IzlezenStatus) ? posebenStatus : IzlezenStatus;
    Rezultat.assign(kBaferZnaci, u'\0');
    status.assign(kBaferZnaci, u'\0');
    char *data = reinterpret_cast<char *>(Rezultat.data());
    char *statusBafer = reinterpret_cast<char *>(status.data());

    if (sekvBroj < 32 || sekvBroj > 127) {
        Rezultat = kGresenSekvBroj;
        IzlezenStatus = kGresenSekvBrojStatus;
        return false;
    }
    if (vlez.empty()) {
        Rezultat = kPrazenVlez;
        IzlezenStatus = kPrazenVlezStatus;
        return false;
    }
    if (portHandle <= 0) {
        if (&status != &IzlezenStatus) {
            IzlezenStatus = status;
        }
        return false;
    }

    if (vlez.find(u'\0') != Text::npos) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The command text contains a zero character, which cannot be "
                                "sent as a zero-terminated text");
    }
    const common::CodePage &page = common::activeCodePage();
    std::string komanda = page.encode(vlez); // writable, zero-terminated; the library may change it

    int16_t rezultat = korvan.WriteCommand(portHandle, sekvBroj, komanda.data(), data, statusBafer);
    if (rezultat >= 0) {
        Text podatoci = ProcitajString(platform::addressOf(data), page);
        Text statusTekst = ProcitajString(platform::addressOf(statusBafer), page);
        Rezultat = std::move(podatoci);
        IzlezenStatus = std::move(statusTekst);
        return true;
    }
    Rezultat = kNeuspeshno;
    IzlezenStatus = kNeuspeshnoStatus;
    return false;
}

} // namespace kasix::KomModul
