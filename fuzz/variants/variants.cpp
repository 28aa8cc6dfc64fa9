// The arguments of the automation fuzz targets (variants.h).
#include "variants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzz {

// It works in every build: unlike assert, NDEBUG does not remove it. abort() runs no destructors,
// so nothing is released on the way out.
void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz target: %s\n", what);
        std::abort();
    }
}

namespace {

// The position in this table is the type index of the input, so a new order or an entry put in the
// middle changes what existing corpus files mean. readArg passes an index of 0 to 31, and an entry
// past the 32nd could not be reached by it. Each tag fits in VT_TYPEMASK, which lets release() get
// it back after VT_BYREF is added.
const VARTYPE kTypes[] = {
    VT_EMPTY,   VT_NULL,     VT_I2,       VT_I4,       VT_R4,          VT_R8,   VT_UI1,
    VT_BSTR,    VT_BOOL,     VT_VARIANT,  VT_ERROR,    VT_CY,          VT_DATE, VT_I1,
    VT_UI2,     VT_UI4,      VT_I8,       VT_UI8,      VT_INT,         VT_UINT, VT_DISPATCH,
    VT_UNKNOWN, VARTYPE(15), VARTYPE(26), VARTYPE(31), VARTYPE(0x0FFF)};

// The values where conversions turn: the limits of every integer width and
// one past them, halves that round either way, the limits of the floating
// types, infinities, NaN.
const int64_t kIntegers[] = {0,
                             1,
                             -1,
                             127,
                             128,
                             -128,
                             -129,
                             255,
                             256,
                             32767,
                             32768,
                             -32768,
                             -32769,
                             65535,
                             65536,
                             2147483647,
                             2147483648LL,
                             -2147483647LL - 1,
                             -2147483649LL,
                             4294967295LL,
                             4294967296LL,
                             9007199254740993LL,
                             std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::min()};
// 9223372036854775807.0 has no exact double and becomes 2^63, one past the int64_t maximum.
const double kReals[] = {0.0,
                         -0.0,
                         0.5,
                         1.5,
                         2.5,
                         -0.5,
                         -2.5,
                         127.5,
                         255.5,
                         32767.5,
                         -32768.5,
                         2147483647.5,
                         -2147483648.5,
                         4294967295.5,
                         9223372036854775807.0,
                         18446744073709551616.0,
                         double(std::numeric_limits<float>::max()),
                         3.5e38,
                         1e300,
                         std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()};

// The first byte is a selector and not part of the number. Below 0xC0, `width` little-endian bytes
// follow it; otherwise nothing more is read.
uint64_t readInteger(Input &in, size_t width) {
    const uint8_t b = in.byte();
    if (b < 0xC0)
        return in.bytes(int(width));
    // 0xC3 gives index 3, so 127; the table has 24 entries, so 0xD8 wraps to index 0. The value is
    // not cut to `width`: 128 chosen for VT_I1 is read through its low byte 0x80, as -128.
    return uint64_t(kIntegers[(b - 0xC0u) % (sizeof kIntegers / sizeof kIntegers[0])]);
}

uint64_t readReal(Input &in, bool single) {
    const uint8_t b = in.byte();
    if (b < 0xC0)
        return in.bytes(single ? 4 : 8);
    // Infinities and NaN pass the float step below by the plain cast, since isfinite is false for
    // them; 3.5e38 and 1e300 become infinity there.
    const double d = kReals[(b - 0xC0u) % (sizeof kReals / sizeof kReals[0])];
    uint64_t raw = 0;
    if (single) {
        // beyond the float range: the infinity of its sign (the cast itself
        // would be undefined)
        const float f =
            std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max())
                ? std::copysign(std::numeric_limits<float>::infinity(), float(d > 0 ? 1 : -1))
                : float(d);
        // `raw` starts at zero and the float fills its first four bytes, the same place that
        // in.bytes(4) fills on a little-endian machine.
        std::memcpy(&raw, &f, sizeof f);
    } else {
        std::memcpy(&raw, &d, sizeof d);
    }
    return raw;
}

BSTR readText(Input &in) {
    const uint8_t n = in.byte();
    if (n == 0xFF)
        return nullptr;
    std::u16string t;
    // Bit 7 of the length is ignored, so 0x05 and 0x85 both mean five units. After the end of the
    // input the remaining units are zeros.
    for (unsigned i = 0; i < (n & 0x7Fu); ++i) {
        const uint8_t b = in.byte();
        // 0x84 followed by 0x10 gives (0x04 << 8) | 0x10 = 0x0410. The largest unit is 0x7FFF, so
        // no surrogates are made.
        t.push_back(b < 0x80 ? char16_t(b) : char16_t((b & 0x7F) << 8 | in.byte()));
    }
    // The length is passed explicitly because the text may hold zero units. A length of 0 gives an
    // empty BSTR, which is a different argument from the null one above.
    BSTR s = SysAllocStringLen(t.data(), UINT(t.size()));
    require(s != nullptr, "SysAllocStringLen failed");
    return s;
}

// Fills `v` with a value of type `vt` read from the input (`object` for the
// interface types). A by-reference value points into `number`, `*text` or `*slot`.
void readValue(Input &in, VARIANT &v, VARTYPE vt, bool byRef, Number &number, BSTR *text,
               IDispatch **slot, IDispatch *object) {
    // Types that read no number, such as VT_EMPTY and the unknown tags, keep this zero.
    uint64_t raw = 0;
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
        raw = readInteger(in, valueWidth(vt));
        break;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
        raw = readReal(in, vt == VT_R4);
        break;
    case VT_BOOL: {
        // 0 false, 1 true, else the raw 16 bits (a host's sloppy true)
        const uint8_t b = in.byte();
        // VARIANT_TRUE is -1, so the cast gives 0xFFFF. For a first byte of 2 or more the value is
        // in the next two bytes: 02 34 12 gives 0x1234.
        raw = b == 0 ? 0 : b == 1 ? uint16_t(VARIANT_TRUE) : in.bytes(2);
        break;
    }
    case VT_ERROR: {
        // 0: the "missing argument" a host passes for an omitted one
        const uint8_t b = in.byte();
        // The cast to uint32_t keeps the negative HRESULT from being sign-extended into the upper
        // half of `raw`.
        raw = b == 0 ? uint32_t(DISP_E_PARAMNOTFOUND) : in.bytes(4);
        break;
    }
    default:
        break;
    }
    v.vt = VARTYPE(vt | (byRef ? VT_BYREF : 0));
    if (vt == VT_BSTR) {
        const BSTR s = readText(in);
        if (byRef) {
            *text = s;
            v.pbstrVal = text;
        } else {
            v.bstrVal = s;
        }
        return;
    }
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        // Each argument holds one reference of its own, which release() gives back, so the
        // caller's reference is not used up.
        if (object != nullptr)
            object->AddRef();
        if (byRef) {
            *slot = object;
            v.ppdispVal = slot;
        } else {
            v.pdispVal = object;
        }
        return;
    }
    if (byRef) {
        // VT_EMPTY, VT_NULL and the unknown tags have width 0; they still get one byte, so the
        // reference points to readable memory. Interface types and texts returned earlier, so the
        // width is at most 8 and the copy stays inside `raw`.
        number.width = std::max<size_t>(valueWidth(vt), 1);
        number.bytes = std::make_unique<uint8_t[]>(number.width);
        std::memcpy(number.bytes.get(), &raw, number.width);
        v.byref = number.bytes.get();
    } else {
        // All eight bytes are written whatever the type: 65536 as VT_I2 reads as 0 in iVal, yet a
        // higher byte is set. Snapshot compares those bytes too.
        v.llVal = LONGLONG(raw);
    }
}

// Shorter numbers are padded with zeros, and an argument without a number gives 0. Since readValue
// makes no number wider than 8 bytes, the result covers the whole of it.
uint64_t firstBytes(const Number &n) {
    uint64_t v = 0;
    if (n.bytes != nullptr)
        std::memcpy(&v, n.bytes.get(), std::min(n.width, sizeof v));
    return v;
}

} // namespace

VARTYPE typeAt(uint8_t index) {
    // With 26 entries, index 30 wraps to 4, VT_R4, so the first six types are chosen by two
    // indexes each.
    return kTypes[index % (sizeof kTypes / sizeof kTypes[0])];
}

std::u16string textOf(BSTR b) {
    // SysStringLen keeps zero units inside the text, and the copy reads every unit, which is what
    // lets the sanitizer notice a freed BSTR.
    return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b));
}

size_t valueWidth(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return 8;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(void *);
    default:
        return 0;
    }
}

Arg::Arg() {
    // Both tags must be valid from the start: Snapshot looks at inner.vt even when the argument
    // does not use the inner variant.
    VariantInit(&v);
    VariantInit(&inner);
}

const VARIANT &Arg::value() const {
    return v.vt == (VT_BYREF | VT_VARIANT) ? inner : v;
}

std::unique_ptr<Arg> readArg(Input &in, IDispatch *object) {
    auto a = std::make_unique<Arg>();
    const uint8_t t = in.byte();
    // 0x22 is index 2 with bit 5 set, so VT_BYREF|VT_I2. 0x49 is index 9, VT_VARIANT, with bit 6
    // set, so the inner variant holds a reference; bit 5 has no effect for this type.
    const VARTYPE vt = typeAt(t & 0x1F);
    const bool byRef = (t & 0x20) != 0;
    if (vt == VT_VARIANT) {
        // A variant is passed only by reference; it holds any other type, a
        // reference again when bit 6 says so.
        VARTYPE innerVt = typeAt(in.byte() & 0x1F);
        // Arg has room for one level of nesting, so a variant within the variant is turned into
        // VT_EMPTY.
        if (innerVt == VT_VARIANT)
            innerVt = VT_EMPTY;
        readValue(in, a->inner, innerVt, (t & 0x40) != 0, a->innerNumber, &a->innerText,
                  &a->innerObject, object);
        a->v.vt = VT_BYREF | VT_VARIANT;
        a->v.pvarVal = &a->inner;
        return a;
    }
    readValue(in, a->v, vt, byRef, a->number, &a->text, &a->object, object);
    return a;
}

// Call it once per argument, after the last look at its targets: the target pointers are not
// cleared here. Numbers need nothing, as their unique_ptr frees them with the Arg.
void release(Arg &a) {
    const bool byRef = (a.v.vt & VT_BYREF) != 0;
    const VARTYPE base = VARTYPE(a.v.vt & VT_TYPEMASK);
    if (!byRef) {
        const HRESULT hr = VariantClear(&a.v);
        // VariantClear answers DISP_E_BADVARTYPE for tags it does not know. Such a value owns
        // nothing, so that answer is accepted.
        require(hr == S_OK || hr == DISP_E_BADVARTYPE, "VariantClear of an argument failed");
        return;
    }
    if (base == VT_BSTR) {
        SysFreeString(a.text);
    } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
        if (a.object != nullptr)
            a.object->Release();
    } else if (base == VT_VARIANT) {
        const VARTYPE iv = a.inner.vt;
        // VariantClear does not free what a VT_BYREF variant points to, so the inner text or
        // object is released by hand before it.
        if ((iv & VT_BYREF) != 0) {
            const VARTYPE ib = VARTYPE(iv & VT_TYPEMASK);
            if (ib == VT_BSTR) {
                SysFreeString(a.innerText);
            } else if (ib == VT_DISPATCH || ib == VT_UNKNOWN) {
                if (a.innerObject != nullptr)
                    a.innerObject->Release();
            }
        }
        const HRESULT hr = VariantClear(&a.inner);
        require(hr == S_OK || hr == DISP_E_BADVARTYPE, "VariantClear of a referred variant failed");
    }
}

// The variants are copied bit by bit and the pointers without a reference or a new BSTR, so a
// Snapshot owns none of them. The texts are real copies, because a BSTR can be changed in place
// while its pointer stays the same.
Snapshot::Snapshot(const Arg &a)
    : v_(a.v), inner_(a.inner), text_(a.text), innerText_(a.innerText), object_(a.object),
      innerObject_(a.innerObject), text16_(textOf(a.text)), innerText16_(textOf(a.innerText)) {
    number_ = firstBytes(a.number);
    innerNumber_ = firstBytes(a.innerNumber);
    if (a.v.vt == VT_BSTR)
        valueText16_ = textOf(a.v.bstrVal);
    if (a.inner.vt == VT_BSTR)
        innerValueText16_ = textOf(a.inner.bstrVal);
}

bool Snapshot::sameVariant(const Arg &a) const {
    // The bytes are compared first, reserved and unused ones included. Only when they match is
    // bstrVal known to be the pointer that was captured, and its text is then read.
    return std::memcmp(&v_, &a.v, sizeof v_) == 0 &&
           (a.v.vt != VT_BSTR || textOf(a.v.bstrVal) == valueText16_);
}

bool Snapshot::sameTargets(const Arg &a) const {
    // The order matters: a replaced BSTR already differs by its pointer, and its text is not read.
    if (number_ != firstBytes(a.number) || text_ != a.text || textOf(a.text) != text16_ ||
        object_ != a.object || innerObject_ != a.innerObject)
        return false;
    if (std::memcmp(&inner_, &a.inner, sizeof inner_) != 0)
        return false;
    if (a.inner.vt == VT_BSTR && textOf(a.inner.bstrVal) != innerValueText16_)
        return false;
    return innerNumber_ == firstBytes(a.innerNumber) && innerText_ == a.innerText &&
           textOf(a.innerText) == innerText16_;
}

void Snapshot::checkWritten(const Arg &a) const {
    (void)textOf(a.text);
    (void)textOf(a.innerText);
    // An inner variant with unchanged bytes passes whatever its type is, for example a VT_I8 that
    // the callee left alone.
    if ((a.v.vt & VT_TYPEMASK) != VT_VARIANT || std::memcmp(&inner_, &a.inner, sizeof a.inner) == 0)
        return;
    switch (a.inner.vt) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_UI1:
    case VT_BOOL:
        break;
    case VT_BSTR:
        (void)textOf(a.inner.bstrVal);
        break;
    default:
        // Another type passes only if the variant had it before: VT_DATE with a new number is
        // accepted, VT_I2 turned into VT_DATE stops the run.
        require(a.inner.vt == inner_.vt, "a variable was given a type a host cannot read");
    }
}

} // namespace fuzz
