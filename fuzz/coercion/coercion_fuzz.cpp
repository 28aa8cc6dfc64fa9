// libFuzzer target: the automation runtime's VariantChangeType (and the
// VariantCopy and VariantClear it rests on) with every source a host could
// pass, by value and by reference, to every type. Each conversion checks:
//   - the code is one VariantChangeType documents (S_OK, DISP_E_OVERFLOW,
//     DISP_E_TYPEMISMATCH, DISP_E_BADVARTYPE, E_OUTOFMEMORY);
//   - the source and what it refers to are untouched;
//   - success gives the type asked for, and a text that reads in full;
//   - converting in place (destination = source) answers the same, with the
//     same value, and frees the old value exactly once;
//   - an integer that became a text, a VT_R8 or another integer type comes
//     back unchanged: a value the target cannot hold is DISP_E_OVERFLOW,
//     never cut;
//   - nothing leaks, nothing crashes.
//
// The input: up to 16 conversions, each the target type byte (the type index
// of fuzz/variants/variants.h), the flags (2 bytes, little-endian) and the
// source argument as variants.h reads it. Past the end every read is zero.
// The corpus in corpus/ comes from fuzz/make_corpus.py.
#include "variants.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using fuzz::Input;
using fuzz::require;
using fuzz::textOf;
using fuzz::typeAt;
using fuzz::valueWidth;

bool isInteger(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// The value of an integer variant (by value).
bool integerOf(const VARIANT &v, int64_t &s, uint64_t &u) {
    switch (v.vt) {
    case VT_I1:
        s = int8_t(v.cVal);
        return true;
    case VT_I2:
        s = v.iVal;
        return true;
    case VT_I4:
    case VT_INT:
        s = v.lVal;
        return true;
    case VT_I8:
        s = v.llVal;
        return true;
    case VT_UI1:
        u = v.bVal;
        return false;
    case VT_UI2:
        u = v.uiVal;
        return false;
    case VT_UI4:
    case VT_UINT:
        u = v.ulVal;
        return false;
    default:
        u = v.ullVal;
        return false;
    }
}

bool sameValue(const VARIANT &a, const VARIANT &b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt == VT_BSTR)
        return textOf(a.bstrVal) == textOf(b.bstrVal);
    if (a.vt == VT_R4)
        return a.fltVal == b.fltVal || (std::isnan(a.fltVal) && std::isnan(b.fltVal));
    if (a.vt == VT_R8 || a.vt == VT_DATE)
        return a.dblVal == b.dblVal || (std::isnan(a.dblVal) && std::isnan(b.dblVal));
    return std::memcmp(&a.llVal, &b.llVal, valueWidth(a.vt)) == 0;
}

void checkCoercionCode(HRESULT hr) {
    require(hr == S_OK || hr == DISP_E_OVERFLOW || hr == DISP_E_TYPEMISMATCH ||
                hr == DISP_E_BADVARTYPE || hr == E_OUTOFMEMORY,
            "VariantChangeType returned a code it does not document");
}

// An integer that became a text, a VT_R8 or another integer type comes back
// unchanged (a value the target cannot hold is DISP_E_OVERFLOW, never cut).
void checkRoundTrip(const VARIANT &src, const VARIANT &dest, USHORT flags) {
    if (!isInteger(src.vt) || (dest.vt != VT_BSTR && dest.vt != VT_R8 && !isInteger(dest.vt)))
        return;
    if (dest.vt == VT_R8 && (src.vt == VT_I8 || src.vt == VT_UI8))
        return; // beyond 2^53 a double does not hold every integer
    VARIANT back;
    VariantInit(&back);
    require(VariantChangeType(&back, &dest, flags, src.vt) == S_OK,
            "an integer turned into a text, VT_R8 or an integer did not come back");
    int64_t s1 = 0, s2 = 0;
    uint64_t u1 = 0, u2 = 0;
    const bool signed1 = integerOf(src, s1, u1);
    integerOf(back, s2, u2);
    require(back.vt == src.vt && (signed1 ? s1 == s2 : u1 == u2),
            "an integer changed on its way through a text, VT_R8 or an integer");
}

void coerceOnce(Input &in) {
    const VARTYPE target = typeAt(in.byte() & 0x1F);
    const USHORT flags = USHORT(in.bytes(2));
    auto a = fuzz::readArg(in, nullptr);
    const fuzz::Snapshot before(*a);

    VARIANT dest;
    VariantInit(&dest);
    const HRESULT hr = VariantChangeType(&dest, &a->v, flags, target);
    checkCoercionCode(hr);
    require(before.sameVariant(*a) && before.sameTargets(*a),
            "VariantChangeType changed its source");
    if (hr == S_OK) {
        require(dest.vt == target, "VariantChangeType gave another type than asked for");
        if (dest.vt == VT_BSTR)
            (void)textOf(dest.bstrVal);
        if ((a->v.vt & VT_BYREF) == 0)
            checkRoundTrip(a->v, dest, flags);
    }

    // In place: the same answer, the source's old value freed exactly once.
    if ((a->v.vt & VT_BYREF) == 0) {
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT copied = VariantCopy(&copy, &a->v);
        require(copied == S_OK || copied == DISP_E_BADVARTYPE, "VariantCopy failed");
        if (copied == S_OK) {
            const HRESULT again = VariantChangeType(&copy, &copy, flags, target);
            checkCoercionCode(again);
            require(again == hr, "VariantChangeType in place answered otherwise");
            if (hr == S_OK)
                require(sameValue(copy, dest), "VariantChangeType in place gave another value");
            require(VariantClear(&copy) == S_OK, "VariantClear of the copy failed");
        }
    }
    const HRESULT cleared = VariantClear(&dest);
    require(cleared == S_OK, "VariantClear of a coercion's result failed");
    fuzz::release(*a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    for (int n = 0; n < 16 && !in.empty(); ++n)
        coerceOnce(in);
    return 0;
}
