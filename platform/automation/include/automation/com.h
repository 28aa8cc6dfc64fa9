/**
 * @file
 * @brief The automation ABI on POSIX: the subset of COM that in-process components and their hosts
 * need, under the COM names, with the COM layout, so that a host or a component written for one
 * platform compiles for the other.
 *
 * On Windows this header only pulls in the system's own COM headers.
 *
 * Types: GUID/CLSID/IID, HRESULT, OLECHAR (char16_t), BSTR (UTF-16 code units,
 * preceded by a 32-bit byte length, followed by a 16-bit zero; a null BSTR
 * reads as the empty text), VARIANT_BOOL (VARIANT_TRUE = -1), VARIANT with the
 * VT_ tags, DISPPARAMS, EXCEPINFO, DISPID.
 * Interfaces (pure virtual classes, standard slot order): IUnknown, IDispatch,
 * IClassFactory, IErrorInfo, ICreateErrorInfo, ISupportErrorInfo.
 * Functions of the runtime libautomation.so (C linkage): SysAllocString,
 * SysAllocStringLen, SysFreeString, SysStringLen, SysStringByteLen,
 * VariantInit, VariantClear, VariantCopy, VariantChangeType, CoInitializeEx,
 * CoUninitialize, CLSIDFromProgID, CoCreateInstance, CreateErrorInfo,
 * SetErrorInfo, GetErrorInfo.
 */
#pragma once

#if defined(_WIN32)

#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#else

#include <cstdint>
#include <cstring>

// ---- calling convention and linkage -------------------------------------

/// @brief The calling convention of interface methods: the platform's own (__stdcall on Windows).
#define STDMETHODCALLTYPE
/// @brief The calling convention of the runtime's functions: the platform's own (__stdcall on
/// Windows).
#define STDAPICALLTYPE
/// @brief Declares a runtime function (C linkage, exported) that returns an HRESULT.
#define WINOLEAPI extern "C" __attribute__((visibility("default"))) HRESULT
/// @brief Declares a runtime function (C linkage, exported) with another result.
/// @param type the function's result type.
#define WINOLEAPI_(type) extern "C" __attribute__((visibility("default"))) type
/// @brief Declares a runtime function of the text and variant group that returns an HRESULT.
#define WINOLEAUTAPI extern "C" __attribute__((visibility("default"))) HRESULT
/// @brief Declares a runtime function of the text and variant group with another result.
/// @param type the function's result type.
#define WINOLEAUTAPI_(type) extern "C" __attribute__((visibility("default"))) type
/// @brief Declares a function a component library exports (DllGetClassObject and the
/// others) that returns an HRESULT: C linkage, visible.
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT
/// @brief Declares a function a component library exports with another result.
/// @param type the function's result type.
#define STDAPI_(type) extern "C" __attribute__((visibility("default"))) type
/// @brief Declares an interface method that returns an HRESULT.
/// @param method the method's name.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
/// @brief Declares an interface method with another result.
/// @param type the method's result type.
/// @param method the method's name.
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
/// @brief Starts the definition of an interface method that returns an HRESULT.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
/// @brief Starts the definition of an interface method with another result.
/// @param type the method's result type.
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0 ///< Marks an interface method pure (`= 0`).

// ---- basic types (Windows widths, whatever the data model) --------------

typedef uint8_t BYTE;       ///< 8-bit unsigned integer.
typedef uint16_t WORD;      ///< 16-bit unsigned integer.
typedef uint32_t DWORD;     ///< 32-bit unsigned integer.
typedef int16_t SHORT;      ///< 16-bit signed integer.
typedef uint16_t USHORT;    ///< 16-bit unsigned integer.
typedef int32_t LONG;       ///< 32-bit signed integer, on every data model.
typedef uint32_t ULONG;     ///< 32-bit unsigned integer, on every data model.
typedef int64_t LONGLONG;   ///< 64-bit signed integer.
typedef uint64_t ULONGLONG; ///< 64-bit unsigned integer.
typedef int INT;            ///< The platform's int.
typedef unsigned int UINT;  ///< The platform's unsigned int.
typedef int32_t BOOL;       ///< 32-bit truth value: TRUE (1) or FALSE (0).
typedef char CHAR;          ///< 8-bit character.
typedef float FLOAT;        ///< 32-bit floating point.
typedef double DOUBLE;      ///< 64-bit floating point.
typedef void *PVOID;        ///< Untyped pointer.
typedef void *LPVOID;       ///< Untyped pointer.
/// @brief Result of a call: 0 or more succeeded, negative failed (see SUCCEEDED(), FAILED()).
typedef LONG HRESULT;
typedef LONG SCODE; ///< A status code, the same values as HRESULT.
/// @brief Locale id (LOCALE_USER_DEFAULT and the others); the runtime works locale-independently.
typedef DWORD LCID;
typedef double DATE; ///< Date and time: days since 30 December 1899, the fraction the time of day.
typedef unsigned short VARTYPE; ///< Type tag of a VARIANT (VARENUM values).
typedef LONG DISPID;            ///< Dispatch id of a member of a dispatch interface.
typedef DISPID MEMBERID;        ///< Id of a member, the same values as DISPID.

#ifndef TRUE
#define TRUE 1 ///< The BOOL value true.
#endif
#ifndef FALSE
#define FALSE 0 ///< The BOOL value false.
#endif

typedef char16_t OLECHAR;         ///< A UTF-16 code unit, the character of every automation text.
typedef OLECHAR *LPOLESTR;        ///< A zero-terminated UTF-16 text.
typedef const OLECHAR *LPCOLESTR; ///< A zero-terminated UTF-16 text, read only.
/// @brief An automation text: UTF-16 code units preceded by a 32-bit byte length and followed by a
/// 16-bit zero; null reads as the empty text. Made by SysAllocString(), freed by SysFreeString().
typedef OLECHAR *BSTR;
typedef BSTR *LPBSTR; ///< Pointer to a BSTR.

typedef short VARIANT_BOOL; ///< Automation truth value: VARIANT_TRUE (-1) or VARIANT_FALSE (0).
#define VARIANT_TRUE ((VARIANT_BOOL)-1) ///< The VARIANT_BOOL value true: all bits set.
#define VARIANT_FALSE ((VARIANT_BOOL)0) ///< The VARIANT_BOOL value false.

#define LOCALE_SYSTEM_DEFAULT 0x0800 ///< The system's default locale.
#define LOCALE_USER_DEFAULT 0x0400   ///< The user's default locale.
#define LOCALE_NEUTRAL 0x0000        ///< The neutral locale.

// ---- GUID ---------------------------------------------------------------

/// @brief A 128-bit globally unique identifier, in the Windows layout (16 bytes).
typedef struct _GUID {
    uint32_t Data1;   ///< First 32 bits.
    uint16_t Data2;   ///< Next 16 bits.
    uint16_t Data3;   ///< Next 16 bits.
    uint8_t Data4[8]; ///< Last 64 bits, as bytes.
} GUID;
typedef GUID IID;              ///< Interface identifier.
typedef GUID CLSID;            ///< Class identifier.
typedef IID *LPIID;            ///< Pointer to an IID.
typedef CLSID *LPCLSID;        ///< Pointer to a CLSID.
typedef const GUID &REFGUID;   ///< A GUID passed by reference.
typedef const IID &REFIID;     ///< An IID passed by reference.
typedef const CLSID &REFCLSID; ///< A CLSID passed by reference.

/// @brief Compares two GUIDs byte by byte.
/// @param a one GUID.
/// @param b the other.
/// @return true when all 16 bytes are equal.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
/// @brief Compares two interface ids, as IsEqualGUID().
/// @param a one IID.
/// @param b the other.
/// @return true when they are equal.
inline bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
/// @brief Compares two class ids, as IsEqualGUID().
/// @param a one CLSID.
/// @param b the other.
/// @return true when they are equal.
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
/// @brief Compares two GUIDs, as IsEqualGUID().
/// @param a one GUID.
/// @param b the other.
/// @return true when they are equal.
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
/// @brief Compares two GUIDs, as IsEqualGUID().
/// @param a one GUID.
/// @param b the other.
/// @return true when they differ.
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

/// @brief The null GUID (all zero): no interface.
inline constexpr IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = IID_NULL; ///< The null GUID as a class id: no class.
/// @brief The IID of IUnknown.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/// @brief The IID of IClassFactory.
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/// @brief The IID of IDispatch.
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/// @brief The IID of IErrorInfo.
inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
/// @brief The IID of ICreateErrorInfo.
inline constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
/// @brief The IID of ISupportErrorInfo.
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// ---- HRESULT ------------------------------------------------------------

/// @brief Whether a call succeeded.
/// @param hr an HRESULT.
/// @return true when @p hr is 0 or more.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
/// @brief Whether a call failed.
/// @param hr an HRESULT.
/// @return true when @p hr is negative.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
/// @brief The code part of an HRESULT.
/// @param hr an HRESULT.
/// @return its low 16 bits.
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
/// @brief The facility part of an HRESULT.
/// @param hr an HRESULT.
/// @return its bits 16 to 28.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
/// @brief Builds an HRESULT.
/// @param sev severity: 1 for a failure, 0 for success.
/// @param fac the facility (4 for interface-defined codes).
/// @param code the code, 16 bits.
/// @return the HRESULT.
#define MAKE_HRESULT(sev, fac, code)                                                               \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))

#define S_OK ((HRESULT)0)                    ///< Success.
#define S_FALSE ((HRESULT)1)                 ///< Success with the answer "no" (or "nothing there").
#define E_NOTIMPL ((HRESULT)0x80004001L)     ///< The method is not implemented.
#define E_NOINTERFACE ((HRESULT)0x80004002L) ///< The object does not offer the interface asked for.
#define E_POINTER ((HRESULT)0x80004003L)     ///< A null pointer where one is required.
#define E_ABORT ((HRESULT)0x80004004L)       ///< The operation was aborted.
#define E_FAIL ((HRESULT)0x80004005L)        ///< Unspecified failure.
/// @brief Unexpected failure (for example a call in the wrong state).
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L) ///< Access denied.
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)  ///< Out of memory.
#define E_INVALIDARG ((HRESULT)0x80070057L)   ///< An argument is invalid.

/// @brief CoInitializeEx() with another threading model than the thread already has.
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
/// @brief The class cannot be aggregated (a non-null outer object was given).
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
/// @brief The library does not provide the class asked for.
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_READREGDB ((HRESULT)0x80040150L)   ///< The registry directory could not be read.
#define REGDB_E_WRITEREGDB ((HRESULT)0x80040151L)  ///< The registry directory could not be written.
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L) ///< The class is not registered.
/// @brief The library could not register or unregister its classes.
#define SELFREG_E_CLASS ((HRESULT)0x80040201L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L) ///< The thread has not called CoInitializeEx().
/// @brief The ProgID or class-id text is not registered or not valid.
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L) ///< The class's library could not be loaded.
/// @brief The class's library lacks DllGetClassObject or failed in it.
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)

/// @brief IDispatch::Invoke(): the interface id is not IID_NULL.
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001L)
/// @brief No member with that dispatch id, or not callable that way.
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004L) ///< A named argument matches no parameter.
/// @brief An argument cannot be converted to its parameter's type.
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L) ///< IDispatch::GetIDsOfNames(): an unknown name.
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007L) ///< Named arguments are not supported.
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)  ///< An unknown VARIANT type.
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)   ///< The member failed; the EXCEPINFO tells how.
#define DISP_E_OVERFLOW ((HRESULT)0x8002000AL)    ///< A value outside the range of its target type.
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)    ///< An index outside its range.
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)    ///< The wrong number of arguments.
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000FL) ///< A required argument is missing.

// ---- VARIANT ------------------------------------------------------------

/// @brief The type tags of a VARIANT (its `vt`).
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,         ///< No value.
    VT_NULL = 1,          ///< The null value.
    VT_I2 = 2,            ///< SHORT, in `iVal`.
    VT_I4 = 3,            ///< LONG, in `lVal`.
    VT_R4 = 4,            ///< FLOAT, in `fltVal`.
    VT_R8 = 5,            ///< DOUBLE, in `dblVal`.
    VT_CY = 6,            ///< Currency (not converted by this runtime).
    VT_DATE = 7,          ///< DATE, in `date`.
    VT_BSTR = 8,          ///< BSTR, in `bstrVal` (owned by the variant).
    VT_DISPATCH = 9,      ///< IDispatch pointer, in `pdispVal` (a reference owned by the variant).
    VT_ERROR = 10,        ///< SCODE, in `scode`.
    VT_BOOL = 11,         ///< VARIANT_BOOL, in `boolVal`.
    VT_VARIANT = 12,      ///< VARIANT (with VT_BYREF: `pvarVal`).
    VT_UNKNOWN = 13,      ///< IUnknown pointer, in `punkVal` (a reference owned by the variant).
    VT_DECIMAL = 14,      ///< Decimal (not converted by this runtime).
    VT_I1 = 16,           ///< CHAR, in `cVal`.
    VT_UI1 = 17,          ///< BYTE, in `bVal`.
    VT_UI2 = 18,          ///< USHORT, in `uiVal`.
    VT_UI4 = 19,          ///< ULONG, in `ulVal`.
    VT_I8 = 20,           ///< LONGLONG, in `llVal`.
    VT_UI8 = 21,          ///< ULONGLONG, in `ullVal`.
    VT_INT = 22,          ///< INT, in `intVal`.
    VT_UINT = 23,         ///< UINT, in `uintVal`.
    VT_VOID = 24,         ///< No value (a result type).
    VT_HRESULT = 25,      ///< HRESULT (a result type).
    VT_ARRAY = 0x2000,    ///< Flag: an array of the type (not supported by this runtime).
    VT_BYREF = 0x4000,    ///< Flag: a pointer to a value of the type, in the `p...Val` members.
    VT_RESERVED = 0x8000, ///< Reserved flag.
    VT_TYPEMASK = 0x0FFF, ///< Mask of the type without its flags.
};

// VariantChangeType flags.
/// @brief VariantChangeType() flag: do not ask an object for its value property.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02 ///< VariantChangeType() flag: VT_BOOL to text as "True" / "False".
/// @brief VariantChangeType() flag: ignore the user's locale overrides.
#define VARIANT_NOUSEROVERRIDE 0x04
/// @brief VariantChangeType() flag: VT_BOOL texts in the locale's language.
#define VARIANT_LOCALBOOL 0x10

struct IUnknown;
struct IDispatch;
struct ITypeInfo;

/// @brief A value of any automation type, tagged by `vt`.
///
/// Same size and member offsets as the Windows VARIANT (16 bytes on 32-bit
/// systems, 24 on 64-bit ones): tag, three reserved words, then the value.
/// Initialise with VariantInit(), free with VariantClear().
typedef struct tagVARIANT {
    VARTYPE vt;      ///< The type tag (VARENUM, possibly with VT_BYREF).
    WORD wReserved1; ///< Reserved.
    WORD wReserved2; ///< Reserved.
    WORD wReserved3; ///< Reserved.
    union {
        LONGLONG llVal;             ///< VT_I8.
        LONG lVal;                  ///< VT_I4.
        BYTE bVal;                  ///< VT_UI1.
        SHORT iVal;                 ///< VT_I2.
        FLOAT fltVal;               ///< VT_R4.
        DOUBLE dblVal;              ///< VT_R8.
        VARIANT_BOOL boolVal;       ///< VT_BOOL.
        SCODE scode;                ///< VT_ERROR.
        DATE date;                  ///< VT_DATE.
        BSTR bstrVal;               ///< VT_BSTR.
        IUnknown *punkVal;          ///< VT_UNKNOWN.
        IDispatch *pdispVal;        ///< VT_DISPATCH.
        BYTE *pbVal;                ///< VT_UI1 | VT_BYREF.
        SHORT *piVal;               ///< VT_I2 | VT_BYREF.
        LONG *plVal;                ///< VT_I4 | VT_BYREF.
        LONGLONG *pllVal;           ///< VT_I8 | VT_BYREF.
        FLOAT *pfltVal;             ///< VT_R4 | VT_BYREF.
        DOUBLE *pdblVal;            ///< VT_R8 | VT_BYREF.
        VARIANT_BOOL *pboolVal;     ///< VT_BOOL | VT_BYREF.
        SCODE *pscode;              ///< VT_ERROR | VT_BYREF.
        DATE *pdate;                ///< VT_DATE | VT_BYREF.
        BSTR *pbstrVal;             ///< VT_BSTR | VT_BYREF.
        IUnknown **ppunkVal;        ///< VT_UNKNOWN | VT_BYREF.
        IDispatch **ppdispVal;      ///< VT_DISPATCH | VT_BYREF.
        struct tagVARIANT *pvarVal; ///< VT_VARIANT | VT_BYREF.
        PVOID byref;                ///< Any VT_BYREF value, untyped.
        CHAR cVal;                  ///< VT_I1.
        USHORT uiVal;               ///< VT_UI2.
        ULONG ulVal;                ///< VT_UI4.
        ULONGLONG ullVal;           ///< VT_UI8.
        INT intVal;                 ///< VT_INT.
        UINT uintVal;               ///< VT_UINT.
        CHAR *pcVal;                ///< VT_I1 | VT_BYREF.
        USHORT *puiVal;             ///< VT_UI2 | VT_BYREF.
        ULONG *pulVal;              ///< VT_UI4 | VT_BYREF.
        ULONGLONG *pullVal;         ///< VT_UI8 | VT_BYREF.
        INT *pintVal;               ///< VT_INT | VT_BYREF.
        UINT *puintVal;             ///< VT_UINT | VT_BYREF.
        struct {
            PVOID pvRecord; ///< A record (not supported by this runtime).
            PVOID pRecInfo; ///< The record's description (not supported by this runtime).
        } brecVal;          ///< VT_RECORD (not supported by this runtime).
    };
} VARIANT;
typedef VARIANT VARIANTARG;    ///< A VARIANT used as an argument.
typedef VARIANT *LPVARIANT;    ///< Pointer to a VARIANT.
typedef VARIANT *LPVARIANTARG; ///< Pointer to a VARIANTARG.

/// @brief The type tag of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_VT(X) ((X)->vt)
/// @brief Whether the value is by reference (VT_BYREF set) of a VARIANT (an lvalue where it is a
/// member).
/// @param X a pointer to the VARIANT.
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
/// @brief The VT_UI1 value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_UI1(X) ((X)->bVal)
/// @brief The VT_I2 value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_I2(X) ((X)->iVal)
/// @brief The VT_I4 value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_I4(X) ((X)->lVal)
/// @brief The VT_I8 value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_I8(X) ((X)->llVal)
/// @brief The VT_R4 value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_R4(X) ((X)->fltVal)
/// @brief The VT_R8 value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_R8(X) ((X)->dblVal)
/// @brief The VT_BOOL value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_BOOL(X) ((X)->boolVal)
/// @brief The VT_BSTR value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_BSTR(X) ((X)->bstrVal)
/// @brief The VT_ERROR value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_ERROR(X) ((X)->scode)
/// @brief The VT_UNKNOWN value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_UNKNOWN(X) ((X)->punkVal)
/// @brief The VT_DISPATCH value of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_DISPATCH(X) ((X)->pdispVal)
/// @brief The VT_UI1 | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_UI1REF(X) ((X)->pbVal)
/// @brief The VT_I2 | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_I2REF(X) ((X)->piVal)
/// @brief The VT_I4 | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_I4REF(X) ((X)->plVal)
/// @brief The VT_R4 | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_R4REF(X) ((X)->pfltVal)
/// @brief The VT_R8 | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_R8REF(X) ((X)->pdblVal)
/// @brief The VT_BOOL | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_BOOLREF(X) ((X)->pboolVal)
/// @brief The VT_BSTR | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_BSTRREF(X) ((X)->pbstrVal)
/// @brief The VT_VARIANT | VT_BYREF pointer of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_VARIANTREF(X) ((X)->pvarVal)
/// @brief The VT_BYREF pointer, untyped of a VARIANT (an lvalue where it is a member).
/// @param X a pointer to the VARIANT.
#define V_BYREF(X) ((X)->byref)

// ---- dispatch -----------------------------------------------------------

#define DISPID_UNKNOWN ((DISPID)-1) ///< A name that IDispatch::GetIDsOfNames() does not know.
#define DISPID_VALUE ((DISPID)0)    ///< The object's default member (its value).
/// @brief The named argument that carries the new value of a property put.
#define DISPID_PROPERTYPUT ((DISPID)-3)

#define DISPATCH_METHOD 0x1         ///< IDispatch::Invoke() flag: call the member as a method.
#define DISPATCH_PROPERTYGET 0x2    ///< IDispatch::Invoke() flag: read the property.
#define DISPATCH_PROPERTYPUT 0x4    ///< IDispatch::Invoke() flag: write the property.
#define DISPATCH_PROPERTYPUTREF 0x8 ///< IDispatch::Invoke() flag: write the property by reference.

/// @brief The arguments of an IDispatch::Invoke() call.
typedef struct tagDISPPARAMS {
    VARIANTARG *rgvarg; ///< The arguments, last one first.
    /// @brief The dispatch ids of the named arguments (the first cNamedArgs of rgvarg).
    DISPID *rgdispidNamedArgs;
    UINT cArgs;      ///< Number of arguments.
    UINT cNamedArgs; ///< Number of named arguments.
} DISPPARAMS;

/// @brief What a member that failed with DISP_E_EXCEPTION tells its caller.
///
/// The caller frees the three BSTRs with SysFreeString().
typedef struct tagEXCEPINFO {
    WORD wCode;           ///< A code of the member's own; 0 when scode is used.
    WORD wReserved;       ///< Reserved.
    BSTR bstrSource;      ///< The failing object's ProgID.
    BSTR bstrDescription; ///< What went wrong, for the user.
    BSTR bstrHelpFile;    ///< A help file; null when there is none.
    DWORD dwHelpContext;  ///< The topic in the help file.
    PVOID pvReserved;     ///< Reserved.
    /// @brief Fills the structure in later; null (it is filled in at once).
    HRESULT(STDAPICALLTYPE *pfnDeferredFillIn)(struct tagEXCEPINFO *);
    SCODE scode; ///< VT_ERROR.
} EXCEPINFO,
    *LPEXCEPINFO; ///< EXCEPINFO, and a pointer to one.

// ---- interfaces ---------------------------------------------------------

/// @brief The root of every interface: asking for other interfaces and counting references.
struct IUnknown {
    /// @brief Asks the object for one of its interfaces.
    /// @param riid the interface's IID.
    /// @param ppvObject receives the interface, with a reference the caller
    ///     releases; null when the object does not offer it.
    /// @return S_OK, E_NOINTERFACE, or E_POINTER for a null @p ppvObject.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
    /// @brief Takes one more reference to the object.
    /// @return the new count, for diagnostics only.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    /// @brief Gives one reference back; the object ends with its last one.
    /// @return the new count, for diagnostics only.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown *LPUNKNOWN; ///< Pointer to an IUnknown.

/// @brief Late binding: members found by name and called with VARIANT arguments.
struct IDispatch : public IUnknown {
    /// @brief Whether the object offers type information.
    /// @param pctinfo receives 0 or 1.
    /// @return S_OK, or E_POINTER for a null @p pctinfo.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) = 0;
    /// @brief The object's type information.
    /// @param iTInfo must be 0.
    /// @param lcid the caller's locale.
    /// @param ppTInfo receives the type information, or null.
    /// @return S_OK, E_POINTER, or DISP_E_BADINDEX for another index or when the
    ///     object has none (components on POSIX carry no type library).
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) = 0;
    /// @brief Finds the dispatch ids of a member and of its named parameters.
    /// @param riid must be IID_NULL.
    /// @param rgszNames the member's name, then the parameters' names; compared
    ///     without regard to letter case.
    /// @param cNames the number of names.
    /// @param lcid the caller's locale.
    /// @param rgDispId receives one id per name, DISPID_UNKNOWN for an unknown one.
    /// @return S_OK, or DISP_E_UNKNOWNNAME when a name is unknown.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames,
                                                    LCID lcid, DISPID *rgDispId) = 0;
    /// @brief Calls a member.
    /// @param dispIdMember the member's dispatch id.
    /// @param riid must be IID_NULL (else DISP_E_UNKNOWNINTERFACE).
    /// @param lcid the caller's locale.
    /// @param wFlags DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT
    ///     or DISPATCH_PROPERTYPUTREF.
    /// @param pDispParams the arguments, converted to the parameters' types;
    ///     by-reference arguments receive what the member writes.
    /// @param pVarResult receives the result; may be null when it is not wanted.
    /// @param pExcepInfo receives the failure's description with DISP_E_EXCEPTION; may be null.
    /// @param puArgErr receives the index (in rgvarg) of the argument that failed
    ///     to convert; may be null.
    /// @return S_OK, DISP_E_EXCEPTION when the member failed, or another DISP_E_ code.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                             WORD wFlags, DISPPARAMS *pDispParams,
                                             VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                                             UINT *puArgErr) = 0;
};
typedef IDispatch *LPDISPATCH; ///< Pointer to an IDispatch.

/// @brief Makes the objects of one class (from a library's DllGetClassObject).
struct IClassFactory : public IUnknown {
    /// @brief Makes a new object.
    /// @param pUnkOuter must be null (else CLASS_E_NOAGGREGATION).
    /// @param riid the interface wanted.
    /// @param ppvObject receives that interface of the new object, or null.
    /// @return S_OK, E_NOINTERFACE, E_OUTOFMEMORY or E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pUnkOuter, REFIID riid,
                                                     void **ppvObject) = 0;
    /// @brief Keeps the library loaded (or lets it go) without an object.
    /// @param fLock TRUE to lock, FALSE to give a lock back.
    /// @return S_OK.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// The description of a failed call: read by the caller (IErrorInfo), written
// by the object that failed (ICreateErrorInfo, from CreateErrorInfo), and
// offered per interface (ISupportErrorInfo: S_OK for an interface whose
// methods set it, S_FALSE otherwise).
/// @brief The description of a failed call, as the caller reads it (from GetErrorInfo()).
struct IErrorInfo : public IUnknown {
    /// @brief The interface that defined the failure.
    /// @param pGUID receives its IID; GUID_NULL when not set.
    /// @return S_OK, or E_INVALIDARG for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID *pGUID) = 0;
    /// @brief The failing object's ProgID.
    /// @param pBstrSource receives a new BSTR the caller frees (null when not set).
    /// @return S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR *pBstrSource) = 0;
    /// @brief What went wrong, for the user.
    /// @param pBstrDescription receives a new BSTR the caller frees (null when not set).
    /// @return S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR *pBstrDescription) = 0;
    /// @brief The help file that explains the failure.
    /// @param pBstrHelpFile receives a new BSTR the caller frees (null when not set).
    /// @return S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR *pBstrHelpFile) = 0;
    /// @brief The topic in the help file.
    /// @param pdwHelpContext receives it; 0 when not set.
    /// @return S_OK, or E_INVALIDARG for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD *pdwHelpContext) = 0;
};

/// @brief The description of a failed call, as the object that failed writes it
/// (from CreateErrorInfo(); then QueryInterface for IErrorInfo and SetErrorInfo()).
struct ICreateErrorInfo : public IUnknown {
    /// @brief Sets the interface that defined the failure.
    /// @param rguid its IID.
    /// @return S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
    /// @brief Sets the failing object's ProgID.
    /// @param szSource the text, copied; null clears it.
    /// @return S_OK, or E_OUTOFMEMORY.
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
    /// @brief Sets what went wrong, for the user.
    /// @param szDescription the text, copied; null clears it.
    /// @return S_OK, or E_OUTOFMEMORY.
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
    /// @brief Sets the help file that explains the failure.
    /// @param szHelpFile the file's name, copied; null clears it.
    /// @return S_OK, or E_OUTOFMEMORY.
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
    /// @brief Sets the topic in the help file.
    /// @param dwHelpContext the topic.
    /// @return S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

/// @brief Tells per interface whether its methods set the thread's error object.
struct ISupportErrorInfo : public IUnknown {
    /// @brief Whether the methods of an interface set the error object when they fail.
    /// @param riid the interface's IID.
    /// @return S_OK when they do, S_FALSE otherwise.
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// ---- the runtime (libautomation.so) --------------------------------------

/// @brief CoInitializeEx(): the thread joins the multithreaded apartment.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2 ///< CoInitializeEx(): the thread is an apartment of its own.

/// @brief CoCreateInstance(): a component library loaded into the process.
#define CLSCTX_INPROC_SERVER 0x1
/// @brief CoCreateInstance(): an in-process handler (not provided here).
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4 ///< CoCreateInstance(): another process (not provided here).
/// @brief CoCreateInstance(): any of the three contexts (only in-process servers are provided
/// here).
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

// Text: SysAllocString(nullptr) gives nullptr; SysAllocStringLen(nullptr, n)
// gives n zero characters; SysStringLen/SysFreeString accept nullptr.
/// @brief Makes a BSTR from a zero-terminated text.
/// @param psz the text; null gives null.
/// @return the new BSTR, which the caller frees with SysFreeString(); null when
///     out of memory.
WINOLEAUTAPI_(BSTR) SysAllocString(const OLECHAR *psz);
/// @brief Makes a BSTR of a given length.
/// @param strIn the code units to copy (zeros included); null gives @p ui zero characters.
/// @param ui the length in code units.
/// @return the new BSTR, which the caller frees with SysFreeString(); null when
///     out of memory.
WINOLEAUTAPI_(BSTR) SysAllocStringLen(const OLECHAR *strIn, UINT ui);
/// @brief Frees a BSTR.
/// @param bstrString a BSTR of SysAllocString() or SysAllocStringLen(); null does nothing.
WINOLEAUTAPI_(void) SysFreeString(BSTR bstrString);
/// @brief The length of a BSTR.
/// @param pbstr the BSTR; null has length 0.
/// @return the number of UTF-16 code units, from its length prefix.
WINOLEAUTAPI_(UINT) SysStringLen(BSTR pbstr);
/// @brief The length of a BSTR in bytes.
/// @param bstr the BSTR; null has length 0.
/// @return its length prefix: twice the number of code units.
WINOLEAUTAPI_(UINT) SysStringByteLen(BSTR bstr);

// Variants: VariantClear frees what the variant owns (BSTR, interface
// reference) and leaves VT_EMPTY. VariantChangeType coerces between the
// numeric types, VT_BOOL, VT_BSTR and VT_EMPTY independently of the locale
// ('.' as decimal point), follows VT_BYREF in the source, and answers
// DISP_E_OVERFLOW for a value outside the target's range, DISP_E_TYPEMISMATCH
// for one that cannot be converted, DISP_E_BADVARTYPE for an unknown type.
// Floating values round to integers half to even. pvargDest may be pvarSrc.
/// @brief Makes a variant empty (VT_EMPTY) without freeing anything.
/// @param pvarg the variant.
WINOLEAUTAPI_(void) VariantInit(VARIANTARG *pvarg);
/// @brief Frees what a variant owns (a BSTR, an interface reference) and leaves it VT_EMPTY.
/// @param pvarg the variant.
/// @return S_OK, E_INVALIDARG for a null pointer, or DISP_E_BADVARTYPE for an unknown type.
WINOLEAUTAPI VariantClear(VARIANTARG *pvarg);
/// @brief Copies a variant: clears the destination, then copies the value (a
/// new BSTR, one more interface reference).
/// @param pvargDest the destination.
/// @param pvargSrc the source.
/// @return S_OK, E_INVALIDARG, E_OUTOFMEMORY or DISP_E_BADVARTYPE.
WINOLEAUTAPI VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc);
/// @brief Converts a variant to another type: between the numeric types, VT_BOOL,
/// VT_BSTR and VT_EMPTY, independently of the locale ('.' as decimal point);
/// floating values round to integers half to even.
/// @param pvargDest the destination (cleared first); may be @p pvarSrc.
/// @param pvarSrc the source; VT_BYREF is followed.
/// @param wFlags 0, or VARIANT_ALPHABOOL and the other VARIANT_ flags.
/// @param vt the target type.
/// @return S_OK, DISP_E_OVERFLOW, DISP_E_TYPEMISMATCH, DISP_E_BADVARTYPE,
///     E_INVALIDARG or E_OUTOFMEMORY; the destination is unchanged on failure.
WINOLEAUTAPI VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT wFlags,
                               VARTYPE vt);

// Objects: CoInitializeEx/CoUninitialize count per thread; CoCreateInstance
// needs an initialised thread (CO_E_NOTINITIALIZED otherwise), finds the class
// record in the registry directory (REGDB_E_CLASSNOTREG), loads the library by
// its absolute path (CO_E_DLLNOTFOUND), calls its DllGetClassObject
// (CO_E_ERRORINDLL when missing) and the class factory. CLSIDFromProgID
// answers CO_E_CLASSSTRING for a ProgID that is not registered.
/// @brief Initialises the calling thread for objects; counted per thread.
/// @param pvReserved must be null (E_INVALIDARG otherwise).
/// @param dwCoInit COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED.
/// @return S_OK for the first call on the thread, S_FALSE for a further one,
///     RPC_E_CHANGED_MODE for another model than the thread already has.
WINOLEAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
/// @brief Gives back one successful CoInitializeEx() of the calling thread.
WINOLEAPI_(void) CoUninitialize(void);
/// @brief Finds the class id registered under a ProgID.
/// @param lpszProgID the ProgID ("KasixProj.Kasix").
/// @param lpclsid receives the class id.
/// @return S_OK, CO_E_CLASSSTRING for a ProgID that is not registered, or E_INVALIDARG.
WINOLEAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
/// @brief Makes an object of a registered class: finds its record in the registry
/// directory, loads its library by absolute path and asks the library's
/// DllGetClassObject for the class factory, which makes the object.
/// @param rclsid the class id.
/// @param pUnkOuter must be null (CLASS_E_NOAGGREGATION otherwise).
/// @param dwClsContext must include CLSCTX_INPROC_SERVER (CLSCTX_ALL does).
/// @param riid the interface wanted.
/// @param ppv receives that interface of the new object, or null.
/// @return S_OK, E_POINTER for a null @p ppv, CO_E_NOTINITIALIZED,
///     REGDB_E_CLASSNOTREG (also for a context without CLSCTX_INPROC_SERVER),
///     CO_E_DLLNOTFOUND, CO_E_ERRORINDLL, or what the class factory answers.
WINOLEAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                           LPVOID *ppv);

// Error objects: CreateErrorInfo makes a new, empty one (GUID_NULL, null
// texts, context 0; E_OUTOFMEMORY when none can be made; E_INVALIDARG for a
// null pointer). Each thread holds at most one: SetErrorInfo replaces it
// (taking a reference to the new one and releasing the old one; null clears
// it); GetErrorInfo hands the caller its reference and leaves the thread
// without one (S_OK), or answers S_FALSE with a null pointer when there is
// none. A thread's object is released when the thread ends.
/// @brief Makes a new, empty error object.
/// @param pperrinfo receives it, with a reference the caller releases.
/// @return S_OK, E_OUTOFMEMORY, or E_INVALIDARG for a null pointer.
WINOLEAUTAPI CreateErrorInfo(ICreateErrorInfo **pperrinfo);
/// @brief Replaces the calling thread's error object.
/// @param dwReserved must be 0.
/// @param perrinfo the new one (a reference is taken); null clears it.
/// @return S_OK.
WINOLEAUTAPI SetErrorInfo(ULONG dwReserved, IErrorInfo *perrinfo);
/// @brief Takes the calling thread's error object.
/// @param dwReserved must be 0.
/// @param pperrinfo receives it, with the thread's reference, which the caller
///     releases; null when there is none.
/// @return S_OK, leaving the thread without one; S_FALSE when there is none;
///     E_INVALIDARG for a null pointer.
WINOLEAUTAPI GetErrorInfo(ULONG dwReserved, IErrorInfo **pperrinfo);

#endif
