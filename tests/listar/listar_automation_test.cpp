// Listar as a host uses it: libListar.so registered through its own export,
// created by ProgID through the automation runtime, called by name through
// IDispatch::Invoke (and through the vtable), printing on the PDF printer.
#include "ListarLib.h"
#include "support/pdf_reader.h"
#include "support/print_server.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>

namespace {

using namespace listar_test;

// Sets only the type tag; the caller must then fill the union member that belongs to it, as the
// helpers below do.
VARIANT var(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
// The returned variant owns the new BSTR. Passing it to call() hands it over, since call() clears
// its by-value arguments.
VARIANT text(const std::u16string &t) {
    VARIANT v = var(VT_BSTR);
    v.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
    return v;
}
VARIANT r4(float f) {
    VARIANT v = var(VT_R4);
    v.fltVal = f;
    return v;
}
VARIANT r8(double d) {
    VARIANT v = var(VT_R8);
    v.dblVal = d;
    return v;
}
VARIANT i2(SHORT s) {
    VARIANT v = var(VT_I2);
    v.iVal = s;
    return v;
}
VARIANT i4(LONG l) {
    VARIANT v = var(VT_I4);
    v.lVal = l;
    return v;
}
// A null BSTR counts as an empty string, so an exception field left unset reads as "".
std::u16string bstrText(BSTR b) {
    return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b));
}

// Holds what one Invoke gave back. It owns the result variant and clears it at the end, so a copy
// would free the same string twice. The starting E_FAIL keeps an unfilled Outcome from looking
// like a success.
struct Outcome {
    HRESULT hr = E_FAIL;
    VARIANT result;
    HRESULT scode = S_OK;
    std::u16string source, description;
    Outcome() { VariantInit(&result); }
    ~Outcome() { VariantClear(&result); }
};

class AutomationTest : public ::testing::Test {
protected:
    static void *library() {
        // Loaded once for the whole process and never closed, so function pointers taken from it
        // stay valid across tests.
        static void *handle = ::dlopen(LISTAR_LIBRARY_PATH, RTLD_NOW);
        return handle;
    }
    template <class F>
    static F exported(const char *name) {
        return reinterpret_cast<F>(::dlsym(library(), name));
    }

    void SetUp() override {
        ::setenv("AUTOMATION_REGISTRY", registry.path().c_str(), 1);
        ::setenv("LISTAR_PDF_DIR", out.path().c_str(), 1);
        ASSERT_NE(library(), nullptr) << ::dlerror();
        // Registration has to precede the ProgID lookup below, and it needs the registry folder
        // set above so that the record lands in this test's own folder.
        ASSERT_EQ(exported<HRESULT (*)()>("DllRegisterServer")(), S_OK);
        // SUCCEEDED also accepts S_FALSE, which COM returns when the thread is already
        // initialised.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(LISTAR_PROGID, &clsid), S_OK);
        ASSERT_EQ(std::memcmp(&clsid, &CLSID_Listar, sizeof clsid), 0);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void **>(&disp)),
                  S_OK);
    }
    void TearDown() override {
        // The pointer is null when SetUp stopped early or when the test released the object
        // itself. The release comes before CoUninitialize, while the runtime is still up.
        if (disp != nullptr) {
            disp->Release();
        }
        CoUninitialize();
    }

    DISPID id(const std::u16string &name) {
        // GetIDsOfNames takes writable strings, so it gets a copy.
        std::u16string copy = name;
        LPOLESTR names[] = {copy.data()};
        // Stays DISPID_UNKNOWN if the lookup fails, since EXPECT_EQ records the failure and
        // carries on.
        DISPID d = DISPID_UNKNOWN;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &d), S_OK)
            << std::string(name.begin(), name.end());
        return d;
    }

    // Invoke by name with the arguments in natural order; clears them after.
    void call(const std::u16string &name, std::vector<VARIANT> args, Outcome &out,
              WORD flags = DISPATCH_METHOD) {
        // DISPPARAMS wants the last argument first: {x, text} is passed as {text, x}. The copy is
        // shallow and shares its BSTRs with args, so only args is cleared below.
        std::vector<VARIANT> rev(args.rbegin(), args.rend());
        // A property put must pass its value as a named argument with this id; other calls pass no
        // named arguments.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{rev.empty() ? nullptr : rev.data(),
                          flags == DISPATCH_PROPERTYPUT ? &named : nullptr, UINT(rev.size()),
                          flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        EXCEPINFO excep{};
        UINT argErr = 0;
        out.hr = disp->Invoke(id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &out.result,
                              &excep, &argErr);
        // On this code the caller owns the three strings in excep, so they are copied first and
        // then freed. After any other code scode, source and description keep their earlier
        // values.
        if (out.hr == DISP_E_EXCEPTION) {
            out.scode = excep.scode;
            out.source = bstrText(excep.bstrSource);
            out.description = bstrText(excep.bstrDescription);
            SysFreeString(excep.bstrSource);
            SysFreeString(excep.bstrDescription);
            SysFreeString(excep.bstrHelpFile);
        }
        for (VARIANT &v : args) {
            // By-reference arguments point at variables of the test, which still reads them after
            // the call and frees them itself.
            if ((v.vt & VT_BYREF) == 0) {
                VariantClear(&v);
            }
        }
    }
    // Short form for calls where only the HRESULT matters; result and exception details are
    // dropped.
    HRESULT call(const std::u16string &name, std::vector<VARIANT> args) {
        Outcome o;
        call(name, std::move(args), o);
        return o.hr;
    }

    TempDir registry{"listar-registry"};
    TempDir out{"listar-auto-out"};
    IDispatch *disp = nullptr;
};

TEST_F(AutomationTest, RegistrationWritesTheApartmentRecordOfTheProgId) {
    const auto records = filesIn(registry.path());
    // SetUp has already registered the library, so exactly one record is expected.
    ASSERT_EQ(records.size(), 1u);
    const std::string record = readFile(registry / records[0]);
    EXPECT_NE(record.find("ProgID=ListarLib.Listar\n"), std::string::npos) << record;
    EXPECT_NE(record.find("ThreadingModel=Apartment\n"), std::string::npos) << record;
    EXPECT_NE(record.find("CLSID={DE0D19E8-9E4C-4262-8CCD-D05F324AEACF}"), std::string::npos);
    EXPECT_NE(record.find("Path=/"), std::string::npos) << record;
    // Unregistering must remove that record again, leaving the folder empty.
    EXPECT_EQ(exported<HRESULT (*)()>("DllUnregisterServer")(), S_OK);
    EXPECT_TRUE(filesIn(registry.path()).empty());
}

TEST_F(AutomationTest, NamesMapToTheirDispatchIdsWhateverTheCase) {
    const std::pair<std::u16string, DISPID> members[] = {
        {u"xx", 0x40030000},
        {u"yy", 0x40030001},
        {u"PostaviPrinter", 0x60030000},
        {u"PecatiZaglavie", 0x60030001},
        {u"PecatiNaslTablica", 0x60030002},
        {u"PecatiRed", 0x60030003},
        {u"DodajProred", 0x60030004},
        {u"SkokniRed", 0x60030005},
        {u"NovaStrana", 0x60030006},
        {u"PecXY0", 0x60030007},
        {u"PostaviY", 0x60030008},
        {u"ZavrsiPrinter", 0x60030009},
        {u"PostaviFont", 0x6003000A},
        {u"PostaviNeDraftFont", 0x6003000B},
        {u"PecatiLogo", 0x6003000C},
        {u"PozicijaPoX", 0x6003000D},
        {u"PozicijaPoY", 0x6003000E},
        {u"POSTAVIPRINTER", 0x60030000},
        {u"pecatired", 0x60030003},
    };
    // The last two entries repeat earlier members in other letter cases and must give the same
    // ids.
    for (const auto &[name, dispid] : members) {
        EXPECT_EQ(id(name), dispid) << std::string(name.begin(), name.end());
    }
}

TEST_F(AutomationTest, AWholeDocumentByNameWithCoercedAndByReferenceArguments) {
    // The numbers come as VT_I4 and VT_R8 here, and the header below gets its line distance as the
    // text "5", so these calls succeed only if Invoke converts the arguments.
    ASSERT_EQ(call(u"PostaviPrinter", {text(u"PDF"), i4(-1), r8(-1.0)}), S_OK);
    ASSERT_EQ(call(u"PostaviFont", {text(u"Elt")}), S_OK);
    ASSERT_EQ(call(u"PecatiZaglavie",
                   {r8(20.0), i2(10), text(u"5"), text(u"FIRMA"), text(u"ADRESA"), text(u"MESTO")}),
              S_OK);
    Outcome yy;
    call(u"yy", {}, yy, DISPATCH_PROPERTYGET);
    ASSERT_EQ(yy.hr, S_OK);
    ASSERT_EQ(yy.result.vt, VT_R4);
    // The header lines stand at 10, 15 and 20 mm. The next row is two 12-point lines lower, at
    // about 20 + 8.47 = 28.47 mm.
    EXPECT_NEAR(yy.result.fltVal, 10 + 10 + 2 * 12 * kMmPerPt, 1e-4);

    // A row by a typed BSTR reference: read, and left exactly as it was.
    BSTR row = SysAllocString(u"RED1");
    // Keeps the pointer as well, so that replacing the string by an equal one would also be
    // noticed.
    const BSTR before = row;
    VARIANT ref = var(VT_BYREF | VT_BSTR);
    ref.pbstrVal = &row;
    ASSERT_EQ(call(u"PecatiRed", {r4(30.0f), ref}), S_OK);
    EXPECT_EQ(row, before);
    EXPECT_EQ(bstrText(row), u"RED1");
    SysFreeString(row);

    // A script variable (VT_BYREF|VT_VARIANT) holding the text.
    VARIANT variable = text(u"RED2");
    VARIANT byVariant = var(VT_BYREF | VT_VARIANT);
    byVariant.pvarVal = &variable;
    ASSERT_EQ(call(u"PecatiRed", {r4(30.0f), byVariant}), S_OK);
    EXPECT_EQ(bstrText(variable.bstrVal), u"RED2");
    VariantClear(&variable);

    // The printer's position into an empty variant and into a float variable.
    VARIANT empty = var(VT_EMPTY);
    VARIANT refEmpty = var(VT_BYREF | VT_VARIANT);
    refEmpty.pvarVal = &empty;
    ASSERT_EQ(call(u"PozicijaPoY", {refEmpty}), S_OK);
    ASSERT_EQ(empty.vt, VT_R4);
    // Rows at about 28.47 and 32.70 mm leave the printer at about 36.93 mm.
    EXPECT_NEAR(empty.fltVal, 20 + 4 * 12 * kMmPerPt, 1e-4); // header end + two rows
    // Starts at 99 so that the expected 0 can only come from the call.
    float x = 99.0f;
    VARIANT refX = var(VT_BYREF | VT_R4);
    refX.pfltVal = &x;
    ASSERT_EQ(call(u"PozicijaPoX", {refX}), S_OK);
    EXPECT_EQ(x, 0.0f); // a printed line leaves the printer at the left edge

    Outcome put;
    // 12.5 is exact in both double and float, so the value read back can be compared for equality.
    call(u"xx", {r8(12.5)}, put, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(put.hr, S_OK);
    Outcome xx;
    call(u"xx", {}, xx, DISPATCH_PROPERTYGET);
    EXPECT_EQ(xx.result.fltVal, 12.5f);

    BSTR total = SysAllocString(u"1.234,00");
    VARIANT refTotal = var(VT_BYREF | VT_BSTR);
    refTotal.pbstrVal = &total;
    ASSERT_EQ(call(u"ZavrsiPrinter", {r4(0.0f), refTotal}), S_OK);
    EXPECT_EQ(bstrText(total), u"1.234,00");
    SysFreeString(total);

    // The file is looked for only after ZavrsiPrinter has ended the document.
    const auto files = filesIn(out.path());
    ASSERT_EQ(files.size(), 1u);
    const TextLayout layout = readText(out / files[0]);
    EXPECT_NEAR(layout.find("FIRMA").x, 20.0, 0.1);
    EXPECT_NEAR(layout.find("MESTO").y, 20.0, 0.1);
    EXPECT_NEAR(layout.find("RED1").y, 20.0 + 2 * 12 * kMmPerPt, 0.1);
    EXPECT_NEAR(layout.find("RED2").y, 20.0 + 3 * 12 * kMmPerPt, 0.1);
    // The total handed to ZavrsiPrinter is accepted but does not appear on the page.
    EXPECT_EQ(layout.count("1.234,00"), 0);
}

TEST_F(AutomationTest, FailuresComeBackWithTheirCodeSourceAndDescription) {
    Outcome logo;
    call(u"PecatiLogo", {text(u"/no/such/logo.bmp"), r4(0), r4(0)}, logo);
    // Invoke itself reports only that an exception occurred; the specific code travels in scode.
    EXPECT_EQ(logo.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(uint32_t(logo.scode), 0x80040504u);
    EXPECT_EQ(logo.source, u"ListarLib.Listar");
    EXPECT_NE(logo.description.find(u"/no/such/logo.bmp"), std::u16string::npos);

    Outcome overflow;
    // One 3.0e38 fits a float, whose limit is about 3.4e38, but adding the same again gives
    // 6.0e38. So this call succeeds and the next one overflows.
    call(u"PecXY0", {r4(0), r4(3.0e38f), text(u"")}, overflow);
    ASSERT_EQ(overflow.hr, S_OK);
    call(u"DodajProred", {r4(3.0e38f)}, overflow);
    EXPECT_EQ(uint32_t(overflow.scode), 0x800A0006u);

    Outcome size;
    // A width of 0 is refused, whereas -1 is accepted in the other calls.
    call(u"PostaviPrinter", {text(u"PDF"), i2(-1), i2(0)}, size);
    EXPECT_EQ(uint32_t(size.scode), 0x80040502u);
    EXPECT_FALSE(size.description.empty());
    // The object stays usable.
    EXPECT_EQ(call(u"PostaviY", {r4(3.0f)}), S_OK);
}

TEST_F(AutomationTest, TheVtableAndTheSingleThreadedObject) {
    _Listar *listar = nullptr;
    // QueryInterface adds a reference of its own, which the test gives back below before it asks
    // whether the library can unload.
    ASSERT_EQ(disp->QueryInterface(IID__Listar, reinterpret_cast<void **>(&listar)), S_OK);
    EXPECT_EQ(listar->put_yy(7.5f), S_OK);
    float yy = 0.0f;
    EXPECT_EQ(listar->get_yy(&yy), S_OK);
    EXPECT_EQ(yy, 7.5f);
    EXPECT_EQ(listar->get_xx(nullptr), E_POINTER);

    HRESULT elsewhere = S_OK;
    // The raw pointer crosses threads without marshalling, so the object itself has to refuse the
    // call. The join ensures that elsewhere is written before it is read.
    std::thread([&] { elsewhere = listar->put_yy(1.0f); }).join();
    EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
    EXPECT_EQ(listar->get_yy(&yy), S_OK);
    // Still 7.5, so the refused call changed nothing.
    EXPECT_EQ(yy, 7.5f);
    listar->Release();

    disp->Release();
    // Cleared so that TearDown does not release the object a second time. With no object left
    // alive, the library must report that it can unload.
    disp = nullptr;
    EXPECT_EQ(exported<HRESULT (*)()>("DllCanUnloadNow")(), S_OK);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No print server: a loopback port that refuses connections.
    const test_support::RefusingPrintServer refusing;
    ::setenv("CUPS_SERVER", refusing.server().c_str(), 1);
    // A home folder of its own keeps the user's personal CUPS settings out of the tests. It has to
    // live until all tests have run.
    TempDir home{"listar-home"};
    ::setenv("HOME", home.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
