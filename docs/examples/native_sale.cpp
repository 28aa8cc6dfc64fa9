// A sale receipt through the native C++ API of Kasix, then a small draft
// document through the native C++ API of Listar on the built-in PDF printer.
//
//   native_sale [port]      (default 1: the device of KORVAN_PORT1)
//
// Build: find_package(Kasix CONFIG REQUIRED) and
// target_link_libraries(native_sale PRIVATE Kasix::kasix Kasix::listar).
#include "kasix/Kasix.h"
#include "listar/listar.h"
#include "platform/failure.h"
#include "platform/printer.h"
#include "platform/utf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::u16string &text) {
    return platform::utf::toUtf8(text);
}

// True when the printer did the command: the exchange completed and none of
// the status lines that mean "refused" is raised.
bool done(kasix::Kasix &kasa, bool completed, const std::u16string &status, const char *step) {
    if (!completed) {
        kasix::SerialCode code = kasa.lastSerialCode();
        std::printf("%s: no answer from the printer (%s %d: %s)\n", step, code.name.c_str(),
                    int(code.code), code.meaning.c_str());
        return false;
    }
    const std::u16string lines = kasa.DijagnostikaPrevedi(status);
    for (const char16_t *refused : {u"0.0 ", u"0.1 ", u"1.1 ", u"2.0 "}) {
        if (lines.find(refused) != std::u16string::npos) {
            std::printf("%s: refused by the printer:\n%s", step, utf8(lines).c_str());
            return false;
        }
    }
    std::printf("%s: done\n", step);
    return true;
}

bool sale(kasix::Kasix &kasa) {
    std::u16string rezultat, status;
    if (!done(kasa, kasa.PocniSmetka(rezultat, status), status, "open receipt"))
        return false;
    // Description, quantity, unit price, tax rate in per cent.
    if (!done(kasa, kasa.PecatiRed(u"Leb integralen", 2, 45.0f, 5, rezultat, status), status,
              "line 1"))
        return false;
    if (!done(kasa, kasa.PecatiRed(u"Sok od portokal 1l", 1, 89.5f, 18, rezultat, status), status,
              "line 2"))
        return false;
    // Cash ("P"), 200.00 handed over; the printer prints the change.
    if (!done(kasa,
              kasa.PlakanjeNaSmetkaSoNacin(u"Vi blagodarime", u"", u"P", 200.0f, rezultat, status),
              status, "payment"))
        return false;
    if (!done(kasa, kasa.ZatvaranjeNaSmetka(rezultat, status), status, "close receipt"))
        return false;
    float total = 0, groupA = 0, groupB = 0;
    if (kasa.DnevenEkran(total, groupA, groupB, rezultat, status) != u"") {
        std::printf("day totals: no answer from the printer\n");
        return false;
    }
    std::printf("day totals: %.2f (group A %.2f, group B %.2f)\n", double(total), double(groupA),
                double(groupB));
    return true;
}

void draft() {
    listar::Listar doc(platform::printer::systemPrinterService());
    doc.PostaviPrinter(u"PDF", -1, -1); // the paper size as the printer has it
    doc.PostaviFont(u"Zdebeleni");
    doc.PecatiZaglavie(20, 15, 5, u"MARKET KAJ BORO", u"ul. Partizanska 12", u"Skopje");
    doc.PostaviFont(u"Elt");
    doc.PecatiNaslTablica(20, u"Ispratnica br. 17");
    doc.PecatiRed(20, u"Leb integralen       2 x  45.00     90.00");
    doc.PecatiRed(20, u"Sok od portokal 1l   1 x  89.50     89.50");
    doc.DodajProred(4);
    doc.PecatiRed(20, u"Vkupno                             179.50");
    std::u16string total = u"179.50";
    doc.ZavrsiPrinter(0, total);
    std::printf("draft document: done\n");
}

} // namespace

int main(int argc, char **argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 1;
    kasix::Kasix kasa;
    std::printf("Kasix %s\n", utf8(kasa.VerzijaKasix()).c_str());
    try {
        const int32_t handle = kasa.InicirajPort(uint8_t(port));
        if (handle <= 0) {
            kasix::SerialCode code = kasa.lastSerialCode();
            std::printf("port %d not opened: %s %d: %s\n", port, code.name.c_str(), int(code.code),
                        code.meaning.c_str());
            return 1;
        }
        const bool sold = sale(kasa);
        kasa.ZatvoriPort();
        if (!sold)
            return 1;
        draft();
    } catch (const platform::Failure &failure) {
        // A run-time failure: the code as the automation host would see it.
        std::printf("failed: 0x%08X %s\n", unsigned(failure.code()), failure.what());
        return 1;
    }
    std::printf("Receipt and draft document printed.\n");
    return 0;
}
