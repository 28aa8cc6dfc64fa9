// _Listar: every method converts its COM arguments and calls the Listar class.
// Nothing but HRESULTs leaves: guarded() turns every exception (a printer-
// service failure, an overflow) into the method's failure code with its
// description. The object is single-threaded: the current printer and its
// document belong to the thread, so a call from another thread is refused
// rather than printed into that thread's document.
#include "ListarObject.h"

#include "platform/failure.h"

namespace listar::automation {

namespace {

using ::automation::In;
using ::automation::InOut;
using ::automation::Ref;
using ::automation::required;
using ::automation::Ret;
using ::automation::toText;

} // namespace

// Puts the Listar class behind a COM interface. Each interface method hands a lambda to call(),
// which checks the thread and then runs the lambda under guarded(); text conversions and pointer
// checks sit inside the lambda, so their failures become HRESULTs as well. Hosts using IDispatch
// are served from table(), which ties names and dispatch ids to the same methods. The cursor lives
// in core_, while the printer and its open document belong to the service from
// systemPrinterService(), which objects share. The constructor records the creating thread, so an
// object must be created on the thread that will use it.
ListarObject::ListarObject()
    : DualObject(IID__Listar, table(), LISTAR_PROGID),
      core_(platform::printer::systemPrinterService()), owner_(std::this_thread::get_id()) {}

// The body returns nothing: reaching its end means S_OK, and a failure has to be thrown. As the
// method is noexcept, an exception that got past guarded() would end the process.
template <class F>
HRESULT ListarObject::call(F &&body) noexcept {
    return guarded([&]() -> HRESULT {
        // Tested before the body runs, so a refused call converts no argument, moves no cursor and
        // prints nothing.
        if (std::this_thread::get_id() != owner_) {
            throw platform::Failure(uint32_t(RPC_E_WRONG_THREAD),
                                    "The Listar object was called from a thread other than the "
                                    "one that created it");
        }
        body();
        return S_OK;
    });
}

const ::automation::DispatchTable &ListarObject::table() {
    using ::automation::method;
    using ::automation::propertyGet;
    using ::automation::propertyPut;
    // Built once, on the first call, and shared by all objects. A row must agree with the method's
    // declaration in _Listar: PecatiRed(FLOAT, BSTR *) is VT_R4 followed by a by-reference
    // VT_BSTR. The get and put of a property are two rows under one dispatch id.
    static const ::automation::DispatchTable t{
        propertyGet<&_Listar::get_xx>(u"xx", DISPID_Listar_xx, Ret(VT_R4)),
        propertyPut<&_Listar::put_xx>(u"xx", DISPID_Listar_xx, In(VT_R4, u"value")),
        propertyGet<&_Listar::get_yy>(u"yy", DISPID_Listar_yy, Ret(VT_R4)),
        propertyPut<&_Listar::put_yy>(u"yy", DISPID_Listar_yy, In(VT_R4, u"value")),
        method<&_Listar::PostaviPrinter>(u"PostaviPrinter", DISPID_Listar_PostaviPrinter,
                                         In(VT_BSTR, u"KojPrinter"), In(VT_I2, u"KojaVisina"),
                                         In(VT_I2, u"KojaSirina")),
        method<&_Listar::PecatiZaglavie>(u"PecatiZaglavie", DISPID_Listar_PecatiZaglavie,
                                         In(VT_R4, u"x"), In(VT_R4, u"y"), In(VT_R4, u"VertOff"),
                                         In(VT_BSTR, u"sIme"), In(VT_BSTR, u"sAdresa"),
                                         In(VT_BSTR, u"sMesto")),
        method<&_Listar::PecatiNaslTablica>(u"PecatiNaslTablica", DISPID_Listar_PecatiNaslTablica,
                                            In(VT_R4, u"x"), In(VT_BSTR, u"sText")),
        method<&_Listar::PecatiRed>(u"PecatiRed", DISPID_Listar_PecatiRed, In(VT_R4, u"x"),
                                    Ref(VT_BSTR, u"sText")),
        method<&_Listar::DodajProred>(u"DodajProred", DISPID_Listar_DodajProred,
                                      In(VT_R4, u"VisPror")),
        method<&_Listar::SkokniRed>(u"SkokniRed", DISPID_Listar_SkokniRed),
        method<&_Listar::NovaStrana>(u"NovaStrana", DISPID_Listar_NovaStrana),
        method<&_Listar::PecXY0>(u"PecXY0", DISPID_Listar_PecXY0, In(VT_R4, u"x"), In(VT_R4, u"y"),
                                 In(VT_BSTR, u"sText")),
        method<&_Listar::PostaviY>(u"PostaviY", DISPID_Listar_PostaviY, In(VT_R4, u"y")),
        method<&_Listar::ZavrsiPrinter>(u"ZavrsiPrinter", DISPID_Listar_ZavrsiPrinter,
                                        In(VT_R4, u"x"), Ref(VT_BSTR, u"sVkIznos")),
        method<&_Listar::PostaviFont>(u"PostaviFont", DISPID_Listar_PostaviFont,
                                      In(VT_BSTR, u"KojFont")),
        method<&_Listar::PostaviNeDraftFont>(u"PostaviNeDraftFont",
                                             DISPID_Listar_PostaviNeDraftFont,
                                             In(VT_BSTR, u"ImeNaFont"), In(VT_I2, u"GolFont")),
        method<&_Listar::PecatiLogo>(u"PecatiLogo", DISPID_Listar_PecatiLogo,
                                     In(VT_BSTR, u"ImeNaLogo"), In(VT_R4, u"x"), In(VT_R4, u"y")),
        method<&_Listar::PozicijaPoX>(u"PozicijaPoX", DISPID_Listar_PozicijaPoX,
                                      InOut(VT_R4, u"xPos")),
        method<&_Listar::PozicijaPoY>(u"PozicijaPoY", DISPID_Listar_PozicijaPoY,
                                      InOut(VT_R4, u"yPos")),
    };
    return t;
}

STDMETHODIMP ListarObject::get_xx(FLOAT *Result) {
    // The pointer check comes with the write, so a null Result fails the call instead of being
    // written through.
    return call([&] { *required(Result) = core_.xx; });
}

STDMETHODIMP ListarObject::put_xx(FLOAT value) {
    return call([&] { core_.xx = value; });
}

STDMETHODIMP ListarObject::get_yy(FLOAT *Result) {
    return call([&] { *required(Result) = core_.yy; });
}

STDMETHODIMP ListarObject::put_yy(FLOAT value) {
    // Stored without a range check, and used as the top of the next title or row: after 50,
    // PecatiRed prints at 50 mm.
    return call([&] { core_.yy = value; });
}

STDMETHODIMP ListarObject::PostaviPrinter(BSTR KojPrinter, SHORT KojaVisina, SHORT KojaSirina) {
    // Height comes before width in the arguments. A SHORT ends at 32767 twips, about 578 mm, so
    // larger paper cannot be asked for through this interface.
    return call([&] { core_.PostaviPrinter(toText(KojPrinter), KojaVisina, KojaSirina); });
}

STDMETHODIMP ListarObject::PecatiZaglavie(FLOAT x, FLOAT y, FLOAT VertOff, BSTR sIme, BSTR sAdresa,
                                          BSTR sMesto) {
    return call([&] {
        // All three texts are converted before the core is entered, so a failed conversion leaves
        // nothing half printed. With y 10 and VertOff 5 the lines start at 10, 15 and 20 mm.
        core_.PecatiZaglavie(x, y, VertOff, toText(sIme), toText(sAdresa), toText(sMesto));
    });
}

STDMETHODIMP ListarObject::PecatiNaslTablica(FLOAT x, BSTR sText) {
    return call([&] { core_.PecatiNaslTablica(x, toText(sText)); });
}

STDMETHODIMP ListarObject::PecatiRed(FLOAT x, BSTR *sText) {
    // The host passes the address of its string; that address is checked before it is followed,
    // and the string is not written back.
    return call([&] { core_.PecatiRed(x, toText(*required(sText))); });
}

STDMETHODIMP ListarObject::DodajProred(FLOAT VisPror) {
    // Counts from the printer's position, not from yy, so repeated calls do not add up: with the
    // printer at 40 mm, two calls with 5 leave yy at 45, not 50.
    return call([&] { core_.DodajProred(VisPror); });
}

STDMETHODIMP ListarObject::SkokniRed() {
    // Overwrites yy with the printer's position, so a value set just before by PostaviY is lost.
    return call([&] { core_.SkokniRed(); });
}

STDMETHODIMP ListarObject::NovaStrana() {
    return call([&] { core_.NovaStrana(); });
}

STDMETHODIMP ListarObject::PecXY0(FLOAT x, FLOAT y, BSTR sText) {
    return call([&] { core_.PecXY0(x, y, toText(sText)); });
}

STDMETHODIMP ListarObject::PostaviY(FLOAT y) {
    // The assignment cannot fail, but going through call() keeps the thread check.
    return call([&] { core_.PostaviY(y); });
}

STDMETHODIMP ListarObject::ZavrsiPrinter(FLOAT x, BSTR *sVkIznos) {
    return call([&] {
        // The total is neither read nor written: it comes back as it was.
        std::u16string unchanged;
        // The core wants a string reference, so it gets an empty local one. sVkIznos is not passed
        // through required(), so a null pointer is accepted here, unlike in PecatiRed.
        core_.ZavrsiPrinter(x, unchanged);
        (void)sVkIznos;
    });
}

STDMETHODIMP ListarObject::PostaviFont(BSTR KojFont) {
    return call([&] { core_.PostaviFont(toText(KojFont)); });
}

STDMETHODIMP ListarObject::PostaviNeDraftFont(BSTR ImeNaFont, SHORT GolFont) {
    return call([&] { core_.PostaviNeDraftFont(toText(ImeNaFont), GolFont); });
}

STDMETHODIMP ListarObject::PecatiLogo(BSTR ImeNaLogo, FLOAT x, FLOAT y) {
    return call([&] { core_.PecatiLogo(toText(ImeNaLogo), x, y); });
}

STDMETHODIMP ListarObject::PozicijaPoX(FLOAT *xPos) {
    return call([&] {
        // Checked first, so a null pointer fails before the printer is asked. The core fills a
        // local value that is copied out only after it returns, which leaves the host's float
        // untouched on failure.
        FLOAT *target = required(xPos);
        float value = 0.0f;
        core_.PozicijaPoX(value);
        *target = value;
    });
}

STDMETHODIMP ListarObject::PozicijaPoY(FLOAT *yPos) {
    return call([&] {
        FLOAT *target = required(yPos);
        float value = 0.0f;
        // Asks the printer, not yy: straight after PostaviY(50) it still gives the position from
        // before.
        core_.PozicijaPoY(value);
        *target = value;
    });
}

} // namespace listar::automation
