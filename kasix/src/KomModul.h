// KomModul: one exchange with the printer through the serial library, and the
// reading of an answer buffer. No object state: the port handle and the
// library come in as arguments.
#pragma once

#include "kasix/Kasix.h"
#include "platform/failure.h"

#include <cstdint>
#include <optional>

namespace codepage {
class CodePage;
}

namespace kasix::KomModul {

// The texts the channel puts into the answer pair when it refuses or fails.
inline constexpr char16_t kGresenSekvBroj[] =
    u"Sekventniot broj MORA da pripagja vo intervalot od [32,127]";
inline constexpr char16_t kGresenSekvBrojStatus[] = u"GRESEN Sekventen broj";
inline constexpr char16_t kPrazenVlez[] =
    u"Parametarot vlez e cmd+data, znaci -mora- da bide min. 1 znak dolg";
inline constexpr char16_t kPrazenVlezStatus[] = u"GRESNA vrednost za parametarot vlez";
inline constexpr char16_t kNeuspeshno[] = u"Neuspeshno prakjanje/primanje na podatoci";
inline constexpr char16_t kNeuspeshnoStatus[] = u"GRESKA";

// Size of each answer text while the library writes into it: 256 UTF-16 zero
// characters, that is 512 bytes of storage.
inline constexpr size_t kBaferZnaci = 256;
// At most this many bytes of each answer buffer are taken.
inline constexpr size_t kNajmnoguBajti = 255;

// What one exchange came to, for the driver's last code and its log.
struct Ishod {
    // Why nothing was handed to the library (a sequence number outside
    // 32..127, an empty command, no open port), or null when it was.
    const char *odbieno = nullptr;
    // What WriteCommand returned, or kSerialLibraryNotFound /
    // kSerialEntryPointNotFound when the loader could not call it.
    int32_t kod = 0;
    // The loader's failure, when it failed.
    std::optional<platform::Failure> greskaNaVcituvac;
};

// One exchange. Sets Rezultat and IzlezenStatus to 256 zero characters, then
// refuses a sequence number outside 32..127, an empty command text and a port
// handle of 0 or less (see the texts above); otherwise hands the command (in
// the code page `page`) and the storage of both texts to WriteCommand and
// reads the answers back. True only when WriteCommand returned 0 or more.
// When the loader cannot call WriteCommand (no library, no such function) the
// exchange fails as a failed exchange does, with the loader's failure in
// `ishod`. A command text with a zero character cannot travel as a
// zero-terminated text: it fails with platform::Failure InvalidArgument before
// anything is sent.
bool IzvrsiKomanda(platform::SerialLibrary &korvan, int32_t portHandle, uint8_t sekvBroj,
                   const Text &vlez, Text &Rezultat, Text &IzlezenStatus,
                   const codepage::CodePage &page, Ishod &ishod);

// True for the loader's two failures: LibraryNotFound, EntryPointNotFound.
bool OdVcituvac(const platform::Failure &greska);
// The code that stands for one of them in the place of the library's value.
int32_t KodNaVcituvac(const platform::Failure &greska);

// The zero-terminated 8-bit text at `address`, at most 255 bytes, each byte one
// character of the code page.
Text ProcitajString(std::uintptr_t address, const codepage::CodePage &page);
Text ProcitajString(std::uintptr_t address);

} // namespace kasix::KomModul
