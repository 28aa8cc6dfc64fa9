#include "KomModul.h"

#include "codepage/codepage.h"
#include "platform/failure.h"
#include "platform/memory.h"
#include "platform/serial_library.h"

#include <string>

namespace kasix::KomModul {

namespace {

// The answer text at `address` into `out`. The bytes are copied out first, so
// `out` may be the very storage they are read from; `out` keeps its capacity.
void ProcitajVo(std::uintptr_t address, const codepage::CodePage &page, Text &out) {
    uint8_t bajti[kNajmnoguBajti];
    size_t n = platform::readText(address, bajti, kNajmnoguBajti);
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = page.toChar(bajti[i]);
    }
}

} // namespace

Text ProcitajString(std::uintptr_t address, const codepage::CodePage &page) {
    Text result;
    ProcitajVo(address, page, result);
    return result;
}

Text ProcitajString(std::uintptr_t address) {
    return ProcitajString(address, codepage::activeCodePage());
}

bool OdVcituvac(const platform::Failure &greska) {
    return greska.code() == static_cast<uint32_t>(platform::FailureCode::LibraryNotFound) ||
           greska.code() == static_cast<uint32_t>(platform::FailureCode::EntryPointNotFound);
}

int32_t KodNaVcituvac(const platform::Failure &greska) {
    return greska.code() == static_cast<uint32_t>(platform::FailureCode::EntryPointNotFound)
               ? kSerialEntryPointNotFound
               : kSerialLibraryNotFound;
}

bool IzvrsiKomanda(platform::SerialLibrary &korvan, int32_t portHandle, uint8_t sekvBroj,
                   const Text &vlez, Text &Rezultat, Text &IzlezenStatus,
                   const codepage::CodePage &page, Ishod &ishod) {
    if (&vlez == &Rezultat || &vlez == &IzlezenStatus) {
        // The command is one of the answer texts, which are overwritten below.
        const Text kopija = vlez;
        return IzvrsiKomanda(korvan, portHandle, sekvBroj, kopija, Rezultat, IzlezenStatus, page,
                             ishod);
    }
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
        ishod.odbieno = "sequence number outside 32..127";
        return false;
    }
    if (vlez.empty()) {
        Rezultat = kPrazenVlez;
        IzlezenStatus = kPrazenVlezStatus;
        ishod.odbieno = "empty command";
        return false;
    }
    if (portHandle <= 0) {
        if (&status != &IzlezenStatus) {
            IzlezenStatus = status;
        }
        ishod.odbieno = "no open port";
        return false;
    }

    if (vlez.find(u'\0') != Text::npos) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The command text contains a zero character, which cannot be "
                                "sent as a zero-terminated text");
    }
    // Writable and zero-terminated (the library may change it); one buffer per
    // thread, reused by every exchange.
    thread_local std::string komanda;
    page.encodeInto(vlez, komanda);

    int16_t rezultat = -1;
    try {
        rezultat = korvan.WriteCommand(portHandle, sekvBroj, komanda.data(), data, statusBafer);
        ishod.kod = rezultat;
    } catch (const platform::Failure &greska) {
        if (!OdVcituvac(greska)) {
            throw;
        }
        ishod.kod = KodNaVcituvac(greska);
        ishod.greskaNaVcituvac = greska;
    }
    if (rezultat >= 0) {
        // Each text is read from its own storage; neither read touches the other.
        ProcitajVo(platform::addressOf(data), page, Rezultat);
        ProcitajVo(platform::addressOf(statusBafer), page, status);
        if (&status != &IzlezenStatus) {
            IzlezenStatus = status;
        }
        return true;
    }
    Rezultat = kNeuspeshno;
    IzlezenStatus = kNeuspeshnoStatus;
    return false;
}

} // namespace kasix::KomModul
