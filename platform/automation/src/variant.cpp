// VARIANT handling of the runtime: initialisation, clearing, copying and the
// coercions between the numeric types, VT_BOOL, VT_BSTR and VT_EMPTY.
//
// Coercions are independent of the locale: numbers in texts use '.' as the
// decimal point, with an optional sign and exponent and blanks around them;
// numbers become texts with '.' too (VT_R4 with 7 significant digits, VT_R8
// with 15, as hosts are used to). Floating values round half to even when an
// integer type receives them. A value outside the target's range gives
// DISP_E_OVERFLOW, a value that cannot be read as the target DISP_E_TYPEMISMATCH.
#include "automation/com.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace {

// The source value, read once before anything is written.
struct Value {
    // `kind` tells which member below is meaningful. The unused ones keep their zero defaults, and
    // the VT_BOOL branch of `convert` relies on that when it tests `s` and `u` together.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Text, Other } kind = Empty;
    int64_t s = 0;
    uint64_t u = 0;
    double r = 0;
    bool fromR4 = false;   // a VT_R4 source (formatting precision)
    bool fromBool = false; // a VT_BOOL source (formatting as text)
    std::u16string text;
};

bool isIntegerType(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Lists the types that may be cleared and copied. This is wider than what can be coerced: VT_DATE,
// VT_CY and VT_DECIMAL are known here, yet `read` classes them as Other.
bool isKnownType(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Follows VT_BYREF (and VT_BYREF|VT_VARIANT) to the variant holding the value;
// `out` receives a shallow non-reference copy. Returns an HRESULT.
HRESULT dereference(const VARIANT *src, VARIANT &out) {
    // The limit of eight steps stops a chain of variant references that leads back to itself; it
    // ends in DISP_E_TYPEMISMATCH.
    for (int depth = 0; depth < 8; ++depth) {
        if ((src->vt & VT_BYREF) == 0) {
            // A variant that is no reference passes through with its type unchecked, so the caller
            // must still test it with `isKnownType`.
            out = *src;
            return S_OK;
        }
        VARTYPE base = src->vt & ~VT_BYREF;
        // All pointer members share one union slot, so this single null test covers every typed
        // read below.
        if (src->byref == nullptr)
            return E_INVALIDARG;
        if (base == VT_VARIANT) {
            src = src->pvarVal;
            continue;
        }
        VARIANT v;
        std::memset(&v, 0, sizeof v);
        v.vt = base;
        switch (base) {
        case VT_I1:
            v.cVal = *src->pcVal;
            break;
        case VT_UI1:
            v.bVal = *src->pbVal;
            break;
        case VT_I2:
            v.iVal = *src->piVal;
            break;
        case VT_UI2:
            v.uiVal = *src->puiVal;
            break;
        case VT_I4:
            v.lVal = *src->plVal;
            break;
        case VT_UI4:
            v.ulVal = *src->pulVal;
            break;
        case VT_INT:
            v.intVal = *src->pintVal;
            break;
        case VT_UINT:
            v.uintVal = *src->puintVal;
            break;
        case VT_I8:
            v.llVal = *src->pllVal;
            break;
        case VT_UI8:
            v.ullVal = *src->pullVal;
            break;
        case VT_R4:
            v.fltVal = *src->pfltVal;
            break;
        case VT_R8:
            v.dblVal = *src->pdblVal;
            break;
        case VT_BOOL:
            v.boolVal = *src->pboolVal;
            break;
        case VT_BSTR:
            // The string pointer is borrowed from the referenced variable, as are the interface
            // pointers below. The result must not be passed to VariantClear, which would release
            // what it does not own.
            v.bstrVal = *src->pbstrVal;
            break;
        case VT_ERROR:
            v.scode = *src->pscode;
            break;
        case VT_DATE:
            v.date = *src->pdate;
            break;
        case VT_DISPATCH:
            v.pdispVal = *src->ppdispVal;
            break;
        case VT_UNKNOWN:
            v.punkVal = *src->ppunkVal;
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
        out = v;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// Expects a variant without VT_BYREF. Integers are widened to 64 bits by signedness, so the later
// range checks need two cases instead of one for each type.
Value read(const VARIANT &v) {
    Value x;
    switch (v.vt) {
    case VT_EMPTY:
        x.kind = Value::Empty;
        break;
    case VT_NULL:
        x.kind = Value::Null;
        break;
    case VT_I1:
        x.kind = Value::Signed, x.s = v.cVal;
        break;
    case VT_I2:
        x.kind = Value::Signed, x.s = v.iVal;
        break;
    case VT_I4:
        x.kind = Value::Signed, x.s = v.lVal;
        break;
    case VT_INT:
        x.kind = Value::Signed, x.s = v.intVal;
        break;
    case VT_I8:
        x.kind = Value::Signed, x.s = v.llVal;
        break;
    case VT_UI1:
        x.kind = Value::Unsigned, x.u = v.bVal;
        break;
    case VT_UI2:
        x.kind = Value::Unsigned, x.u = v.uiVal;
        break;
    case VT_UI4:
        x.kind = Value::Unsigned, x.u = v.ulVal;
        break;
    case VT_UINT:
        x.kind = Value::Unsigned, x.u = v.uintVal;
        break;
    case VT_UI8:
        x.kind = Value::Unsigned, x.u = v.ullVal;
        break;
    case VT_R4:
        x.kind = Value::Real, x.r = v.fltVal, x.fromR4 = true;
        break;
    case VT_R8:
        x.kind = Value::Real, x.r = v.dblVal;
        break;
    case VT_BOOL:
        // Any nonzero Boolean is normalised to -1, the numeric value of VARIANT_TRUE, so a stored
        // 1 also converts to the integer -1.
        x.kind = Value::Signed, x.s = v.boolVal ? -1 : 0, x.fromBool = true;
        break;
    case VT_BSTR:
        x.kind = Value::Text;
        // A null BSTR has length 0 and reads as empty text; the literal merely supplies a pointer
        // that may be handed to `assign`.
        x.text.assign(v.bstrVal == nullptr ? u"" : v.bstrVal, SysStringLen(v.bstrVal));
        break;
    default:
        x.kind = Value::Other;
        break;
    }
    return x;
}

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Folds `a` alone, so `b` must be given in lower case.
bool equalsAsciiIgnoreCase(const std::u16string &a, const char *b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(b[i]))
            return false;
    }
    return true;
}

// Reads a text as a number: blanks, sign, digits with at most one '.', an
// optional exponent, blanks. Integers without point or exponent stay exact.
HRESULT parseNumber(const std::u16string &text, Value &out) {
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    std::string a;
    a.reserve(e - b);
    bool digits = false, point = false, exponent = false;
    for (std::size_t i = b; i < e; ++i) {
        char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if ((c == u'+' || c == u'-') &&
                   (i == b || text[i - 1] == u'e' || text[i - 1] == u'E')) {
        } else if (c == u'.' && !point && !exponent) {
            point = true;
        } else if ((c == u'e' || c == u'E') && digits && !exponent) {
            exponent = true;
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        // Narrowing loses nothing, because only ASCII characters get this far.
        a.push_back(char(c));
    }
    if (!digits)
        return DISP_E_TYPEMISMATCH;
    const char *first = a.data(), *last = a.data() + a.size();
    if (!point && !exponent) {
        const char *p = first;
        // `from_chars` does not accept a leading '+', so it is stepped over here and again before
        // the floating-point attempt.
        if (*p == '+')
            ++p;
        if (*p != '-') {
            uint64_t u;
            auto [end, ec] = std::from_chars(p, last, u);
            // An integer too large for 64 bits is no error here and falls through to the
            // floating-point path. 18446744073709551615 stays exact, while 18446744073709551616
            // becomes a double.
            if (ec == std::errc() && end == last) {
                out.kind = Value::Unsigned;
                out.u = u;
                return S_OK;
            }
        } else {
            int64_t s;
            auto [end, ec] = std::from_chars(p, last, s);
            if (ec == std::errc() && end == last) {
                out.kind = Value::Signed;
                out.s = s;
                return S_OK;
            }
        }
    }
    if (*first == '+')
        ++first;
    double d;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    // Catches an unfinished exponent: for "1e" parsing stops after the "1", so `end` differs from
    // `last`.
    if (ec != std::errc() || end != last)
        return DISP_E_TYPEMISMATCH;
    out.kind = Value::Real;
    out.r = d;
    return S_OK;
}

// A tie moves up only when the floor is odd: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3 and
// gives -2. Infinities come back unchanged, and the range check in `toInteger` then rejects them.
double roundHalfEven(double x) {
    double f = std::floor(x);
    double diff = x - f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0))
        f += 1.0;
    return f;
}

struct IntRange {
    bool isSigned;
    int bits;
};

// Meant for types that `isIntegerType` accepts; the default stands for VT_UI8.
IntRange rangeOf(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
        return {true, 8};
    case VT_I2:
        return {true, 16};
    case VT_I4:
    case VT_INT:
        return {true, 32};
    case VT_I8:
        return {true, 64};
    case VT_UI1:
        return {false, 8};
    case VT_UI2:
        return {false, 16};
    case VT_UI4:
    case VT_UINT:
        return {false, 32};
    default:
        return {false, 64};
    }
}

// The value as an integer of the range; the result in either s or u.
HRESULT toInteger(const Value &x, IntRange range, int64_t &s, uint64_t &u) {
    if (x.kind == Value::Real) {
        if (std::isnan(x.r))
            return DISP_E_OVERFLOW;
        double r = roundHalfEven(x.r);
        // The upper bound is exclusive because 2^63 - 1 has no exact double, whereas 2^63 does.
        // Rounding comes before the test: for VT_I1 the limit is 128, so 127.4 gives 127 but 127.5
        // rounds to 128 and overflows.
        double limit = std::ldexp(1.0, range.isSigned ? range.bits - 1 : range.bits);
        if (range.isSigned) {
            if (!(r >= -limit && r < limit))
                return DISP_E_OVERFLOW;
            // The cast must follow the range test, since converting an out-of-range double to an
            // integer is undefined behaviour.
            s = int64_t(r);
        } else {
            if (!(r >= 0 && r < limit))
                return DISP_E_OVERFLOW;
            u = uint64_t(r);
        }
        return S_OK;
    }
    bool negative = x.kind == Value::Signed && x.s < 0;
    if (range.isSigned) {
        // 64 bits are handled apart because the general formula would overflow the shifted type.
        // For 16 bits `hi` is 32767 and `lo` is -32768.
        int64_t hi = range.bits == 64 ? std::numeric_limits<int64_t>::max()
                                      : (int64_t(1) << (range.bits - 1)) - 1;
        int64_t lo = -hi - 1;
        if (x.kind == Value::Unsigned) {
            // Compared as unsigned before the cast; otherwise a value above the int64_t maximum
            // could turn negative and seem to fit.
            if (x.u > uint64_t(hi))
                return DISP_E_OVERFLOW;
            s = int64_t(x.u);
        } else {
            if (x.s > hi || x.s < lo)
                return DISP_E_OVERFLOW;
            s = x.s;
        }
    } else {
        uint64_t hi = range.bits == 64 ? std::numeric_limits<uint64_t>::max()
                                       : (uint64_t(1) << range.bits) - 1;
        // Must come before the cast below, which would wrap -1 to the largest uint64_t and let it
        // pass as VT_UI8.
        if (negative)
            return DISP_E_OVERFLOW;
        uint64_t v = x.kind == Value::Unsigned ? x.u : uint64_t(x.s);
        if (v > hi)
            return DISP_E_OVERFLOW;
        u = v;
    }
    return S_OK;
}

// 64-bit integers beyond 2^53 may be rounded, as a double has 53 bits of precision.
double toDouble(const Value &x) {
    switch (x.kind) {
    case Value::Signed:
        return double(x.s);
    case Value::Unsigned:
        return double(x.u);
    case Value::Real:
        return x.r;
    default:
        return 0;
    }
}

// Raises the exponent letter to upper case, so 1e+20 reads "1E+20".
std::u16string widen(const char *b, const char *e) {
    std::u16string s;
    for (; b != e; ++b)
        s.push_back(char16_t(static_cast<unsigned char>(*b) == 'e' ? 'E' : *b));
    return s;
}

std::u16string formatNumber(const Value &x, USHORT flags) {
    char buf[64];
    // Booleans arrive as Signed, so they must be caught before the switch. VARIANT_ALPHABOOL
    // selects words, otherwise the text is "-1" or "0".
    if (x.fromBool) {
        if (flags & VARIANT_ALPHABOOL)
            return x.s ? u"True" : u"False";
        return x.s ? u"-1" : u"0";
    }
    std::to_chars_result res{};
    switch (x.kind) {
    case Value::Signed:
        res = std::to_chars(buf, buf + sizeof buf, x.s);
        break;
    case Value::Unsigned:
        res = std::to_chars(buf, buf + sizeof buf, x.u);
        break;
    case Value::Real:
        // Also covers negative zero, which `to_chars` would print as "-0".
        if (x.r == 0)
            return u"0";
        if (x.fromR4)
            res = std::to_chars(buf, buf + sizeof buf, float(x.r), std::chars_format::general, 7);
        else
            res = std::to_chars(buf, buf + sizeof buf, x.r, std::chars_format::general, 15);
        break;
    default:
        // Reached for VT_EMPTY, which becomes an empty text.
        return u"";
    }
    // `to_chars` writes no terminator, so `res.ptr` marks the end of the text.
    return widen(buf, res.ptr);
}

// Coerces the value into `out` of type vt. `out` is written only on success.
HRESULT convert(const VARIANT &src, VARTYPE vt, USHORT flags, VARIANT &out) {
    Value x = read(src);
    VARIANT r;
    std::memset(&r, 0, sizeof r);
    r.vt = vt;

    // Tested before the source is looked at, so every source type converts to VT_EMPTY, VT_NULL
    // included.
    if (vt == VT_EMPTY) {
        out = r;
        return S_OK;
    }
    if (x.kind == Value::Null || vt == VT_NULL) {
        if (x.kind == Value::Null && vt == VT_NULL) {
            out = r;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (x.kind == Value::Other)
        return DISP_E_TYPEMISMATCH;

    if (vt == VT_BSTR) {
        // Text built here belongs to `out` on success, and the caller must clear it.
        std::u16string t = x.kind == Value::Text ? x.text : formatNumber(x, flags);
        r.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
        if (r.bstrVal == nullptr)
            return E_OUTOFMEMORY;
        out = r;
        return S_OK;
    }

    // Every other target is numeric or Boolean: texts are read first.
    if (x.kind == Value::Text) {
        // The words "true" and "false" are tried first, in any letter case. Other texts fall
        // through to the number parser, so "2" becomes VARIANT_TRUE and "yes" a type mismatch.
        if (vt == VT_BOOL) {
            std::u16string t = x.text;
            std::size_t b = 0, e = t.size();
            while (b < e && isBlank(t[b]))
                ++b;
            while (e > b && isBlank(t[e - 1]))
                --e;
            t = t.substr(b, e - b);
            if (equalsAsciiIgnoreCase(t, "true")) {
                r.boolVal = VARIANT_TRUE;
                out = r;
                return S_OK;
            }
            if (equalsAsciiIgnoreCase(t, "false")) {
                r.boolVal = VARIANT_FALSE;
                out = r;
                return S_OK;
            }
        }
        Value n;
        HRESULT hr = parseNumber(x.text, n);
        if (FAILED(hr))
            return hr;
        x = n;
    }
    // An empty variant counts as zero for numeric and Boolean targets, unlike a blank text, which
    // `parseNumber` has already refused.
    if (x.kind == Value::Empty) {
        x.kind = Value::Signed;
        x.s = 0;
    }

    if (vt == VT_BOOL) {
        bool nonzero = x.kind == Value::Real ? x.r != 0 : (x.s != 0 || x.u != 0);
        r.boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vt == VT_R8) {
        r.dblVal = toDouble(x);
    } else if (vt == VT_R4) {
        double d = toDouble(x);
        // Infinities and NaN pass through to the float; a finite value above the float maximum is
        // reported instead of being cast.
        if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            return DISP_E_OVERFLOW;
        r.fltVal = float(d);
    } else if (isIntegerType(vt)) {
        int64_t s = 0;
        uint64_t u = 0;
        HRESULT hr = toInteger(x, rangeOf(vt), s, u);
        if (FAILED(hr))
            return hr;
        switch (vt) {
        case VT_I1:
            // The narrowing casts in this switch lose nothing, because `toInteger` has already
            // checked the value against the range of `vt`.
            r.cVal = CHAR(s);
            break;
        case VT_I2:
            r.iVal = SHORT(s);
            break;
        case VT_I4:
            r.lVal = LONG(s);
            break;
        case VT_INT:
            r.intVal = INT(s);
            break;
        case VT_I8:
            r.llVal = s;
            break;
        case VT_UI1:
            r.bVal = BYTE(u);
            break;
        case VT_UI2:
            r.uiVal = USHORT(u);
            break;
        case VT_UI4:
            r.ulVal = ULONG(u);
            break;
        case VT_UINT:
            r.uintVal = UINT(u);
            break;
        default:
            r.ullVal = u;
            break;
        }
    } else if (isKnownType(vt)) {
        return DISP_E_TYPEMISMATCH;
    } else {
        return DISP_E_BADVARTYPE;
    }
    out = r;
    return S_OK;
}

} // namespace

void VariantInit(VARIANTARG *pvarg) {
    // All bytes zero means VT_EMPTY, as its type code is 0. The old contents are not released, so
    // a variant that owns something needs VariantClear.
    if (pvarg != nullptr)
        std::memset(pvarg, 0, sizeof *pvarg);
}

HRESULT VariantClear(VARIANTARG *pvarg) {
    if (pvarg == nullptr)
        return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    // A reference does not own its target, so nothing is freed and the variant is just reset. On
    // the error returns below it is left unchanged.
    if ((vt & VT_BYREF) == 0) {
        if (vt & VT_ARRAY)
            return DISP_E_BADVARTYPE; // no SAFEARRAY support in this runtime
        if (!isKnownType(vt))
            return DISP_E_BADVARTYPE;
        if (vt == VT_BSTR)
            SysFreeString(pvarg->bstrVal);
        else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && pvarg->punkVal != nullptr)
            pvarg->punkVal->Release();
    }
    std::memset(pvarg, 0, sizeof *pvarg);
    return S_OK;
}

// The new value is completed before the destination is touched, so a failed allocation leaves the
// destination as it was.
HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    // Without this exit a self-copy would do needless work, duplicating the value and then freeing
    // the original.
    if (pvargDest == pvargSrc)
        return S_OK;
    VARTYPE vt = pvargSrc->vt;
    if ((vt & VT_BYREF) == 0 && ((vt & VT_ARRAY) || !isKnownType(vt)))
        return DISP_E_BADVARTYPE;
    // A by-reference source is copied as a reference, so both variants then point to the same
    // storage.
    VARIANT copy = *pvargSrc;
    if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && copy.punkVal != nullptr) {
        // The reference is taken before the destination is cleared, as the destination may hold
        // the last other reference to the same object.
        copy.punkVal->AddRef();
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination refused to be cleared, so the string or reference just acquired for the
        // copy is given back.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    // Checked ahead of `isKnownType`, which would report these combinations as DISP_E_BADVARTYPE.
    if (vt & (VT_BYREF | VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (!isKnownType(vt))
        return DISP_E_BADVARTYPE;
    VARIANT src;
    // `src` borrows strings and interface pointers from the source and is therefore never cleared
    // here.
    HRESULT hr = dereference(pvarSrc, src);
    if (FAILED(hr))
        return hr;
    if (!isKnownType(src.vt))
        return DISP_E_BADVARTYPE;
    VARIANT result;
    // Equal types are copied and not coerced, which lets types that `convert` refuses, such as
    // VT_DATE or VT_DISPATCH, succeed when no change is needed.
    if (src.vt == vt) {
        VariantInit(&result);
        hr = VariantCopy(&result, &src);
    } else {
        hr = convert(src, vt, wFlags, result);
    }
    if (FAILED(hr))
        return hr;
    // The source may be the destination: the result is complete before the
    // destination's old value is freed.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // `result` owns its contents until it is stored in the destination, so a new string must
        // be freed on this path.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}
