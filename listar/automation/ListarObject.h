// The automation object of the draft-printing component: _Listar over the
// Listar class, on the platform's printer service.
#pragma once

#include "ListarLib.h"
#include "automation/server.h"
#include "listar/listar.h"

#include <thread>

namespace listar::automation {

// Binds one Listar to the _Listar interface, adding only a thread check and the conversion of
// arguments. The base class takes the interface id, the dispatch table and the ProgID from the
// constructor; the overrides forward to core_ through call().
class ListarObject final : public ::automation::DualObject<_Listar> {
public:
    ListarObject();
    // Static because the constructor passes it to the base class before the object's own members
    // exist.
    static const ::automation::DispatchTable &table();

    STDMETHODIMP get_xx(FLOAT *Result) override;
    STDMETHODIMP put_xx(FLOAT value) override;
    STDMETHODIMP get_yy(FLOAT *Result) override;
    STDMETHODIMP put_yy(FLOAT value) override;
    STDMETHODIMP PostaviPrinter(BSTR KojPrinter, SHORT KojaVisina, SHORT KojaSirina) override;
    STDMETHODIMP PecatiZaglavie(FLOAT x, FLOAT y, FLOAT VertOff, BSTR sIme, BSTR sAdresa,
                                BSTR sMesto) override;
    STDMETHODIMP PecatiNaslTablica(FLOAT x, BSTR sText) override;
    STDMETHODIMP PecatiRed(FLOAT x, BSTR *sText) override;
    STDMETHODIMP DodajProred(FLOAT VisPror) override;
    STDMETHODIMP SkokniRed() override;
    STDMETHODIMP NovaStrana() override;
    STDMETHODIMP PecXY0(FLOAT x, FLOAT y, BSTR sText) override;
    STDMETHODIMP PostaviY(FLOAT y) override;
    STDMETHODIMP ZavrsiPrinter(FLOAT x, BSTR *sVkIznos) override;
    STDMETHODIMP PostaviFont(BSTR KojFont) override;
    STDMETHODIMP PostaviNeDraftFont(BSTR ImeNaFont, SHORT GolFont) override;
    STDMETHODIMP PecatiLogo(BSTR ImeNaLogo, FLOAT x, FLOAT y) override;
    STDMETHODIMP PozicijaPoX(FLOAT *xPos) override;
    STDMETHODIMP PozicijaPoY(FLOAT *yPos) override;

private:
    // Private, so outside code can neither delete the object nor place it on the stack; as a COM
    // object it ends by reference counting.
    ~ListarObject() override = default;
    // Runs a method's body on the object's own thread only.
    template <class F>
    HRESULT call(F &&body) noexcept;

    // Destroyed with the object, which leaves an open document open; only ZavrsiPrinter ends it.
    Listar core_;
    // Set once at construction and const, so call() can compare it from a foreign thread without a
    // lock.
    const std::thread::id owner_;
};

} // namespace listar::automation
