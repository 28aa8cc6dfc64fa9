// The runtime's text and variant functions, as hosts use them.
#include "host.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace host;

// Checks the runtime's BSTR, VARIANT and error-object functions by calling them and comparing what
// comes back. Plain coercions are rows of one table that a single test walks, while separate tests
// cover what a row cannot show: by-reference sources, conversion in place, bad type tags and the
// process locale. Much of the checking concerns ownership, that is, who frees a text and who holds
// a reference. The error-object tests share the calling thread's single slot, so each has to leave
// it empty for the next.
TEST(Bstr, LayoutIsLengthPrefixTextAndZero) {
    BSTR b = SysAllocString(u"Kasa");
    ASSERT_NE(nullptr, b);
    uint32_t prefix;
    // The length sits in the four bytes just before the text pointer. memcpy reads them without
    // treating that storage as a uint32_t object. Four characters of two bytes each give 8.
    std::memcpy(&prefix, reinterpret_cast<char *>(b) - 4, 4);
    EXPECT_EQ(8u, prefix); // bytes, not characters
    EXPECT_EQ(4u, SysStringLen(b));
    EXPECT_EQ(8u, SysStringByteLen(b));
    // Index 4 is one past the counted text. The terminator is there, but neither length includes
    // it.
    EXPECT_EQ(u'\0', b[4]);
    EXPECT_EQ(std::u16string(u"Kasa"), std::u16string(b, 4));
    SysFreeString(b);
}

TEST(Bstr, EmbeddedZerosNullAndEmpty) {
    const OLECHAR withZero[] = {u'a', 0, u'b'};
    // The count decides the length, so the zero at index 1 is copied as data. A scan for a
    // terminator would report 1 instead of 3.
    BSTR b = SysAllocStringLen(withZero, 3);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(3u, SysStringLen(b));
    EXPECT_EQ(u'b', b[2]);
    SysFreeString(b);

    BSTR zeros = SysAllocStringLen(nullptr, 5); // room for five, zero-filled
    ASSERT_NE(nullptr, zeros);
    EXPECT_EQ(5u, SysStringLen(zeros));
    // The bound is inclusive so that the terminator after the five characters is checked too.
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(u'\0', zeros[i]);
    SysFreeString(zeros);

    // A null source gives a null BSTR, while the empty text below gives a real allocation. Both
    // have length 0, so only the pointer tells them apart.
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr)); // a null BSTR is the empty text
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, SysStringLen(empty));
    SysFreeString(empty);
}

// ---- VariantChangeType -------------------------------------------------------

struct Coercion {
    // Printed with a failed check, so it has to identify the row.
    const char *what;
    // A function rather than a stored VARIANT, so a text row allocates its BSTR only when it runs
    // and each run gets a value of its own.
    VARIANT (*make)();
    VARTYPE to;
    // With a failure code here, the number and text columns are not looked at.
    HRESULT hr;
    double number;        // expected numeric value (numeric targets)
    const char16_t *text; // expected text (VT_BSTR target)
};

VARIANT makeEmpty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}
VARIANT makeNull() {
    VARIANT v = makeEmpty();
    v.vt = VT_NULL;
    return v;
}
VARIANT makeTrue() {
    VARIANT v = makeEmpty();
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, which is why the rows for BOOL expect -1 as a number and "-1" as
    // text.
    v.boolVal = VARIANT_TRUE;
    return v;
}

// Reads the union member that the type tag selects. Each listed type widens to double exactly, so
// results can be compared with ==. Another tag gives NaN, which equals nothing and so fails the
// comparison.
double numberOf(const VARIANT &v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UI1:
        return v.bVal;
    case VT_R4:
        return v.fltVal;
    case VT_R8:
        return v.dblVal;
    case VT_BOOL:
        return v.boolVal;
    default:
        return std::nan("");
    }
}

// Halves go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and -2.5 becomes -2. Out-of-range
// values are refused, not wrapped, so 300 to UI1 is an overflow and not 44. EMPTY counts as 0, but
// empty text is a type mismatch. The float 1234.56f is really about 1234.56006, and its text must
// still be "1234.56". A successful VT_BSTR row must have a non-null text, because the test builds
// a string from it.
const Coercion coercions[] = {
    {"I4 to R4", [] { return i4(7); }, VT_R4, S_OK, 7, nullptr},
    {"R8 to R4", [] { return r8(35.5); }, VT_R4, S_OK, 35.5, nullptr},
    {"R8 above the R4 range", [] { return r8(1e39); }, VT_R4, DISP_E_OVERFLOW, 0, nullptr},
    {"R8 2.5 to I4 rounds to even", [] { return r8(2.5); }, VT_I4, S_OK, 2, nullptr},
    {"R8 3.5 to I4 rounds to even", [] { return r8(3.5); }, VT_I4, S_OK, 4, nullptr},
    {"R8 -2.5 to I2 rounds to even", [] { return r8(-2.5); }, VT_I2, S_OK, -2, nullptr},
    {"R8 1e10 to I4", [] { return r8(1e10); }, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
    {"I4 300 to UI1", [] { return i4(300); }, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
    {"I4 -1 to UI1", [] { return i4(-1); }, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
    {"I4 255 to UI1", [] { return i4(255); }, VT_UI1, S_OK, 255, nullptr},
    {"I4 32768 to I2", [] { return i4(32768); }, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
    {"I4 -32768 to I2", [] { return i4(-32768); }, VT_I2, S_OK, -32768, nullptr},
    {"text with blanks to R4", [] { return text(u" 12.5 "); }, VT_R4, S_OK, 12.5, nullptr},
    {"text with exponent to R8", [] { return text(u"-1.5E2"); }, VT_R8, S_OK, -150, nullptr},
    {"text 2.5 to I4", [] { return text(u"2.5"); }, VT_I4, S_OK, 2, nullptr},
    {"text 70000 to I2", [] { return text(u"70000"); }, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
    {"text with comma", [] { return text(u"1,5"); }, VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"text with two points", [] { return text(u"1.2.3"); }, VT_R4, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"text without digits", [] { return text(u"abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"empty text to I4", [] { return text(u""); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"text True to BOOL", [] { return text(u"true"); }, VT_BOOL, S_OK, -1, nullptr},
    {"I4 to BOOL", [] { return i4(5); }, VT_BOOL, S_OK, -1, nullptr},
    {"BOOL to I2", makeTrue, VT_I2, S_OK, -1, nullptr},
    {"EMPTY to I4", makeEmpty, VT_I4, S_OK, 0, nullptr},
    {"NULL to I4", makeNull, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
    {"I4 to text", [] { return i4(-42); }, VT_BSTR, S_OK, 0, u"-42"},
    {"R4 to text", [] { return r4(1234.56f); }, VT_BSTR, S_OK, 0, u"1234.56"},
    {"R8 to text", [] { return r8(0.1); }, VT_BSTR, S_OK, 0, u"0.1"},
    {"large R8 to text", [] { return r8(1e21); }, VT_BSTR, S_OK, 0, u"1E+21"},
    {"BOOL to text", makeTrue, VT_BSTR, S_OK, 0, u"-1"},
    {"EMPTY to text", makeEmpty, VT_BSTR, S_OK, 0, u""},
    {"NULL to text", makeNull, VT_BSTR, DISP_E_TYPEMISMATCH, 0, nullptr},
};

TEST(VariantChangeType, Table) {
    for (const Coercion &c : coercions) {
        SCOPED_TRACE(c.what);
        Var src, dst;
        src.v = c.make();
        HRESULT hr = VariantChangeType(&dst.v, &src.v, 0, c.to);
        // ASSERT leaves the whole test, so the rows after a wrong code are not run.
        ASSERT_EQ(c.hr, hr);
        if (FAILED(hr)) {
            EXPECT_EQ(VT_EMPTY, dst.v.vt); // the destination is left alone
            continue;
        }
        ASSERT_EQ(c.to, dst.v.vt);
        if (c.to == VT_BSTR) {
            EXPECT_EQ(std::u16string(c.text), textOf(dst.v));
        } else {
            // Exact comparison works because the expected values, such as 35.5 and 12.5, have
            // exact binary forms in their target types.
            EXPECT_EQ(c.number, numberOf(dst.v));
        }
    }
}

TEST(VariantChangeType, AlphaBoolAndByReferenceSource) {
    Var src, dst;
    src.v = makeTrue();
    // The flag selects the word. The same value without it gives "-1" in the table above.
    ASSERT_EQ(S_OK, VariantChangeType(&dst.v, &src.v, VARIANT_ALPHABOOL, VT_BSTR));
    EXPECT_EQ(u"True", textOf(dst.v));

    double d = 41.5;
    VARIANT ref;
    VariantInit(&ref);
    // ref only points at d and owns nothing, so it needs no clearing. dst still holds the text
    // from the step before, which this conversion has to replace.
    ref.vt = VT_BYREF | VT_R8;
    ref.pdblVal = &d;
    ASSERT_EQ(S_OK, VariantChangeType(&dst.v, &ref, 0, VT_I4));
    EXPECT_EQ(42, dst.v.lVal); // 41.5 rounds to the even 42

    Var inner;
    inner.v = text(u"17");
    // The source now refers to inner, which holds text, so the call must follow the reference and
    // then parse "17".
    VARIANT refv = refVar(inner.v);
    ASSERT_EQ(S_OK, VariantChangeType(&dst.v, &refv, 0, VT_I2));
    EXPECT_EQ(VT_I2, dst.v.vt);
    EXPECT_EQ(17, dst.v.iVal);
}

TEST(VariantChangeType, InPlaceFreesTheOldTextOnce) {
    Var v;
    v.v = text(u"123");
    // Source and destination are the same VARIANT, so the text has to be read completely before it
    // is freed and overwritten by the number.
    ASSERT_EQ(S_OK, VariantChangeType(&v.v, &v.v, 0, VT_I4));
    EXPECT_EQ(VT_I4, v.v.vt);
    EXPECT_EQ(123, v.v.lVal);
    ASSERT_EQ(S_OK, VariantChangeType(&v.v, &v.v, 0, VT_BSTR));
    EXPECT_EQ(u"123", textOf(v.v));
}

TEST(VariantChangeType, UnknownTypesAndBadTargets) {
    Var src, dst;
    src.v = i4(1);
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&dst.v, &src.v, 0, VARTYPE(0x7F)));
    // A known type with VT_BYREF is refused as a target too, but with a different code from an
    // unknown tag.
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&dst.v, &src.v, 0, VT_BYREF | VT_I4));
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = VARTYPE(0x7F);
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&dst.v, &odd, 0, VT_I4));
    // VariantClear rejects the unknown tag as well. odd holds no allocation, so nothing is left
    // behind.
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&odd));
}

TEST(VariantChangeType, IndependentOfTheLocale) {
    // Under a locale with a decimal comma the coercions still use the point.
    const char *previous = std::setlocale(LC_ALL, nullptr);
    // Copied because setlocale may reuse its returned string on the next call, and the old name is
    // needed at the end.
    std::string saved = previous != nullptr ? previous : "C";
    // The second name is tried only if the first is not installed. If both fail, the locale stays
    // as it was and the checks still run.
    const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                             std::setlocale(LC_ALL, "mk_MK.UTF-8") != nullptr;
    Var src, dst;
    src.v = text(u"12.75");
    // EXPECT rather than ASSERT from here on, so that a failure cannot skip the restoring of the
    // locale below.
    EXPECT_EQ(S_OK, VariantChangeType(&dst.v, &src.v, 0, VT_R8));
    EXPECT_EQ(12.75, dst.v.dblVal);
    Var num, str;
    num.v = r8(12.75);
    EXPECT_EQ(S_OK, VariantChangeType(&str.v, &num.v, 0, VT_BSTR));
    EXPECT_EQ(u"12.75", textOf(str.v));
    Var comma, out;
    comma.v = text(u"12,75");
    EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&out.v, &comma.v, 0, VT_R8));
    std::setlocale(LC_ALL, saved.c_str());
    if (!commaLocale)
        std::printf("note: no locale with a decimal comma installed; checked under C\n");
}

TEST(VariantCopy, CopiesTextsAndClearsTheDestination) {
    Var a, b;
    a.v = text(u"prva");
    b.v = text(u"vtora"); // freed by VariantCopy before the copy lands
    ASSERT_EQ(S_OK, VariantCopy(&b.v, &a.v));
    EXPECT_EQ(u"prva", textOf(b.v));
    // Different pointers show that the text was duplicated, so each side can free its own.
    EXPECT_NE(a.v.bstrVal, b.v.bstrVal);
}

namespace {

// An error object of the test's own that counts its references.
struct CountedError final : public IErrorInfo {
    // Starts at 1 for the test's own reference, so a count of 2 means that the runtime holds one.
    ULONG refs = 1;
    // Offers no interface at all, so the error functions have to work with the pointer they were
    // given.
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; } // on the test's stack
    STDMETHODIMP GetGUID(GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP GetSource(BSTR *) override { return E_NOTIMPL; }
    STDMETHODIMP GetDescription(BSTR *) override { return E_NOTIMPL; }
    STDMETHODIMP GetHelpFile(BSTR *) override { return E_NOTIMPL; }
    STDMETHODIMP GetHelpContext(DWORD *) override { return E_NOTIMPL; }
};

std::u16string taken(BSTR b) {
    // Uses the stored length, so embedded zeros survive, and gives null a marker of its own to
    // keep it apart from empty text.
    std::u16string t = b == nullptr ? u"<null>" : std::u16string(b, SysStringLen(b));
    SysFreeString(b);
    return t;
}

} // namespace

TEST(ErrorInfo, CreatedObjectKeepsWhatWasSetAndHasOneIdentity) {
    ICreateErrorInfo *create = nullptr;
    ASSERT_EQ(S_OK, CreateErrorInfo(&create));
    IErrorInfo *info = nullptr;
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)));
    // A junk pointer, so that the null seen afterwards can only have been written by the getter.
    BSTR b = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(S_OK, info->GetDescription(&b));
    EXPECT_EQ(nullptr, b); // nothing set yet
    GUID g{};
    EXPECT_EQ(S_OK, info->GetGUID(&g));
    EXPECT_EQ(IID_NULL, g);

    const GUID set = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    char16_t src[] = u"Izvor.Objekt", desc[] = u"Opis \u0416", help[] = u"pomosh.chm";
    EXPECT_EQ(S_OK, create->SetGUID(set));
    EXPECT_EQ(S_OK, create->SetSource(src));
    EXPECT_EQ(S_OK, create->SetDescription(desc));
    EXPECT_EQ(S_OK, create->SetHelpFile(help));
    EXPECT_EQ(S_OK, create->SetHelpContext(42));
    src[0] = desc[0] = u'X'; // the object holds copies
    EXPECT_EQ(S_OK, info->GetGUID(&g));
    EXPECT_EQ(set, g);
    ASSERT_EQ(S_OK, info->GetSource(&b));
    EXPECT_EQ(u"Izvor.Objekt", taken(b));
    ASSERT_EQ(S_OK, info->GetDescription(&b));
    EXPECT_EQ(u"Opis \u0416", taken(b));
    ASSERT_EQ(S_OK, info->GetHelpFile(&b));
    EXPECT_EQ(u"pomosh.chm", taken(b));
    DWORD ctx = 0;
    EXPECT_EQ(S_OK, info->GetHelpContext(&ctx));
    EXPECT_EQ(42u, ctx);
    // Setting null removes the description. The getter then succeeds with a null BSTR.
    EXPECT_EQ(S_OK, create->SetDescription(nullptr));
    ASSERT_EQ(S_OK, info->GetDescription(&b));
    EXPECT_EQ(nullptr, b);

    IUnknown *a = nullptr, *c = nullptr;
    ASSERT_EQ(S_OK, info->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&a)));
    ASSERT_EQ(S_OK, create->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&c)));
    // COM requires the same IUnknown pointer from every interface of one object.
    EXPECT_EQ(a, c);
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, info->QueryInterface(IID_IDispatch, &none));
    EXPECT_EQ(nullptr, none);
    a->Release();
    c->Release();
    info->Release();
    // Four references were taken: create, info, a and c. Reaching 0 on the last one shows that
    // none leaked.
    EXPECT_EQ(0u, create->Release());
    EXPECT_EQ(E_INVALIDARG, CreateErrorInfo(nullptr));
}

TEST(ErrorInfo, ThreadHoldsOneReferenceAndGetErrorInfoTakesIt) {
    IErrorInfo *out = reinterpret_cast<IErrorInfo *>(1);
    // Expects the thread's slot to be empty at the start, so an earlier test must not leave an
    // object set.
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_INVALIDARG, GetErrorInfo(0, nullptr));

    CountedError first, second;
    EXPECT_EQ(S_OK, SetErrorInfo(0, &first));
    EXPECT_EQ(2u, first.refs);
    EXPECT_EQ(S_OK, SetErrorInfo(0, &second)); // the old one is released
    EXPECT_EQ(1u, first.refs);
    EXPECT_EQ(2u, second.refs);
    // Taking the object moves the reference and does not add one, so the count stays at 2 and the
    // slot becomes empty.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &out));
    EXPECT_EQ(&second, out);
    EXPECT_EQ(2u, second.refs); // the thread's reference is now the caller's
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &out));
    EXPECT_EQ(nullptr, out);
    second.Release();

    EXPECT_EQ(S_OK, SetErrorInfo(0, &first));
    EXPECT_EQ(S_OK, SetErrorInfo(0, nullptr)); // clears
    EXPECT_EQ(1u, first.refs);
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &out));
}

TEST(ErrorInfo, EachThreadHasItsOwnAndReleasesItAtItsEnd) {
    CountedError mine, theirs;
    ASSERT_EQ(S_OK, SetErrorInfo(0, &mine));
    IErrorInfo *seen = reinterpret_cast<IErrorInfo *>(1);
    std::thread other([&] {
        GetErrorInfo(0, &seen);   // none here
        SetErrorInfo(0, &theirs); // left set when the thread ends
    });
    // The thread's reference is dropped as the thread ends, so seen and theirs.refs may be read
    // only after the join.
    other.join();
    EXPECT_EQ(nullptr, seen);
    EXPECT_EQ(1u, theirs.refs); // released with the thread
    IErrorInfo *out = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &out));
    EXPECT_EQ(&mine, out);
    // Gives back the reference taken from the slot before mine goes out of scope.
    out->Release();
}
