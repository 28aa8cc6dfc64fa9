// The automation object of the driver: _Kasix over the Kasix class.
#pragma once

#include "KasixProj.h"
#include "automation/server.h"
#include "kasix/Kasix.h"

namespace kasix::automation {

// Carries a COM host's calls into a native Kasix core and its results back out as BSTRs, numbers
// and an HRESULT. The inherited DualObject serves the dual interface, with table() supplying one
// dispatch table for the whole class. Methods with an answer pair share the two private templates,
// which differ in whether the retval is a boolean or a text. Every object owns its own core_, so
// two objects created by a host share no core.
class KasixObject final : public ::automation::DualObject<_Kasix> {
public:
    KasixObject();
    static const ::automation::DispatchTable &table();

    // FLOAT is single precision, about seven significant digits: 100000.01 arrives as
    // 100000.0078125, so large amounts lose their last decimals before the core sees them.
    STDMETHODIMP VnesPari(FLOAT IznosPari, BSTR *Rezultat, BSTR *IzlezenStatus,
                          VARIANT_BOOL *retval) override;
    STDMETHODIMP VerzijaKasix(BSTR *retval) override;
    // The three FLOATs stand side by side, so swapping quantity, price and tax still compiles;
    // keep this order when forwarding them.
    STDMETHODIMP PecatiRed(BSTR Opis, FLOAT Kolic, FLOAT Cena, FLOAT ProcDanok, BSTR *Rezultat,
                           BSTR *IzlezenStatus, VARIANT_BOOL *retval) override;
    STDMETHODIMP PecatiRedMK(BSTR Opis, FLOAT Kolic, FLOAT Cena, FLOAT ProcDanok, BSTR *Rezultat,
                             BSTR *IzlezenStatus, VARIANT_BOOL *retval) override;
    STDMETHODIMP PocniSmetka(BSTR *Rezultat, BSTR *IzlezenStatus, VARIANT_BOOL *retval) override;
    STDMETHODIMP PocniStornoSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                   VARIANT_BOOL *retval) override;
    STDMETHODIMP PlakanjeNaSmetka(BSTR *Poraka1, BSTR *Poraka2, BSTR *Rezultat, BSTR *IzlezenStatus,
                                  VARIANT_BOOL *retval) override;
    STDMETHODIMP PlakanjeNaSmetkaSoNacin(BSTR *Poraka1, BSTR *Poraka2, BSTR *Nacin, FLOAT *Iznos,
                                         BSTR *Rezultat, BSTR *IzlezenStatus,
                                         VARIANT_BOOL *retval) override;
    STDMETHODIMP ZatvaranjeNaSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                    VARIANT_BOOL *retval) override;
    STDMETHODIMP ZatvaranjeNaStornoSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                          VARIANT_BOOL *retval) override;
    STDMETHODIMP PecatiBezNuliranje(BSTR *Rezultat, BSTR *IzlezenStatus,
                                    VARIANT_BOOL *retval) override;
    STDMETHODIMP PecatiSoNuliranje(BSTR *Rezultat, BSTR *IzlezenStatus,
                                   VARIANT_BOOL *retval) override;
    STDMETHODIMP DijagnostikaEkran(BSTR *Rezultat, BSTR *IzlezenStatus, BSTR *retval) override;
    // Rezultat is a plain input here, not half of an answer pair, so neither template fits this
    // method.
    STDMETHODIMP DijagnostikaPrevedi(BSTR Rezultat, BSTR *retval) override;
    STDMETHODIMP DijagnostikaPrinter(BSTR *Rezultat, BSTR *IzlezenStatus,
                                     VARIANT_BOOL *retval) override;
    STDMETHODIMP InicirajPort(BYTE PortNum, LONG *retval) override;
    // VARIANT_BOOL is also a 16-bit short, so the compiler won't notice if this value is treated
    // as a true/false result.
    STDMETHODIMP ZatvoriPort(SHORT *retval) override;
    STDMETHODIMP Procitaj_DatumCas(BSTR *Rezultat, BSTR *IzlezenStatus, BSTR *retval) override;
    // The date has dashes here but none in the FinIzv reports: 5 March 2024 is 05-03-24 here and
    // 050324 there.
    STDMETHODIMP Namesti_DatumCas(BSTR *ddMMyy, BSTR *Vreme, BSTR *Rezultat, BSTR *IzlezenStatus,
                                  VARIANT_BOOL *retval) override;
    // The five totals lie outside what the template receives, so the method must pass them on
    // itself and leave them unwritten on failure.
    STDMETHODIMP FinIzvEkran(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, FLOAT *VkProdA, FLOAT *VkProdB,
                             FLOAT *VkStornoA, FLOAT *VkStornoB, FLOAT *VkSmetki, BSTR *Rezultat,
                             BSTR *IzlezenStatus, BSTR *retval) override;
    STDMETHODIMP FinIzvPrnSkraten(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, BSTR *Rezultat,
                                  BSTR *IzlezenStatus, VARIANT_BOOL *retval) override;
    STDMETHODIMP FinIzvPrnDetalen(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, BSTR *Rezultat,
                                  BSTR *IzlezenStatus, VARIANT_BOOL *retval) override;
    STDMETHODIMP FinIzvPrnSkrSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat, BSTR *IzlezenStatus,
                                VARIANT_BOOL *retval) override;
    STDMETHODIMP FinIzvPrnDetSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat, BSTR *IzlezenStatus,
                                VARIANT_BOOL *retval) override;
    STDMETHODIMP PostNaslovSka(BSTR *Naslov, SHORT *Redica, BSTR *Rezultat, BSTR *IzlezenStatus,
                               VARIANT_BOOL *retval) override;
    STDMETHODIMP LNStr(LONG *iW, SHORT *wdolz, BSTR *retval) override;
    STDMETHODIMP PratiSirovaKomanda(BSTR Komanda, VARIANT_BOOL *retval) override;
    STDMETHODIMP PratiKomandaSoRezultatFlex(BSTR Komanda, BSTR *Rezultat, BSTR *IzlezenStatus,
                                            VARIANT_BOOL *retval) override;
    STDMETHODIMP DnevenEkran(FLOAT *VkProd, FLOAT *VkProdA, FLOAT *VkProdB, BSTR *Rezultat,
                             BSTR *IzlezenStatus, BSTR *retval) override;

private:
    // Private, so outside code can neither delete the object nor place it on the stack; its
    // lifetime is left to COM reference counting.
    ~KasixObject() override = default;
    // The glue of the methods that fill the answer pair: `call(rezultat,
    // status)` converts the method's own inputs and calls the core.
    template <typename Call>
    HRESULT withPair(BSTR *Rezultat, BSTR *IzlezenStatus, VARIANT_BOOL *retval, Call &&call);
    // Both templates are only declared here; their bodies must be visible wherever the methods
    // using them are compiled.
    template <typename Call>
    HRESULT withPairText(BSTR *Rezultat, BSTR *IzlezenStatus, BSTR *retval, Call &&call);
    // A missing serial library or function reaches the host as the failure
    // codes 0x800A0035 / 0x800A01C5, so the core throws them.
    Kasix core_{nullptr, nullptr, Kasix::LoaderFailures::Thrown};
};

} // namespace kasix::automation
