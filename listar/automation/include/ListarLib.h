// ListarLib: the automation interface of the draft-printing component, for
// hosts and for the component itself.
//
// Class Listar (ProgID "ListarLib.Listar", apartment threading, single-
// threaded: an object is called only on the thread that created it) with one
// dual interface, _Listar (hidden, not extensible): the seven standard
// IUnknown and IDispatch slots, then the accessors of the properties xx and yy
// (get, put, get, put), then the 15 methods in this order. Each returns an
// HRESULT; none has a result beyond success or failure, except the property
// gets (their [out, retval] pointer). Positions and distances are millimetres;
// paper sizes twips. Texts passed by reference (PecatiRed's sText,
// ZavrsiPrinter's sVkIznos) are only read; PozicijaPoX and PozicijaPoY write
// their float on success only.
//
// Failures come back as the method's HRESULT: a printer-service failure with
// the service's own code (0x80040501-0x80040507, see platform/printer.h),
// overflow 0x800A0006, a call from another thread RPC_E_WRONG_THREAD. Through
// IDispatch::Invoke they come as DISP_E_EXCEPTION with EXCEPINFO (scode = that
// code, source "ListarLib.Listar", the description).
#pragma once

#include "automation/com.h"

// {DE0D19E8-9E4C-4262-8CCD-D05F324AEACF}
inline constexpr CLSID CLSID_Listar = {
    0xDE0D19E8, 0x9E4C, 0x4262, {0x8C, 0xCD, 0xD0, 0x5F, 0x32, 0x4A, 0xEA, 0xCF}};
// {2E42C0D8-0561-43BB-BFE8-6B2BFE49AFC6}
inline constexpr IID IID__Listar = {
    0x2E42C0D8, 0x0561, 0x43BB, {0xBF, 0xE8, 0x6B, 0x2B, 0xFE, 0x49, 0xAF, 0xC6}};
// {BB6A1E53-1AC5-4111-AF5E-62AE00B2AF5A}
inline constexpr GUID LIBID_ListarLib = {
    0xBB6A1E53, 0x1AC5, 0x4111, {0xAF, 0x5E, 0x62, 0xAE, 0x00, 0xB2, 0xAF, 0x5A}};

// The ProgID: as registration records it, and as the UTF-16 text of hosts and
// of EXCEPINFO::bstrSource.
#define LISTAR_PROGID_NARROW "ListarLib.Listar"
#define LISTAR_PROGID u"" LISTAR_PROGID_NARROW

#ifndef RPC_E_WRONG_THREAD
#define RPC_E_WRONG_THREAD ((HRESULT)0x8001010EL)
#endif

// The dispatch ids of _Listar.
enum ListarDispid : DISPID {
    DISPID_Listar_xx = 0x40030000,
    DISPID_Listar_yy = 0x40030001,
    DISPID_Listar_PostaviPrinter = 0x60030000,
    DISPID_Listar_PecatiZaglavie = 0x60030001,
    DISPID_Listar_PecatiNaslTablica = 0x60030002,
    DISPID_Listar_PecatiRed = 0x60030003,
    DISPID_Listar_DodajProred = 0x60030004,
    DISPID_Listar_SkokniRed = 0x60030005,
    DISPID_Listar_NovaStrana = 0x60030006,
    DISPID_Listar_PecXY0 = 0x60030007,
    DISPID_Listar_PostaviY = 0x60030008,
    DISPID_Listar_ZavrsiPrinter = 0x60030009,
    DISPID_Listar_PostaviFont = 0x6003000A,
    DISPID_Listar_PostaviNeDraftFont = 0x6003000B,
    DISPID_Listar_PecatiLogo = 0x6003000C,
    DISPID_Listar_PozicijaPoX = 0x6003000D,
    DISPID_Listar_PozicijaPoY = 0x6003000E,
};

struct _Listar : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_xx(FLOAT *Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_xx(FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_yy(FLOAT *Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_yy(FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostaviPrinter(BSTR KojPrinter, SHORT KojaVisina,
                                                     SHORT KojaSirina) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiZaglavie(FLOAT x, FLOAT y, FLOAT VertOff, BSTR sIme,
                                                     BSTR sAdresa, BSTR sMesto) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiNaslTablica(FLOAT x, BSTR sText) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiRed(FLOAT x, BSTR *sText) = 0;
    virtual HRESULT STDMETHODCALLTYPE DodajProred(FLOAT VisPror) = 0;
    virtual HRESULT STDMETHODCALLTYPE SkokniRed() = 0;
    virtual HRESULT STDMETHODCALLTYPE NovaStrana() = 0;
    virtual HRESULT STDMETHODCALLTYPE PecXY0(FLOAT x, FLOAT y, BSTR sText) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostaviY(FLOAT y) = 0;
    virtual HRESULT STDMETHODCALLTYPE ZavrsiPrinter(FLOAT x, BSTR *sVkIznos) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostaviFont(BSTR KojFont) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostaviNeDraftFont(BSTR ImeNaFont, SHORT GolFont) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiLogo(BSTR ImeNaLogo, FLOAT x, FLOAT y) = 0;
    virtual HRESULT STDMETHODCALLTYPE PozicijaPoX(FLOAT *xPos) = 0;
    virtual HRESULT STDMETHODCALLTYPE PozicijaPoY(FLOAT *yPos) = 0;
};
