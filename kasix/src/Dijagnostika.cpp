// Status diagnostics: the status request "J", its translation into message
// lines, and the printer's diagnostic command "G".
#include "kasix/Kasix.h"

#include "Dnevnik.h"
#include "Tekstovi.h"
#include "codepage/codepage.h"
#include "kasix/protocol.h"
#include "platform/failure.h"

namespace kasix {

bool Kasix::BitPostaven(int16_t value, int16_t n) {
    if (value < 0 || value > 255 || n < 1 || n > 8) {
        throw platform::Failure(platform::FailureCode::Overflow,
                                "A status byte lies outside 0 to 255");
    }
    return (value & (1 << (n - 1))) != 0;
}

Text Kasix::PrevediBajt(const Text &znak, int16_t indeks) {
    if (znak.empty()) {
        throw platform::Failure(platform::FailureCode::InvalidArgument,
                                "The status text has fewer than six characters");
    }
    // The code of the character in the code page; a character the code page
    // lacks has no byte value and fails the first bit test with Overflow.
    auto bajt = page().toByte(znak[0]);
    int16_t value = bajt ? static_cast<int16_t>(*bajt) : int16_t{-1};

    Text lines;
    if (indeks < 0 || indeks > 5 || indeks == 3) {
        return lines;
    }
    for (const protocol::FlagRow &r : protocol::kFlags) {
        if (r.line != nullptr && r.byte == indeks &&
            BitPostaven(value, static_cast<int16_t>(r.bit + 1))) {
            lines.append(r.line, r.line + std::char_traits<char>::length(r.line));
            lines += u"\r\n";
        }
    }
    return lines;
}

Text Kasix::DijagnostikaPrevedi(const Text &Rezultat) {
    return Povik(
        "DijagnostikaPrevedi", [&](supportlog::Line &l) { l.text("Rezultat", Rezultat); },
        [&] {
            Text result;
            for (size_t k = 1; k <= 6; ++k) {
                Text znak = k <= Rezultat.size() ? Rezultat.substr(k - 1, 1) : Text{};
                result += PrevediBajt(znak, static_cast<int16_t>(k - 1));
            }
            return result;
        });
}

Text Kasix::DijagnostikaEkran(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("DijagnostikaEkran", dnevnik::kBezArgumenti, [&]() -> Text {
        if (!PratiKomanda(u"J", Rezultat, IzlezenStatus)) {
            return kGreskaVoKomunikacija;
        }
        return DijagnostikaPrevedi(Rezultat);
    });
}

bool Kasix::DijagnostikaPrinter(Text &Rezultat, Text &IzlezenStatus) {
    return Povik("DijagnostikaPrinter", dnevnik::kBezArgumenti,
                 [&] { return PratiKomanda(u"G", Rezultat, IzlezenStatus); });
}

} // namespace kasix
