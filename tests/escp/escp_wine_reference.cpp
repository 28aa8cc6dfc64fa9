// escp_wine_reference: prints the document of tests/windows/escp.js through
// Listar's native API on the built-in 24-pin file printer ESC/P2, so that
// scripts/test-windows.sh can compare what the spooler delivers under wine
// with the bytes the POSIX service writes for the same calls. The calls
// here and in escp.js must stay the same, one for one.
//   escp_wine_reference     (the .prn goes to $LISTAR_ESCP_DIR)
#include "listar/listar.h"
#include "platform/printer.h"

#include <cstdio>
#include <exception>

int main() {
    try {
        listar::Listar l{platform::printer::systemPrinterService()};
        l.PostaviPrinter(u"ESC/P2", -1, -1);
        l.PostaviFont(u"Zdebeleni");
        l.PecatiZaglavie(15.0f, 12.0f, 5.5f, u"TRGOVIJA LISTAR", u"ul. Partizanska 12", u"Битола");
        l.PostaviFont(u"Elt");
        l.PostaviY(45.0f);
        l.PecatiNaslTablica(15.0f, u"Rb  Artikal              Kol.      Iznos");
        l.PostaviFont(u"Condensed");
        l.PecatiRed(15.0f, u" 1  Leb beli 500g           2      71.00");
        l.PecatiRed(15.0f, u" 2  Sapun za race           3     146.70");
        l.DodajProred(4.0f);
        l.PostaviFont(u"EltBold");
        l.PecatiRed(15.0f, u"Vkupno:                          217.70");
        l.NovaStrana();
        l.PostaviFont(u"Cond15");
        l.PostaviY(20.0f);
        l.PecatiRed(20.0f, u"Vtora strana");
        l.PostaviFont(u"Ogromni");
        l.PecXY0(30.0f, 100.0f, u"ПЕЧАТ");
        std::u16string total = u"217.70";
        l.ZavrsiPrinter(0.0f, total);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "escp_wine_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
