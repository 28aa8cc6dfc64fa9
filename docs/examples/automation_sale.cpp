// A sale receipt through the automation object KasixProj.Kasix and a small
// draft document through ListarLib.Listar on the built-in PDF printer, with
// the automation runtime on Linux, early bound (the interfaces _Kasix and
// _Listar of KasixProj.h and ListarLib.h). Both components must be
// registered first (regsvr libKasix.so, regsvr libListar.so).
//
//   automation_sale [port]      (default 1: the device of KORVAN_PORT1)
//
// Build: target_link_libraries(automation_sale PRIVATE Kasix::automation).
#include "KasixProj.h"
#include "ListarLib.h"
#include "automation/com.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ascii(BSTR text) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(text); ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

// A failed call: its HRESULT and the description the component left.
bool failed(HRESULT hr, const char *step) {
    if (SUCCEEDED(hr))
        return false;
    std::string description;
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
        BSTR text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text)))
            description = ascii(text);
        SysFreeString(text);
        info->Release();
    }
    std::printf("%s: failed with 0x%08X %s\n", step, unsigned(hr), description.c_str());
    return true;
}

// The answer pair (Rezultat, IzlezenStatus) of the fiscal calls.
struct Answer {
    BSTR rezultat = nullptr, status = nullptr;
    ~Answer() {
        SysFreeString(rezultat);
        SysFreeString(status);
    }
};

// The outcome of one fiscal call: its HRESULT, its Boolean result and the
// answer pair it left.
bool done(_Kasix *kasa, HRESULT hr, VARIANT_BOOL ok, const Answer &a, const char *step) {
    if (failed(hr, step))
        return false;
    if (ok != VARIANT_TRUE) {
        std::printf("%s: no answer from the printer (%s)\n", step, ascii(a.rezultat).c_str());
        return false;
    }
    BSTR lines = nullptr;
    if (failed(kasa->DijagnostikaPrevedi(a.status, &lines), "status"))
        return false;
    const std::string text = ascii(lines);
    SysFreeString(lines);
    for (const char *refused : {"0.0 ", "0.1 ", "1.1 ", "2.0 "}) {
        if (text.find(refused) != std::string::npos) {
            std::printf("%s: refused by the printer:\n%s", step, text.c_str());
            return false;
        }
    }
    std::printf("%s: done\n", step);
    return true;
}

bool receipt(_Kasix *kasa) {
    Answer a;
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = kasa->PocniSmetka(&a.rezultat, &a.status, &ok);
    if (!done(kasa, hr, ok, a, "open receipt"))
        return false;

    // Description, quantity, unit price, tax rate in per cent.
    BSTR article = SysAllocString(u"Mleko 1l");
    hr = kasa->PecatiRed(article, 3, 62.0f, 5, &a.rezultat, &a.status, &ok);
    SysFreeString(article);
    if (!done(kasa, hr, ok, a, "line"))
        return false;

    // By card ("N"), the exact amount due. The texts and the amount are
    // passed by reference and only read.
    BSTR thanks = SysAllocString(u"Vi blagodarime"), none = SysAllocString(u""),
         card = SysAllocString(u"N");
    FLOAT amount = 186.0f;
    hr = kasa->PlakanjeNaSmetkaSoNacin(&thanks, &none, &card, &amount, &a.rezultat, &a.status, &ok);
    SysFreeString(thanks);
    SysFreeString(none);
    SysFreeString(card);
    if (!done(kasa, hr, ok, a, "payment"))
        return false;

    hr = kasa->ZatvaranjeNaSmetka(&a.rezultat, &a.status, &ok);
    return done(kasa, hr, ok, a, "close receipt");
}

bool sale(_Kasix *kasa, int port) {
    LONG handle = 0;
    if (failed(kasa->InicirajPort(BYTE(port), &handle), "open port"))
        return false;
    if (handle <= 0) {
        std::printf("port %d not opened: serial library code %ld\n", port, long(handle));
        return false;
    }
    const bool sold = receipt(kasa);
    SHORT closed = 0;
    kasa->ZatvoriPort(&closed);
    return sold;
}

bool draft(_Listar *doc) {
    BSTR printer = SysAllocString(u"PDF"), font = SysAllocString(u"Elt"),
         name = SysAllocString(u"MARKET KAJ BORO"), street = SysAllocString(u"ul. Partizanska 12"),
         place = SysAllocString(u"Skopje"), title = SysAllocString(u"Priemnica br. 5"),
         row = SysAllocString(u"Mleko 1l             3 x  62.00    186.00"),
         total = SysAllocString(u"186.00");
    bool ok = !failed(doc->PostaviPrinter(printer, -1, -1), "PostaviPrinter") &&
              !failed(doc->PostaviFont(font), "PostaviFont") &&
              !failed(doc->PecatiZaglavie(20, 15, 5, name, street, place), "PecatiZaglavie") &&
              !failed(doc->PecatiNaslTablica(20, title), "PecatiNaslTablica") &&
              !failed(doc->PecatiRed(20, &row), "PecatiRed") &&
              !failed(doc->ZavrsiPrinter(0, &total), "ZavrsiPrinter");
    for (BSTR b : {printer, font, name, street, place, title, row, total})
        SysFreeString(b);
    if (ok)
        std::printf("draft document: done\n");
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 1;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    int status = 1;
    CLSID clsid{};
    _Kasix *kasa = nullptr;
    _Listar *doc = nullptr;
    if (failed(CLSIDFromProgID(u"KasixProj.Kasix", &clsid), "KasixProj.Kasix") ||
        failed(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Kasix,
                                reinterpret_cast<void **>(&kasa)),
               "create Kasix") ||
        failed(CLSIDFromProgID(u"ListarLib.Listar", &clsid), "ListarLib.Listar") ||
        failed(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Listar,
                                reinterpret_cast<void **>(&doc)),
               "create Listar")) {
        status = 2;
    } else if (sale(kasa, port) && draft(doc)) {
        std::printf("Receipt and draft document printed.\n");
        status = 0;
    }
    if (doc != nullptr)
        doc->Release();
    if (kasa != nullptr)
        kasa->Release();
    CoUninitialize();
    return status;
}
