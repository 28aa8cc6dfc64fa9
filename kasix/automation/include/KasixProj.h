// KasixProj: the automation interface of the fiscal-printer driver, for hosts
// and for the component itself.
//
// Class Kasix (ProgID "KasixProj.Kasix", apartment threading) with one dual
// interface, _Kasix (hidden, not extensible): the seven standard IUnknown and
// IDispatch slots, then these 29 methods in this order. Each returns an
// HRESULT; its result goes into the last [out, retval] pointer. The answer
// pair (Rezultat, IzlezenStatus) is [in, out]: the caller passes valid BSTRs
// (null is the empty text) and frees what it gets back; the method frees the
// old texts when it writes new ones. Texts passed by reference and not part
// of the answer pair are only read. On failure the retval is zero / null and
// nothing else is written.
//
// Run-time failures come back as the method's HRESULT: invalid argument
// 0x800A0005, overflow 0x800A0006, serial library not found 0x800A0035,
// entry point not found 0x800A01C5. Through IDispatch::Invoke they come as
// DISP_E_EXCEPTION with EXCEPINFO (scode = that code, source, description).
#pragma once

#include "automation/com.h"

// {A4E1B584-02ED-40DC-AB21-27619CE3A49A}
inline constexpr CLSID CLSID_Kasix = {
    0xA4E1B584, 0x02ED, 0x40DC, {0xAB, 0x21, 0x27, 0x61, 0x9C, 0xE3, 0xA4, 0x9A}};
// {4AAED257-303C-4A62-8B14-E6F7A4032230}
inline constexpr IID IID__Kasix = {
    0x4AAED257, 0x303C, 0x4A62, {0x8B, 0x14, 0xE6, 0xF7, 0xA4, 0x03, 0x22, 0x30}};
// {D9DF046E-ED26-4BDD-AD20-C5112BF38A77}
inline constexpr GUID LIBID_KasixProj = {
    0xD9DF046E, 0xED26, 0x4BDD, {0xAD, 0x20, 0xC5, 0x11, 0x2B, 0xF3, 0x8A, 0x77}};

// The ProgID: as registration records it, and as the UTF-16 text of hosts and
// of EXCEPINFO::bstrSource.
#define KASIX_PROGID_NARROW "KasixProj.Kasix"
#define KASIX_PROGID u"" KASIX_PROGID_NARROW

// The dispatch ids of _Kasix.
enum KasixDispid : DISPID {
    DISPID_Kasix_VnesPari = 0x60030000,
    DISPID_Kasix_VerzijaKasix = 0x60030001,
    DISPID_Kasix_PecatiRed = 0x60030002,
    DISPID_Kasix_PecatiRedMK = 0x60030003,
    DISPID_Kasix_PocniSmetka = 0x60030004,
    DISPID_Kasix_PocniStornoSmetka = 0x60030005,
    DISPID_Kasix_PlakanjeNaSmetka = 0x60030006,
    DISPID_Kasix_PlakanjeNaSmetkaSoNacin = 0x60030007,
    DISPID_Kasix_ZatvaranjeNaSmetka = 0x60030008,
    DISPID_Kasix_ZatvaranjeNaStornoSmetka = 0x60030009,
    DISPID_Kasix_PecatiBezNuliranje = 0x6003000a,
    DISPID_Kasix_PecatiSoNuliranje = 0x6003000b,
    DISPID_Kasix_DijagnostikaEkran = 0x6003000c,
    DISPID_Kasix_DijagnostikaPrevedi = 0x6003000d,
    DISPID_Kasix_DijagnostikaPrinter = 0x60030010,
    DISPID_Kasix_InicirajPort = 0x60030011,
    DISPID_Kasix_ZatvoriPort = 0x60030012,
    DISPID_Kasix_Procitaj_DatumCas = 0x60030017,
    DISPID_Kasix_Namesti_DatumCas = 0x60030018,
    DISPID_Kasix_FinIzvEkran = 0x60030019,
    DISPID_Kasix_FinIzvPrnSkraten = 0x6003001a,
    DISPID_Kasix_FinIzvPrnDetalen = 0x6003001b,
    DISPID_Kasix_FinIzvPrnSkrSm = 0x6003001c,
    DISPID_Kasix_FinIzvPrnDetSm = 0x6003001d,
    DISPID_Kasix_PostNaslovSka = 0x6003001e,
    DISPID_Kasix_LNStr = 0x6003001f,
    DISPID_Kasix_PratiSirovaKomanda = 0x60030020,
    DISPID_Kasix_PratiKomandaSoRezultatFlex = 0x60030022,
    DISPID_Kasix_DnevenEkran = 0x60030023,
};

struct _Kasix : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE VnesPari(FLOAT IznosPari, BSTR *Rezultat, BSTR *IzlezenStatus,
                                               VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE VerzijaKasix(BSTR *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiRed(BSTR Opis, FLOAT Kolic, FLOAT Cena, FLOAT ProcDanok,
                                                BSTR *Rezultat, BSTR *IzlezenStatus,
                                                VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiRedMK(BSTR Opis, FLOAT Kolic, FLOAT Cena,
                                                  FLOAT ProcDanok, BSTR *Rezultat,
                                                  BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PocniSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                  VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PocniStornoSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlakanjeNaSmetka(BSTR *Poraka1, BSTR *Poraka2, BSTR *Rezultat,
                                                       BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlakanjeNaSmetkaSoNacin(BSTR *Poraka1, BSTR *Poraka2,
                                                              BSTR *Nacin, FLOAT *Iznos,
                                                              BSTR *Rezultat, BSTR *IzlezenStatus,
                                                              VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE ZatvaranjeNaSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                         VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE ZatvaranjeNaStornoSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                               VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiBezNuliranje(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                         VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PecatiSoNuliranje(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE DijagnostikaEkran(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        BSTR *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE DijagnostikaPrevedi(BSTR Rezultat, BSTR *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE DijagnostikaPrinter(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                          VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE InicirajPort(BYTE PortNum, LONG *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE ZatvoriPort(SHORT *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE Procitaj_DatumCas(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        BSTR *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE Namesti_DatumCas(BSTR *ddMMyy, BSTR *Vreme, BSTR *Rezultat,
                                                       BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE FinIzvEkran(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, FLOAT *VkProdA,
                                                  FLOAT *VkProdB, FLOAT *VkStornoA,
                                                  FLOAT *VkStornoB, FLOAT *VkSmetki, BSTR *Rezultat,
                                                  BSTR *IzlezenStatus, BSTR *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnSkraten(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do,
                                                       BSTR *Rezultat, BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnDetalen(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do,
                                                       BSTR *Rezultat, BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnSkrSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat,
                                                     BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnDetSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat,
                                                     BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostNaslovSka(BSTR *Naslov, SHORT *Redica, BSTR *Rezultat,
                                                    BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE LNStr(LONG *iW, SHORT *wdolz, BSTR *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PratiSirovaKomanda(BSTR Komanda, VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE PratiKomandaSoRezultatFlex(BSTR Komanda, BSTR *Rezultat,
                                                                 BSTR *IzlezenStatus,
                                                                 VARIANT_BOOL *retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE DnevenEkran(FLOAT *VkProd, FLOAT *VkProdA, FLOAT *VkProdB,
                                                  BSTR *Rezultat, BSTR *IzlezenStatus,
                                                  BSTR *retval) = 0;
};
