/**
 * @file
 * @brief KasixProj: the automation interface of the fiscal-printer driver, for hosts and for the
 * component itself.
 *
 * Class Kasix (ProgID "KasixProj.Kasix", apartment threading) with one dual
 * interface, _Kasix (hidden, not extensible): the seven standard IUnknown and
 * IDispatch slots, then these 29 methods in this order. Each returns an
 * HRESULT; its result goes into the last [out, retval] pointer. The answer
 * pair (Rezultat, IzlezenStatus) is [in, out]: the caller passes valid BSTRs
 * (null is the empty text) and frees what it gets back; the method frees the
 * old texts when it writes new ones. Texts passed by reference and not part
 * of the answer pair are only read. On failure the retval is zero / null and
 * nothing else is written.
 *
 * Run-time failures come back as the method's HRESULT: invalid argument
 * 0x800A0005, overflow 0x800A0006, serial library not found 0x800A0035,
 * entry point not found 0x800A01C5. Through IDispatch::Invoke they come as
 * DISP_E_EXCEPTION with EXCEPINFO (scode = that code, source, description).
 */
#pragma once

#include "automation/com.h"

/// @brief The class id of Kasix: {A4E1B584-02ED-40DC-AB21-27619CE3A49A}.
inline constexpr CLSID CLSID_Kasix = {
    0xA4E1B584, 0x02ED, 0x40DC, {0xAB, 0x21, 0x27, 0x61, 0x9C, 0xE3, 0xA4, 0x9A}};
/// @brief The interface id of _Kasix: {4AAED257-303C-4A62-8B14-E6F7A4032230}.
inline constexpr IID IID__Kasix = {
    0x4AAED257, 0x303C, 0x4A62, {0x8B, 0x14, 0xE6, 0xF7, 0xA4, 0x03, 0x22, 0x30}};
/// @brief The id of the type library KasixProj: {D9DF046E-ED26-4BDD-AD20-C5112BF38A77}.
inline constexpr GUID LIBID_KasixProj = {
    0xD9DF046E, 0xED26, 0x4BDD, {0xAD, 0x20, 0xC5, 0x11, 0x2B, 0xF3, 0x8A, 0x77}};

/// @brief The ProgID as registration records it (8-bit text).
#define KASIX_PROGID_NARROW "KasixProj.Kasix"
/// @brief The ProgID as the UTF-16 text of hosts (CLSIDFromProgID()) and of
/// EXCEPINFO::bstrSource.
#define KASIX_PROGID u"" KASIX_PROGID_NARROW

/// @brief The dispatch ids of _Kasix; the values missing between them belong to no member.
enum KasixDispid : DISPID {
    DISPID_Kasix_VnesPari = 0x60030000,                   ///< _Kasix::VnesPari().
    DISPID_Kasix_VerzijaKasix = 0x60030001,               ///< _Kasix::VerzijaKasix().
    DISPID_Kasix_PecatiRed = 0x60030002,                  ///< _Kasix::PecatiRed().
    DISPID_Kasix_PecatiRedMK = 0x60030003,                ///< _Kasix::PecatiRedMK().
    DISPID_Kasix_PocniSmetka = 0x60030004,                ///< _Kasix::PocniSmetka().
    DISPID_Kasix_PocniStornoSmetka = 0x60030005,          ///< _Kasix::PocniStornoSmetka().
    DISPID_Kasix_PlakanjeNaSmetka = 0x60030006,           ///< _Kasix::PlakanjeNaSmetka().
    DISPID_Kasix_PlakanjeNaSmetkaSoNacin = 0x60030007,    ///< _Kasix::PlakanjeNaSmetkaSoNacin().
    DISPID_Kasix_ZatvaranjeNaSmetka = 0x60030008,         ///< _Kasix::ZatvaranjeNaSmetka().
    DISPID_Kasix_ZatvaranjeNaStornoSmetka = 0x60030009,   ///< _Kasix::ZatvaranjeNaStornoSmetka().
    DISPID_Kasix_PecatiBezNuliranje = 0x6003000a,         ///< _Kasix::PecatiBezNuliranje().
    DISPID_Kasix_PecatiSoNuliranje = 0x6003000b,          ///< _Kasix::PecatiSoNuliranje().
    DISPID_Kasix_DijagnostikaEkran = 0x6003000c,          ///< _Kasix::DijagnostikaEkran().
    DISPID_Kasix_DijagnostikaPrevedi = 0x6003000d,        ///< _Kasix::DijagnostikaPrevedi().
    DISPID_Kasix_DijagnostikaPrinter = 0x60030010,        ///< _Kasix::DijagnostikaPrinter().
    DISPID_Kasix_InicirajPort = 0x60030011,               ///< _Kasix::InicirajPort().
    DISPID_Kasix_ZatvoriPort = 0x60030012,                ///< _Kasix::ZatvoriPort().
    DISPID_Kasix_Procitaj_DatumCas = 0x60030017,          ///< _Kasix::Procitaj_DatumCas().
    DISPID_Kasix_Namesti_DatumCas = 0x60030018,           ///< _Kasix::Namesti_DatumCas().
    DISPID_Kasix_FinIzvEkran = 0x60030019,                ///< _Kasix::FinIzvEkran().
    DISPID_Kasix_FinIzvPrnSkraten = 0x6003001a,           ///< _Kasix::FinIzvPrnSkraten().
    DISPID_Kasix_FinIzvPrnDetalen = 0x6003001b,           ///< _Kasix::FinIzvPrnDetalen().
    DISPID_Kasix_FinIzvPrnSkrSm = 0x6003001c,             ///< _Kasix::FinIzvPrnSkrSm().
    DISPID_Kasix_FinIzvPrnDetSm = 0x6003001d,             ///< _Kasix::FinIzvPrnDetSm().
    DISPID_Kasix_PostNaslovSka = 0x6003001e,              ///< _Kasix::PostNaslovSka().
    DISPID_Kasix_LNStr = 0x6003001f,                      ///< _Kasix::LNStr().
    DISPID_Kasix_PratiSirovaKomanda = 0x60030020,         ///< _Kasix::PratiSirovaKomanda().
    DISPID_Kasix_PratiKomandaSoRezultatFlex = 0x60030022, ///< _Kasix::PratiKomandaSoRezultatFlex().
    DISPID_Kasix_DnevenEkran = 0x60030023,                ///< _Kasix::DnevenEkran().
};

/**
 * @brief The dual interface of Kasix: each method calls the method of the same
 * name of kasix::Kasix, whose comment tells what it sends and answers.
 *
 * Through the vtable a failure is the method's HRESULT, and the thread's error
 * object (GetErrorInfo()) holds its description; through IDispatch::Invoke it
 * is DISP_E_EXCEPTION with EXCEPINFO.
 */
struct _Kasix : public IDispatch {
    /**
     * @brief Records a cash entry: kasix::Kasix::VnesPari().
     * @param IznosPari [in] the amount.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE VnesPari(FLOAT IznosPari, BSTR *Rezultat, BSTR *IzlezenStatus,
                                               VARIANT_BOOL *retval) = 0;
    /**
     * @brief The driver's version text: kasix::Kasix::VerzijaKasix().
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE VerzijaKasix(BSTR *retval) = 0;
    /**
     * @brief Registers one article on the open receipt: kasix::Kasix::PecatiRed().
     * @param Opis [in] the article's description.
     * @param Kolic [in] the quantity.
     * @param Cena [in] the unit price.
     * @param ProcDanok [in] the tax percentage (18 for 18 %).
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiRed(BSTR Opis, FLOAT Kolic, FLOAT Cena, FLOAT ProcDanok,
                                                BSTR *Rezultat, BSTR *IzlezenStatus,
                                                VARIANT_BOOL *retval) = 0;
    /**
     * @brief Registers one article with the marker "@": kasix::Kasix::PecatiRedMK().
     * @param Opis [in] the article's description.
     * @param Kolic [in] the quantity.
     * @param Cena [in] the unit price.
     * @param ProcDanok [in] the tax percentage (18 for 18 %).
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiRedMK(BSTR Opis, FLOAT Kolic, FLOAT Cena,
                                                  FLOAT ProcDanok, BSTR *Rezultat,
                                                  BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    /**
     * @brief Opens a sale receipt: kasix::Kasix::PocniSmetka().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PocniSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                  VARIANT_BOOL *retval) = 0;
    /**
     * @brief Opens a refund receipt: kasix::Kasix::PocniStornoSmetka().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PocniStornoSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        VARIANT_BOOL *retval) = 0;
    /**
     * @brief Pays the open receipt: kasix::Kasix::PlakanjeNaSmetka().
     * @param Poraka1 [in] by reference, only read: the first message line.
     * @param Poraka2 [in] by reference, only read: the second message line.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PlakanjeNaSmetka(BSTR *Poraka1, BSTR *Poraka2, BSTR *Rezultat,
                                                       BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    /**
     * @brief Pays the open receipt with a method and an amount:
     * kasix::Kasix::PlakanjeNaSmetkaSoNacin().
     * @param Poraka1 [in] by reference, only read: the first message line.
     * @param Poraka2 [in] by reference, only read: the second message line.
     * @param Nacin [in] by reference, only read: the payment method.
     * @param Iznos [in] by reference, only read: the amount paid.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PlakanjeNaSmetkaSoNacin(BSTR *Poraka1, BSTR *Poraka2,
                                                              BSTR *Nacin, FLOAT *Iznos,
                                                              BSTR *Rezultat, BSTR *IzlezenStatus,
                                                              VARIANT_BOOL *retval) = 0;
    /**
     * @brief Closes the open sale receipt: kasix::Kasix::ZatvaranjeNaSmetka().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE ZatvaranjeNaSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                         VARIANT_BOOL *retval) = 0;
    /**
     * @brief Closes the open refund receipt: kasix::Kasix::ZatvaranjeNaStornoSmetka().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE ZatvaranjeNaStornoSmetka(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                               VARIANT_BOOL *retval) = 0;
    /**
     * @brief Prints the daily report without zeroing: kasix::Kasix::PecatiBezNuliranje().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiBezNuliranje(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                         VARIANT_BOOL *retval) = 0;
    /**
     * @brief Prints the daily report with zeroing: kasix::Kasix::PecatiSoNuliranje().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiSoNuliranje(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        VARIANT_BOOL *retval) = 0;
    /**
     * @brief Reads and translates the printer's status bytes: kasix::Kasix::DijagnostikaEkran().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE DijagnostikaEkran(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        BSTR *retval) = 0;
    /**
     * @brief Translates six status bytes: kasix::Kasix::DijagnostikaPrevedi().
     * @param Rezultat [in] the status text: its first six characters are the status bytes.
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE DijagnostikaPrevedi(BSTR Rezultat, BSTR *retval) = 0;
    /**
     * @brief Sends the printer's diagnostic command: kasix::Kasix::DijagnostikaPrinter().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE DijagnostikaPrinter(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                          VARIANT_BOOL *retval) = 0;
    /**
     * @brief Opens the printer's port: kasix::Kasix::InicirajPort().
     * @param PortNum [in] the port, 1 to 255.
     * @param retval [out, retval] receives the native method's value.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE InicirajPort(BYTE PortNum, LONG *retval) = 0;
    /**
     * @brief Closes the port: kasix::Kasix::ZatvoriPort().
     * @param retval [out, retval] receives the native method's value.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE ZatvoriPort(SHORT *retval) = 0;
    /**
     * @brief Reads the printer's date and time: kasix::Kasix::Procitaj_DatumCas().
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE Procitaj_DatumCas(BSTR *Rezultat, BSTR *IzlezenStatus,
                                                        BSTR *retval) = 0;
    /**
     * @brief Sets the printer's date and time: kasix::Kasix::Namesti_DatumCas().
     * @param ddMMyy [in] by reference, only read: the date, dd-MM-yy.
     * @param Vreme [in] by reference, only read: the time, HH:MM.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE Namesti_DatumCas(BSTR *ddMMyy, BSTR *Vreme, BSTR *Rezultat,
                                                       BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    /**
     * @brief Reads the fiscal memory's totals of a date range: kasix::Kasix::FinIzvEkran().
     * @param ddMMyy_Od [in] by reference, only read: the first day, ddMMyy.
     * @param ddMMyy_Do [in] by reference, only read: the last day, ddMMyy.
     * @param VkProdA [in, out] receives the sales total of tax group A.
     * @param VkProdB [in, out] receives the sales total of tax group B.
     * @param VkStornoA [in, out] receives the refund total of tax group A.
     * @param VkStornoB [in, out] receives the refund total of tax group B.
     * @param VkSmetki [in, out] receives the number of receipts.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE FinIzvEkran(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do, FLOAT *VkProdA,
                                                  FLOAT *VkProdB, FLOAT *VkStornoA,
                                                  FLOAT *VkStornoB, FLOAT *VkSmetki, BSTR *Rezultat,
                                                  BSTR *IzlezenStatus, BSTR *retval) = 0;
    /**
     * @brief Prints the short fiscal-memory report of a date range:
     * kasix::Kasix::FinIzvPrnSkraten().
     * @param ddMMyy_Od [in] by reference, only read: the first day, ddMMyy.
     * @param ddMMyy_Do [in] by reference, only read: the last day, ddMMyy.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnSkraten(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do,
                                                       BSTR *Rezultat, BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    /**
     * @brief Prints the detailed fiscal-memory report of a date range:
     * kasix::Kasix::FinIzvPrnDetalen().
     * @param ddMMyy_Od [in] by reference, only read: the first day, ddMMyy.
     * @param ddMMyy_Do [in] by reference, only read: the last day, ddMMyy.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnDetalen(BSTR *ddMMyy_Od, BSTR *ddMMyy_Do,
                                                       BSTR *Rezultat, BSTR *IzlezenStatus,
                                                       VARIANT_BOOL *retval) = 0;
    /**
     * @brief Prints the short fiscal-memory report of a range of numbers:
     * kasix::Kasix::FinIzvPrnSkrSm().
     * @param Broj_Od [in] by reference, only read: the first number, 0 to 9999.
     * @param Broj_Do [in] by reference, only read: the last number, 0 to 9999.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnSkrSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat,
                                                     BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    /**
     * @brief Prints the detailed fiscal-memory report of a range of numbers:
     * kasix::Kasix::FinIzvPrnDetSm().
     * @param Broj_Od [in] by reference, only read: the first number, 0 to 9999.
     * @param Broj_Do [in] by reference, only read: the last number, 0 to 9999.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE FinIzvPrnDetSm(LONG *Broj_Od, LONG *Broj_Do, BSTR *Rezultat,
                                                     BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    /**
     * @brief Sets one of the receipt's six header lines: kasix::Kasix::PostNaslovSka().
     * @param Naslov [in] by reference, only read: the header line's text.
     * @param Redica [in] by reference, only read: the header line, 1 to 6.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PostNaslovSka(BSTR *Naslov, SHORT *Redica, BSTR *Rezultat,
                                                    BSTR *IzlezenStatus, VARIANT_BOOL *retval) = 0;
    /**
     * @brief Writes a whole number with leading zeros: kasix::Kasix::LNStr().
     * @param iW [in] by reference, only read: the number.
     * @param wdolz [in] by reference, only read: the width.
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE LNStr(LONG *iW, SHORT *wdolz, BSTR *retval) = 0;
    /**
     * @brief Sends any command and throws the answer away: kasix::Kasix::PratiSirovaKomanda().
     * @param Komanda [in] the command text: the command code, then its data.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PratiSirovaKomanda(BSTR Komanda, VARIANT_BOOL *retval) = 0;
    /**
     * @brief Sends any command and returns both answer texts:
     * kasix::Kasix::PratiKomandaSoRezultatFlex().
     * @param Komanda [in] the command text: the command code, then its data.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's result: VARIANT_TRUE (-1) or
     * VARIANT_FALSE (0).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE PratiKomandaSoRezultatFlex(BSTR Komanda, BSTR *Rezultat,
                                                                 BSTR *IzlezenStatus,
                                                                 VARIANT_BOOL *retval) = 0;
    /**
     * @brief Reads the day's running totals: kasix::Kasix::DnevenEkran().
     * @param VkProd [in, out] receives the day's sales total.
     * @param VkProdA [in, out] receives the sales total of tax group A.
     * @param VkProdB [in, out] receives the sales total of tax group B.
     * @param Rezultat [in, out] the answer's data part: a valid BSTR (or null) in, the new text out
     * (the old one is freed).
     * @param IzlezenStatus [in, out] the answer's status part, likewise.
     * @param retval [out, retval] receives the native method's text in a new BSTR, which the caller
     * frees.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY); on failure only the retval is written, zero / null.
     */
    virtual HRESULT STDMETHODCALLTYPE DnevenEkran(FLOAT *VkProd, FLOAT *VkProdA, FLOAT *VkProdB,
                                                  BSTR *Rezultat, BSTR *IzlezenStatus,
                                                  BSTR *retval) = 0;
};
