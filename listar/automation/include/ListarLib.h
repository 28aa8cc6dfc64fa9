/**
 * @file
 * @brief ListarLib: the automation interface of the draft-printing component, for hosts and for the
 * component itself.
 *
 * Class Listar (ProgID "ListarLib.Listar", apartment threading, single-
 * threaded: an object is called only on the thread that created it) with one
 * dual interface, _Listar (hidden, not extensible): the seven standard
 * IUnknown and IDispatch slots, then the accessors of the properties xx and yy
 * (get, put, get, put), then the 15 methods in this order. Each returns an
 * HRESULT; none has a result beyond success or failure, except the property
 * gets (their [out, retval] pointer). Positions and distances are millimetres;
 * paper sizes twips. Texts passed by reference (PecatiRed's sText,
 * ZavrsiPrinter's sVkIznos) are only read; PozicijaPoX and PozicijaPoY write
 * their float on success only.
 *
 * Failures come back as the method's HRESULT: a printer-service failure with
 * the service's own code (0x80040501-0x80040507, see platform/printer.h),
 * overflow 0x800A0006, a call from another thread RPC_E_WRONG_THREAD. Through
 * IDispatch::Invoke they come as DISP_E_EXCEPTION with EXCEPINFO (scode = that
 * code, source "ListarLib.Listar", the description).
 */
#pragma once

#include "automation/com.h"

/// @brief The class id of Listar: {DE0D19E8-9E4C-4262-8CCD-D05F324AEACF}.
inline constexpr CLSID CLSID_Listar = {
    0xDE0D19E8, 0x9E4C, 0x4262, {0x8C, 0xCD, 0xD0, 0x5F, 0x32, 0x4A, 0xEA, 0xCF}};
/// @brief The interface id of _Listar: {2E42C0D8-0561-43BB-BFE8-6B2BFE49AFC6}.
inline constexpr IID IID__Listar = {
    0x2E42C0D8, 0x0561, 0x43BB, {0xBF, 0xE8, 0x6B, 0x2B, 0xFE, 0x49, 0xAF, 0xC6}};
/// @brief The id of the type library ListarLib: {BB6A1E53-1AC5-4111-AF5E-62AE00B2AF5A}.
inline constexpr GUID LIBID_ListarLib = {
    0xBB6A1E53, 0x1AC5, 0x4111, {0xAF, 0x5E, 0x62, 0xAE, 0x00, 0xB2, 0xAF, 0x5A}};

/// @brief The ProgID as registration records it (8-bit text).
#define LISTAR_PROGID_NARROW "ListarLib.Listar"
/// @brief The ProgID as the UTF-16 text of hosts (CLSIDFromProgID()) and of
/// EXCEPINFO::bstrSource.
#define LISTAR_PROGID u"" LISTAR_PROGID_NARROW

#ifndef RPC_E_WRONG_THREAD
/// @brief A call from another thread than the one that created the object.
#define RPC_E_WRONG_THREAD ((HRESULT)0x8001010EL)
#endif

/// @brief The dispatch ids of _Listar.
enum ListarDispid : DISPID {
    DISPID_Listar_xx = 0x40030000, ///< The property xx (_Listar::get_xx(), _Listar::put_xx()).
    DISPID_Listar_yy = 0x40030001, ///< The property yy (_Listar::get_yy(), _Listar::put_yy()).
    DISPID_Listar_PostaviPrinter = 0x60030000,     ///< _Listar::PostaviPrinter().
    DISPID_Listar_PecatiZaglavie = 0x60030001,     ///< _Listar::PecatiZaglavie().
    DISPID_Listar_PecatiNaslTablica = 0x60030002,  ///< _Listar::PecatiNaslTablica().
    DISPID_Listar_PecatiRed = 0x60030003,          ///< _Listar::PecatiRed().
    DISPID_Listar_DodajProred = 0x60030004,        ///< _Listar::DodajProred().
    DISPID_Listar_SkokniRed = 0x60030005,          ///< _Listar::SkokniRed().
    DISPID_Listar_NovaStrana = 0x60030006,         ///< _Listar::NovaStrana().
    DISPID_Listar_PecXY0 = 0x60030007,             ///< _Listar::PecXY0().
    DISPID_Listar_PostaviY = 0x60030008,           ///< _Listar::PostaviY().
    DISPID_Listar_ZavrsiPrinter = 0x60030009,      ///< _Listar::ZavrsiPrinter().
    DISPID_Listar_PostaviFont = 0x6003000A,        ///< _Listar::PostaviFont().
    DISPID_Listar_PostaviNeDraftFont = 0x6003000B, ///< _Listar::PostaviNeDraftFont().
    DISPID_Listar_PecatiLogo = 0x6003000C,         ///< _Listar::PecatiLogo().
    DISPID_Listar_PozicijaPoX = 0x6003000D,        ///< _Listar::PozicijaPoX().
    DISPID_Listar_PozicijaPoY = 0x6003000E,        ///< _Listar::PozicijaPoY().
};

/**
 * @brief The dual interface of Listar: each method calls the member of the same
 * name of listar::Listar, whose comment tells what it prints.
 *
 * Through the vtable a failure is the method's HRESULT, and the thread's error
 * object (GetErrorInfo()) holds its description; through IDispatch::Invoke it
 * is DISP_E_EXCEPTION with EXCEPINFO.
 */
struct _Listar : public IDispatch {
    /**
     * @brief Reads the property xx: listar::Listar::xx.
     * @param Result [out, retval] receives xx, millimetres.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE get_xx(FLOAT *Result) = 0;
    /**
     * @brief Writes the property xx: listar::Listar::xx.
     * @param value [in] the new xx, millimetres.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE put_xx(FLOAT value) = 0;
    /**
     * @brief Reads the property yy: listar::Listar::yy.
     * @param Result [out, retval] receives yy, millimetres.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE get_yy(FLOAT *Result) = 0;
    /**
     * @brief Writes the property yy: listar::Listar::yy.
     * @param value [in] the new yy, millimetres.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE put_yy(FLOAT value) = 0;
    /**
     * @brief Selects and sets up the printer: listar::Listar::PostaviPrinter().
     * @param KojPrinter [in] the printer's device name.
     * @param KojaVisina [in] paper height in twips; -1 leaves it.
     * @param KojaSirina [in] paper width in twips; -1 leaves it.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PostaviPrinter(BSTR KojPrinter, SHORT KojaVisina,
                                                     SHORT KojaSirina) = 0;
    /**
     * @brief Prints the header block: listar::Listar::PecatiZaglavie().
     * @param x [in] millimetres from the left edge.
     * @param y [in] millimetres from the top edge.
     * @param VertOff [in] the lines' pitch, millimetres.
     * @param sIme [in] the first line (the name).
     * @param sAdresa [in] the second line (the address).
     * @param sMesto [in] the third line (the place).
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiZaglavie(FLOAT x, FLOAT y, FLOAT VertOff, BSTR sIme,
                                                     BSTR sAdresa, BSTR sMesto) = 0;
    /**
     * @brief Prints a table title with its underline: listar::Listar::PecatiNaslTablica().
     * @param x [in] millimetres from the left edge.
     * @param sText [in] the text.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiNaslTablica(FLOAT x, BSTR sText) = 0;
    /**
     * @brief Prints one row: listar::Listar::PecatiRed().
     * @param x [in] millimetres from the left edge.
     * @param sText [in] by reference, only read: the row.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiRed(FLOAT x, BSTR *sText) = 0;
    /**
     * @brief Adds space before the next title or row: listar::Listar::DodajProred().
     * @param VisPror [in] the space, millimetres.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE DodajProred(FLOAT VisPror) = 0;
    /**
     * @brief Prints an empty line: listar::Listar::SkokniRed().
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE SkokniRed() = 0;
    /**
     * @brief Ends the page: listar::Listar::NovaStrana().
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE NovaStrana() = 0;
    /**
     * @brief Prints one line at a position: listar::Listar::PecXY0().
     * @param x [in] millimetres from the left edge.
     * @param y [in] millimetres from the top edge.
     * @param sText [in] the text.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PecXY0(FLOAT x, FLOAT y, BSTR sText) = 0;
    /**
     * @brief Sets the vertical cursor: listar::Listar::PostaviY().
     * @param y [in] millimetres from the top edge.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PostaviY(FLOAT y) = 0;
    /**
     * @brief Ends the document: listar::Listar::ZavrsiPrinter().
     * @param x [in] not read.
     * @param sVkIznos [in] by reference, not read and not changed.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE ZavrsiPrinter(FLOAT x, BSTR *sVkIznos) = 0;
    /**
     * @brief Selects a resident draft font: listar::Listar::PostaviFont().
     * @param KojFont [in] the keyword.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PostaviFont(BSTR KojFont) = 0;
    /**
     * @brief Selects any font by name and size: listar::Listar::PostaviNeDraftFont().
     * @param ImeNaFont [in] the font's name.
     * @param GolFont [in] the size in points.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PostaviNeDraftFont(BSTR ImeNaFont, SHORT GolFont) = 0;
    /**
     * @brief Draws a picture: listar::Listar::PecatiLogo().
     * @param ImeNaLogo [in] the picture file's name.
     * @param x [in] millimetres from the left edge.
     * @param y [in] millimetres from the top edge.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PecatiLogo(BSTR ImeNaLogo, FLOAT x, FLOAT y) = 0;
    /**
     * @brief Reads the printer's horizontal position: listar::Listar::PozicijaPoX().
     * @param xPos [out] receives the position in millimetres; written on success only.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PozicijaPoX(FLOAT *xPos) = 0;
    /**
     * @brief Reads the printer's vertical position: listar::Listar::PozicijaPoY().
     * @param yPos [out] receives the position in millimetres; written on success only.
     * @return S_OK, or a failure code of the file's description (E_POINTER for a null pointer,
     * E_OUTOFMEMORY).
     */
    virtual HRESULT STDMETHODCALLTYPE PozicijaPoY(FLOAT *yPos) = 0;
};
