// _Kasix: every method converts its COM arguments, calls the Kasix class and
// stores the results. Nothing but HRESULTs leaves: guarded() turns every
// exception into the method's failure code. Outputs are written only after
// the call succeeded, and each new BSTR is allocated before an old one is
// freed, so a failure leaves the caller's variables as they were.
#include "KasixObject.h"

#include "platform/failure.h"

#include <new>

namespace kasix::automation {

namespace {

using ::automation::In;
using ::automation::InOut;
using ::automation::newBstr;
using ::automation::Ref;
using ::automation::required;
using ::automation::Ret;
using ::automation::toText;

// A text passed by reference and only read.
Text input(BSTR *p) {
    // Makes a Text of its own from the caller's BSTR; the BSTR is neither freed nor replaced, so
    // it stays the caller's.
    return toText(*required(p));
}

// VARIANT_TRUE is -1, not 1, so a C++ bool must not be stored into a VARIANT_BOOL directly:
// callers that compare with VARIANT_TRUE would miss it.
VARIANT_BOOL boolean(bool b) {
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Stores a new text into an [in, out] BSTR, freeing the old one; leaves it
// alone when the text did not change.
class TextOut {
public:
    // Members are initialised in the order they are declared, so required(target) runs before
    // *target is read for text. Moving text above target_ in the class would turn that round.
    explicit TextOut(BSTR *target) : target_(required(target)), text(toText(*target)) {}
    // Allocates the new BSTR (may throw); nothing is changed yet.
    void prepare() {
        // Compares with what the caller's variable holds now. When the text is the same, fresh_
        // stays null and commit() does nothing, so the caller keeps the very same BSTR. Call it
        // once before commit(): a second allocation would overwrite the first without freeing it.
        if (text != toText(*target_))
            fresh_ = newBstr(text);
    }
    // Frees the old text and stores the new one; never throws.
    void commit() noexcept {
        if (fresh_ != nullptr) {
            // Frees what the variable holds at this moment, not a pointer remembered earlier. If
            // the caller passed one variable for both texts, the second commit therefore frees the
            // text stored by the first, and the original is not freed twice.
            SysFreeString(*target_);
            *target_ = fresh_;
            // The caller owns the BSTR from here on; clearing the pointer keeps the destructor
            // from freeing it as well.
            fresh_ = nullptr;
        }
    }
    // Frees a text that was prepared but not committed, as when a later allocation threw. After
    // commit() the pointer is null, which SysFreeString accepts and ignores.
    ~TextOut() { SysFreeString(fresh_); }
    // A copy would hold the same fresh_ and free it a second time.
    TextOut(const TextOut &) = delete;
    TextOut &operator=(const TextOut &) = delete;

private:
    // The caller's variable. It is written in commit() and nowhere else.
    BSTR *target_;
    // The new BSTR between prepare() and commit(), owned by this object; null means there is
    // nothing to store.
    BSTR fresh_ = nullptr;

public:
    // The working copy. It starts as the caller's text, is handed to the core to be read and
    // changed, and reaches the caller only through prepare() and commit().
    Text text;
};

// The answer pair Rezultat / IzlezenStatus.
struct Pair {
    // Both variables are checked and read on construction, so a failure there comes before the
    // core is called.
    TextOut rezultat, status;
    Pair(BSTR *r, BSTR *s) : rezultat(r), status(s) {}
    void store() {
        // Both allocations come before the first commit. If the second one throws, neither
        // variable has changed and the destructors free what was prepared. The order prepare,
        // commit, prepare, commit could leave the caller with a new Rezultat beside an old
        // IzlezenStatus.
        rezultat.prepare();
        status.prepare();
        rezultat.commit();
        status.commit();
    }
};

// The retval of a method that returns text.
void storeText(BSTR *retval, const Text &t) {
    *retval = newBstr(t);
}

// Allocates the returned text, then stores the pair; the text is freed again
// when storing the pair fails, so nothing leaks and nothing is changed.
BSTR storeWithAnswer(Pair &pair, const Text &answer) {
    // Stands before the try block because there is nothing to free when this allocation itself
    // throws.
    BSTR text = newBstr(answer);
    try {
        pair.store();
    } catch (...) {
        SysFreeString(text);
        // Passed on so that guarded() in the calling method still turns it into a failure code.
        throw;
    }
    // Ownership goes to the calling method, which must hand it on through retval. Nothing that can
    // throw may come between this return and that assignment, or the text would leak.
    return text;
}

} // namespace

// table() runs before the base object exists, so it must not use any state of the object.
KasixObject::KasixObject() : DualObject(IID__Kasix, table(), KASIX_PROGID) {}

// Describes the methods for calls by name or DISPID. Each entry ties a _Kasix method to its name,
// its DISPID and its parameters, with the return value last. The VT codes must follow the C++
// signature in order and type: VT_R4 for FLOAT, VT_UI1 for BYTE, VT_I2 for SHORT, VT_I4 for LONG,
// VT_BSTR for BSTR and VT_BOOL for VARIANT_BOOL. A changed signature needs its entry changed too.
const ::automation::DispatchTable &KasixObject::table() {
    using ::automation::method;
    // Built on the first call and shared by all objects; the language makes that first
    // initialisation safe between threads. In marks a parameter passed by value, Ref a pointer
    // that the methods below only read, and InOut a pointer they also write back.
    static const ::automation::DispatchTable t{
        method<&_Kasix::VnesPari>(u"VnesPari", DISPID_Kasix_VnesPari, In(VT_R4, u"IznosPari"),
                                  InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"),
                                  Ret(VT_BOOL)),
        method<&_Kasix::VerzijaKasix>(u"VerzijaKasix", DISPID_Kasix_VerzijaKasix, Ret(VT_BSTR)),
        method<&_Kasix::PecatiRed>(u"PecatiRed", DISPID_Kasix_PecatiRed, In(VT_BSTR, u"Opis"),
                                   In(VT_R4, u"Kolic"), In(VT_R4, u"Cena"), In(VT_R4, u"ProcDanok"),
                                   InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"),
                                   Ret(VT_BOOL)),
        method<&_Kasix::PecatiRedMK>(u"PecatiRedMK", DISPID_Kasix_PecatiRedMK, In(VT_BSTR, u"Opis"),
                                     In(VT_R4, u"Kolic"), In(VT_R4, u"Cena"),
                                     In(VT_R4, u"ProcDanok"), InOut(VT_BSTR, u"Rezultat"),
                                     InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::PocniSmetka>(u"PocniSmetka", DISPID_Kasix_PocniSmetka,
                                     InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"),
                                     Ret(VT_BOOL)),
        method<&_Kasix::PocniStornoSmetka>(u"PocniStornoSmetka", DISPID_Kasix_PocniStornoSmetka,
                                           InOut(VT_BSTR, u"Rezultat"),
                                           InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::PlakanjeNaSmetka>(u"PlakanjeNaSmetka", DISPID_Kasix_PlakanjeNaSmetka,
                                          Ref(VT_BSTR, u"Poraka1"), Ref(VT_BSTR, u"Poraka2"),
                                          InOut(VT_BSTR, u"Rezultat"),
                                          InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::PlakanjeNaSmetkaSoNacin>(
            u"PlakanjeNaSmetkaSoNacin", DISPID_Kasix_PlakanjeNaSmetkaSoNacin,
            Ref(VT_BSTR, u"Poraka1"), Ref(VT_BSTR, u"Poraka2"), Ref(VT_BSTR, u"Nacin"),
            Ref(VT_R4, u"Iznos"), InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"),
            Ret(VT_BOOL)),
        method<&_Kasix::ZatvaranjeNaSmetka>(u"ZatvaranjeNaSmetka", DISPID_Kasix_ZatvaranjeNaSmetka,
                                            InOut(VT_BSTR, u"Rezultat"),
                                            InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::ZatvaranjeNaStornoSmetka>(
            u"ZatvaranjeNaStornoSmetka", DISPID_Kasix_ZatvaranjeNaStornoSmetka,
            InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::PecatiBezNuliranje>(u"PecatiBezNuliranje", DISPID_Kasix_PecatiBezNuliranje,
                                            InOut(VT_BSTR, u"Rezultat"),
                                            InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::PecatiSoNuliranje>(u"PecatiSoNuliranje", DISPID_Kasix_PecatiSoNuliranje,
                                           InOut(VT_BSTR, u"Rezultat"),
                                           InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::DijagnostikaEkran>(u"DijagnostikaEkran", DISPID_Kasix_DijagnostikaEkran,
                                           InOut(VT_BSTR, u"Rezultat"),
                                           InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BSTR)),
        method<&_Kasix::DijagnostikaPrevedi>(u"DijagnostikaPrevedi",
                                             DISPID_Kasix_DijagnostikaPrevedi,
                                             In(VT_BSTR, u"Rezultat"), Ret(VT_BSTR)),
        method<&_Kasix::DijagnostikaPrinter>(
            u"DijagnostikaPrinter", DISPID_Kasix_DijagnostikaPrinter, InOut(VT_BSTR, u"Rezultat"),
            InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::InicirajPort>(u"InicirajPort", DISPID_Kasix_InicirajPort,
                                      In(VT_UI1, u"PortNum"), Ret(VT_I4)),
        method<&_Kasix::ZatvoriPort>(u"ZatvoriPort", DISPID_Kasix_ZatvoriPort, Ret(VT_I2)),
        method<&_Kasix::Procitaj_DatumCas>(u"Procitaj_DatumCas", DISPID_Kasix_Procitaj_DatumCas,
                                           InOut(VT_BSTR, u"Rezultat"),
                                           InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BSTR)),
        method<&_Kasix::Namesti_DatumCas>(u"Namesti_DatumCas", DISPID_Kasix_Namesti_DatumCas,
                                          Ref(VT_BSTR, u"ddMMyy"), Ref(VT_BSTR, u"Vreme"),
                                          InOut(VT_BSTR, u"Rezultat"),
                                          InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::FinIzvEkran>(
            u"FinIzvEkran", DISPID_Kasix_FinIzvEkran, Ref(VT_BSTR, u"ddMMyy_Od"),
            Ref(VT_BSTR, u"ddMMyy_Do"), InOut(VT_R4, u"VkProdA"), InOut(VT_R4, u"VkProdB"),
            InOut(VT_R4, u"VkStornoA"), InOut(VT_R4, u"VkStornoB"), InOut(VT_R4, u"VkSmetki"),
            InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BSTR)),
        method<&_Kasix::FinIzvPrnSkraten>(u"FinIzvPrnSkraten", DISPID_Kasix_FinIzvPrnSkraten,
                                          Ref(VT_BSTR, u"ddMMyy_Od"), Ref(VT_BSTR, u"ddMMyy_Do"),
                                          InOut(VT_BSTR, u"Rezultat"),
                                          InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::FinIzvPrnDetalen>(u"FinIzvPrnDetalen", DISPID_Kasix_FinIzvPrnDetalen,
                                          Ref(VT_BSTR, u"ddMMyy_Od"), Ref(VT_BSTR, u"ddMMyy_Do"),
                                          InOut(VT_BSTR, u"Rezultat"),
                                          InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::FinIzvPrnSkrSm>(u"FinIzvPrnSkrSm", DISPID_Kasix_FinIzvPrnSkrSm,
                                        Ref(VT_I4, u"Broj_Od"), Ref(VT_I4, u"Broj_Do"),
                                        InOut(VT_BSTR, u"Rezultat"),
                                        InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::FinIzvPrnDetSm>(u"FinIzvPrnDetSm", DISPID_Kasix_FinIzvPrnDetSm,
                                        Ref(VT_I4, u"Broj_Od"), Ref(VT_I4, u"Broj_Do"),
                                        InOut(VT_BSTR, u"Rezultat"),
                                        InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::PostNaslovSka>(u"PostNaslovSka", DISPID_Kasix_PostNaslovSka,
                                       Ref(VT_BSTR, u"Naslov"), Ref(VT_I2, u"Redica"),
                                       InOut(VT_BSTR, u"Rezultat"),
                                       InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BOOL)),
        method<&_Kasix::LNStr>(u"LNStr", DISPID_Kasix_LNStr, Ref(VT_I4, u"iW"),
                               Ref(VT_I2, u"wdolz"), Ret(VT_BSTR)),
        method<&_Kasix::PratiSirovaKomanda>(u"PratiSirovaKomanda", DISPID_Kasix_PratiSirovaKomanda,
                                            In(VT_BSTR, u"Komanda"), Ret(VT_BOOL)),
        method<&_Kasix::PratiKomandaSoRezultatFlex>(
            u"PratiKomandaSoRezultatFlex", DISPID_Kasix_PratiKomandaSoRezultatFlex,
            In(VT_BSTR, u"Komanda"), InOut(VT_BSTR, u"Rezultat"), InOut(VT_BSTR, u"IzlezenStatus"),
            Ret(VT_BOOL)),
        method<&_Kasix::DnevenEkran>(u"DnevenEkran", DISPID_Kasix_DnevenEkran,
                                     InOut(VT_R4, u"VkProd"), InOut(VT_R4, u"VkProdA"),
                                     InOut(VT_R4, u"VkProdB"), InOut(VT_BSTR, u"Rezultat"),
                                     InOut(VT_BSTR, u"IzlezenStatus"), Ret(VT_BSTR)),
    };
    // The reference stays valid after the object that asked for it is gone, because t is static.
    return t;
}

// ---- the methods, in slot order -------------------------------------------

// A method that fills the answer pair and returns the Boolean of
// `call(rezultat, status)`, the core's method. Its own inputs are converted
// in `call`, before the core is called.
template <typename Call>
HRESULT KasixObject::withPair(BSTR *Rezultat, BSTR *IzlezenStatus, VARIANT_BOOL *retval,
                              Call &&call) {
    // The whole body runs inside guarded(), including the construction of Pair and the conversions
    // made in `call`, so an exception from any of them becomes an HRESULT and does not cross the
    // COM boundary.
    return guarded(retval, [&] {
        // Its two texts start as the caller's current values, which the core therefore sees on
        // entry.
        Pair pair(Rezultat, IzlezenStatus);
        // A false from the core is an ordinary result, not a failure: the pair is still stored,
        // retval becomes VARIANT_FALSE and the method returns S_OK. The caller has to look at both
        // the HRESULT and the Boolean.
        const bool ok = call(pair.rezultat.text, pair.status.text);
        // The last step that may throw. retval is written after it, so a failed store does not
        // leave a Boolean that speaks of a success.
        pair.store();
        *retval = boolean(ok);
        return S_OK;
    });
}

// The same for a method that returns text.
template <typename Call>
HRESULT KasixObject::withPairText(BSTR *Rezultat, BSTR *IzlezenStatus, BSTR *retval, Call &&call) {
    return guarded(retval, [&] {
        // Lives until the lambda ends, so texts prepared but not committed are freed on every way
        // out.
        Pair pair(Rezultat, IzlezenStatus);
        // Held as a Text until storeWithAnswer has both the returned BSTR and the pair ready, so
        // retval gets its pointer only when the pair has been stored.
        const Text answer = call(pair.rezultat.text, pair.status.text);
        *retval = storeWithAnswer(pair, answer);
        return S_OK;
    });
}

// The amount arrives by value and needs no conversion, so the lambda just adds it to the two
// texts.
STDMETHODIMP KasixObject::VnesPari(FLOAT IznosPari, BSTR *Rezultat, BSTR *IzlezenStatus,
                                   VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval,
                    [&](Text &r, Text &s) { return core_.VnesPari(IznosPari, r, s); });
}

// There is no answer pair here, so the returned text is the only output and a single allocation
// decides success.
STDMETHODIMP KasixObject::VerzijaKasix(BSTR *retval) {
    return guarded(retval, [&] {
        storeText(retval, core_.VerzijaKasix());
        return S_OK;
    });
}

// Opis is converted inside the lambda, hence under guarded() and after the pair has been read. As
// an [in] BSTR it stays the caller's and is not freed here.
STDMETHODIMP KasixObject::PecatiRed(BSTR Opis, FLOAT Kolic, FLOAT Cena, FLOAT ProcDanok,
                                    BSTR *Rezultat, BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.PecatiRed(toText(Opis), Kolic, Cena, ProcDanok, r, s);
    });
}

// Takes the same arguments as PecatiRed in the same order; the core method called is the one
// difference.
STDMETHODIMP KasixObject::PecatiRedMK(BSTR Opis, FLOAT Kolic, FLOAT Cena, FLOAT ProcDanok,
                                      BSTR *Rezultat, BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.PecatiRedMK(toText(Opis), Kolic, Cena, ProcDanok, r, s);
    });
}

// Defines a method that has no inputs beyond the pair. The one name serves both the COM method and
// the core method, so it fits only where the two are spelled alike and the core returns a Boolean.
#define KASIX_PAIR_ONLY(Name)                                                                      \
    STDMETHODIMP KasixObject::Name(BSTR *Rezultat, BSTR *IzlezenStatus, VARIANT_BOOL *retval) {    \
        return withPair(Rezultat, IzlezenStatus, retval,                                           \
                        [&](Text &r, Text &s) { return core_.Name(r, s); });                       \
    }

// PocniSmetka, for example, becomes a method that returns withPair(...) around
// core_.PocniSmetka(r, s). Grouping these here has no effect on the vtable: the slots follow the
// declarations in the class, not the order of the definitions.
KASIX_PAIR_ONLY(PocniSmetka)
KASIX_PAIR_ONLY(PocniStornoSmetka)
KASIX_PAIR_ONLY(ZatvaranjeNaSmetka)
KASIX_PAIR_ONLY(ZatvaranjeNaStornoSmetka)
KASIX_PAIR_ONLY(PecatiBezNuliranje)
KASIX_PAIR_ONLY(PecatiSoNuliranje)
KASIX_PAIR_ONLY(DijagnostikaPrinter)
#undef KASIX_PAIR_ONLY

STDMETHODIMP KasixObject::PlakanjeNaSmetka(BSTR *Poraka1, BSTR *Poraka2, BSTR *Rezultat,
                                           BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    // The two messages come by pointer but are only read, so they are converted with input() and
    // not written back, as Ref says in the table.
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.PlakanjeNaSmetka(input(Poraka1), input(Poraka2), r, s);
    });
}

STDMETHODIMP KasixObject::PlakanjeNaSmetkaSoNacin(BSTR *Poraka1, BSTR *Poraka2, BSTR *Nacin,
                                                  FLOAT *Iznos, BSTR *Rezultat, BSTR *IzlezenStatus,
                                                  VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        // C++ does not fix the order in which these arguments are evaluated, so with several bad
        // pointers it is open which one is reported. In each case the core has not been called yet
        // and no output has changed.
        return core_.PlakanjeNaSmetkaSoNacin(input(Poraka1), input(Poraka2), input(Nacin),
                                             *required(Iznos), r, s);
    });
}

// The core's text goes to retval and not a Boolean, so the caller learns of trouble at the printer
// only from what the texts say.
STDMETHODIMP KasixObject::DijagnostikaEkran(BSTR *Rezultat, BSTR *IzlezenStatus, BSTR *retval) {
    return withPairText(Rezultat, IzlezenStatus, retval,
                        [&](Text &r, Text &s) { return core_.DijagnostikaEkran(r, s); });
}

// Rezultat is a plain input here, unlike in the methods that fill the pair: it comes by value and
// is not replaced.
STDMETHODIMP KasixObject::DijagnostikaPrevedi(BSTR Rezultat, BSTR *retval) {
    return guarded(retval, [&] {
        storeText(retval, core_.DijagnostikaPrevedi(toText(Rezultat)));
        return S_OK;
    });
}

// Whatever number the core returns goes to retval with S_OK. Only an exception gives a failure
// HRESULT, so the caller must check the number too.
STDMETHODIMP KasixObject::InicirajPort(BYTE PortNum, LONG *retval) {
    return guarded(retval, [&] {
        *retval = core_.InicirajPort(PortNum);
        return S_OK;
    });
}

// As with InicirajPort, the core's number is the result and is not turned into an HRESULT.
STDMETHODIMP KasixObject::ZatvoriPort(SHORT *retval) {
    return guarded(retval, [&] {
        *retval = core_.ZatvoriPort();
        return S_OK;
    });
}

// The pair and the returned text are stored together or not at all, through withPairText.
STDMETHODIMP KasixObject::Procitaj_DatumCas(BSTR *Rezultat, BSTR *IzlezenStatus, BSTR *retval) {
    return withPairText(Rezultat, IzlezenStatus, retval,
                        [&](Text &r, Text &s) { return core_.Procitaj_DatumCas(r, s); });
}

// Both strings are handed to the core as text; no check of their form is made at this level.
STDMETHODIMP KasixObject::Namesti_DatumCas(BSTR *ddMMyy, BSTR *Vreme, BSTR *Rezultat,
                                           BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.Namesti_DatumCas(input(ddMMyy), input(Vreme), r, s);
    });
}

// Does not use withPairText because five totals have to be written back along with the pair and
// the returned text. It follows the same plan by hand: read every input, call the core on local
// copies, allocate, then store.
STDMETHODIMP KasixObject::FinIzvEkran(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, FLOAT *VkProdA,
                                      FLOAT *VkProdB, FLOAT *VkStornoA, FLOAT *VkStornoB,
                                      FLOAT *VkSmetki, BSTR *Rezultat, BSTR *IzlezenStatus,
                                      BSTR *retval) {
    return guarded(retval, [&] {
        // Converted ahead of the call, so a failing input ends the method before the core runs.
        Text od = input(ddMMyy_Od), doo = input(ddMMyy_Do);
        // The core works on these copies, which start with the caller's values. If it throws
        // halfway through, the caller's totals are still the old ones.
        float prodA = *required(VkProdA), prodB = *required(VkProdB);
        float stornoA = *required(VkStornoA), stornoB = *required(VkStornoB);
        float smetki = *required(VkSmetki);
        Pair pair(Rezultat, IzlezenStatus);
        Text answer = core_.FinIzvEkran(od, doo, prodA, prodB, stornoA, stornoB, smetki,
                                        pair.rezultat.text, pair.status.text);
        // The last step that can fail. What follows are plain assignments through pointers already
        // checked above, so totals, pair and answer change together. A call that may throw must
        // not be added below this line, as it would leak text and leave the outputs half written.
        BSTR text = storeWithAnswer(pair, answer);
        *VkProdA = prodA;
        *VkProdB = prodB;
        *VkStornoA = stornoA;
        *VkStornoB = stornoB;
        *VkSmetki = smetki;
        *retval = text;
        return S_OK;
    });
}

// The two dates are only read, so the pair and the Boolean are the outputs.
STDMETHODIMP KasixObject::FinIzvPrnSkraten(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, BSTR *Rezultat,
                                           BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.FinIzvPrnSkraten(input(ddMMyy_Od), input(ddMMyy_Do), r, s);
    });
}

// The same shape as FinIzvPrnSkraten, with the core's other report method behind it.
STDMETHODIMP KasixObject::FinIzvPrnDetalen(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, BSTR *Rezultat,
                                           BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.FinIzvPrnDetalen(input(ddMMyy_Od), input(ddMMyy_Do), r, s);
    });
}

// The range comes as two LONG numbers by pointer, and each pointer goes through required() before
// it is followed. The order of the two numbers is not checked at this level.
STDMETHODIMP KasixObject::FinIzvPrnSkrSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat,
                                         BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.FinIzvPrnSkrSm(*required(Broj_Od), *required(Broj_Do), r, s);
    });
}

// Differs from FinIzvPrnSkrSm only in the core method it calls.
STDMETHODIMP KasixObject::FinIzvPrnDetSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat,
                                         BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.FinIzvPrnDetSm(*required(Broj_Od), *required(Broj_Do), r, s);
    });
}

// Redica is a SHORT passed by pointer and handed on unchanged; no range is checked here.
STDMETHODIMP KasixObject::PostNaslovSka(BSTR *Naslov, SHORT *Redica, BSTR *Rezultat,
                                        BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.PostNaslovSka(input(Naslov), *required(Redica), r, s);
    });
}

// Both numbers come by pointer although they are only read. The result is one new BSTR, which the
// caller must free.
STDMETHODIMP KasixObject::LNStr(LONG *iW, SHORT *wdolz, BSTR *retval) {
    return guarded(retval, [&] {
        storeText(retval, core_.LNStr(*required(iW), *required(wdolz)));
        return S_OK;
    });
}

// Hands back the Boolean alone. A caller that also wants the result and status texts has to use
// PratiKomandaSoRezultatFlex.
STDMETHODIMP KasixObject::PratiSirovaKomanda(BSTR Komanda, VARIANT_BOOL *retval) {
    return guarded(retval, [&] {
        *retval = boolean(core_.PratiSirovaKomanda(toText(Komanda)));
        return S_OK;
    });
}

// Komanda is converted once per call and passed on as it is; the pair carries the texts back even
// when the core returns false.
STDMETHODIMP KasixObject::PratiKomandaSoRezultatFlex(BSTR Komanda, BSTR *Rezultat,
                                                     BSTR *IzlezenStatus, VARIANT_BOOL *retval) {
    return withPair(Rezultat, IzlezenStatus, retval, [&](Text &r, Text &s) {
        return core_.PratiKomandaSoRezultatFlex(toText(Komanda), r, s);
    });
}

// The same plan as FinIzvEkran with three totals and no dates: local copies, the core, the
// allocations, and the plain stores last.
STDMETHODIMP KasixObject::DnevenEkran(FLOAT *VkProd, FLOAT *VkProdA, FLOAT *VkProdB, BSTR *Rezultat,
                                      BSTR *IzlezenStatus, BSTR *retval) {
    return guarded(retval, [&] {
        // All three pointers are checked here, before the core is called, so the assignments at
        // the end need no further check.
        float prod = *required(VkProd), prodA = *required(VkProdA), prodB = *required(VkProdB);
        Pair pair(Rezultat, IzlezenStatus);
        Text answer = core_.DnevenEkran(prod, prodA, prodB, pair.rezultat.text, pair.status.text);
        // From here on nothing throws, which is what lets the totals and retval be written one
        // after another without any undoing.
        BSTR text = storeWithAnswer(pair, answer);
        *VkProd = prod;
        *VkProdA = prodA;
        *VkProdB = prodB;
        *retval = text;
        return S_OK;
    });
}

} // namespace kasix::automation
