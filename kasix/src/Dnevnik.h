// The driver's support log: the lines of one call, of one exchange and of one
// call of InitComm or CloseComm (pure functions over what happened), the
// meaning of a serial-library code, and Kasix::Povik, through which every
// method of the class runs.
#pragma once

#include "Kanal.h"
#include "KomModul.h"
#include "kasix/Kasix.h"
#include "platform/failure.h"
#include "supportlog/log.h"

#include <chrono>
#include <string>

namespace codepage {
class CodePage;
}

namespace kasix::dnevnik {

using Trae = std::chrono::steady_clock::duration;

// The code of `function` ("InitComm", "WriteCommand", "CloseComm") with its
// name and meaning; `greskaNaVcituvac` is the loader's description when the
// loader failed (the code is then kSerialLibraryNotFound or
// kSerialEntryPointNotFound).
SerialCode opisNaKod(const char *function, int32_t code, const std::string &greskaNaVcituvac);

// "exchange seq=77 command="01,****,1" -> WriteCommand 0 KORVAN_OK
// "completed" data="00042" status=80 81 82 83 84 88 raised="..." 0.812 ms";
// "... not sent: no open port" when nothing reached the library. The answer
// and status are written only for a completed exchange; the status lines
// are those of the status-message table for the bits set.
std::string redNaRazmena(uint8_t seq, std::u16string_view komanda, const KomModul::Ishod &ishod,
                         std::u16string_view rezultat, std::u16string_view status,
                         const codepage::CodePage &page, Trae trae);

// "InitComm port=1 -> 3 KORVAN_OK "completed" 4.100 ms" and the like.
std::string redNaBiblioteka(const char *function, const char *imeNaArgument, int32_t argument,
                            const SerialCode &kod, Trae trae);

// The result part of a call's line: " -> true", " -> 3", " -> "text"".
void rezultat(supportlog::Line &line, bool value);
void rezultat(supportlog::Line &line, int32_t value);
void rezultat(supportlog::Line &line, int16_t value);
void rezultat(supportlog::Line &line, const Text &value);

// No arguments (or outputs) worth writing.
inline constexpr auto kBezArgumenti = [](supportlog::Line &) {};

} // namespace kasix::dnevnik

namespace kasix {

template <typename Argumenti, typename Telo>
auto Kasix::Povik(const char *metod, Argumenti &&argumenti, Telo &&telo) -> decltype(telo()) {
    return Povik(metod, argumenti, telo, dnevnik::kBezArgumenti);
}

template <typename Argumenti, typename Telo, typename Izlezi>
auto Kasix::Povik(const char *metod, Argumenti &&argumenti, Telo &&telo, Izlezi &&izlezi)
    -> decltype(telo()) {
    if (kanal_->log() == nullptr) {
        return telo(); // no log: nothing more, not even a call
    }
    return supportlog::call(kanal_->log(), kanal_->dlabocina(), metod, argumenti, telo,
                            [&](supportlog::Line &line, const auto &vrednost) {
                                dnevnik::rezultat(line, vrednost);
                                izlezi(line);
                            });
}

} // namespace kasix
