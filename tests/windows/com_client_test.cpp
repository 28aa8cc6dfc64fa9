// A C++ host of the two components, as a Windows point-of-sale program is
// one: it creates both ProgIDs through the system's COM (the DLLs registered
// with regsvr32), drives every method through the virtual table declared by
// the type library's header (widl) and through IDispatch::Invoke, and checks
// the registered type libraries against the interfaces' tables.
//
// Settings from the test script:
//   KL_COM_PORT   the port of a printer emulator (a whole sale, a refund and
//                 the reports are run on it); without it only the channel's
//                 behaviour without a port is checked
//   KL_PRINTER    the name of a printer for Listar's draft document; without
//                 it Listar's printing methods must fail with the printer
//                 service's "no printer" code
#include "Kasix_h.h"
#include "platform/printer.h"
#include "platform/wide_text.h"
#ifdef KL_HAVE_LISTAR
#include "Listar_h.h"
#endif

#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- helpers -------------------------------------------------------------

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t *s) : b_(SysAllocString(s)) {}
    // Frees whatever the pointer holds by now, which may be a string that a component stored
    // through out(). A null pointer is accepted.
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    // Gives the address without freeing the present string. For an in/out parameter the callee has
    // to free the old text when it replaces it, as COM's rules demand. For a pure return value
    // pass a Bstr that is still empty, or the old string is lost.
    BSTR *out() { return &b_; }
    BSTR get() const { return b_; }
    // Takes the length from the BSTR's prefix and not from the first zero, so texts with embedded
    // zeros come through whole. The check for 256 characters of code 0 depends on this.
    std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }
    UINT length() const { return SysStringLen(b_); }

private:
    BSTR b_ = nullptr;
};

using platform::win::utf8;

int comPort() {
    const char *p = std::getenv("KL_COM_PORT");
    // An unset variable and a text that is not a number both give 0, which the tests take as "no
    // emulator".
    return p != nullptr ? std::atoi(p) : 0;
}

std::wstring printerName() {
    const char *p = std::getenv("KL_PRINTER");
    if (p == nullptr || *p == '\0')
        return {};
    // Widens byte by byte without a code page, so the printer's name should be plain ASCII.
    return std::wstring(p, p + std::strlen(p));
}

template <class I>
I *create(const wchar_t *progId, REFIID iid) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    EXPECT_EQ(hr, S_OK) << "ProgID " << utf8(progId) << " not registered";
    if (FAILED(hr))
        return nullptr;
    I *p = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void **>(&p));
    EXPECT_EQ(hr, S_OK);
    return p;
}

// A variable of a script: a VARIANT that is passed by reference
// (VT_BYREF|VT_VARIANT), as VBScript passes every variable.
struct Var {
    VARIANT v;
    // The other constructors delegate here, so the variant is a valid empty one before its type
    // and value are set.
    Var() { VariantInit(&v); }
    explicit Var(const wchar_t *s) : Var() {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    explicit Var(double d) : Var() {
        v.vt = VT_R8;
        v.dblVal = d;
    }
    explicit Var(int i) : Var() {
        v.vt = VT_I4;
        v.lVal = i;
    }
    // Clears by the type the variant has now, so a text written into it by a component is freed as
    // well.
    ~Var() { VariantClear(&v); }
    Var(const Var &) = delete;
    Var &operator=(const Var &) = delete;
    // A variant of another type yields a marker text, so that a comparison fails readably and the
    // wrong union member is not read as a string pointer.
    std::wstring text() const {
        if (v.vt != VT_BSTR)
            return L"<not a text>";
        return std::wstring(v.bstrVal, SysStringLen(v.bstrVal));
    }
    // Converts into a separate variant and leaves the variable's own type alone, so a test can
    // still check it. The text "62" gives 62 and an empty variant gives 0. A value that cannot be
    // converted gives NAN, which fails both EXPECT_EQ and EXPECT_NEAR.
    double number() const {
        VARIANT d;
        VariantInit(&d);
        if (FAILED(VariantChangeType(&d, const_cast<VARIANT *>(&v), 0, VT_R8)))
            return NAN;
        return d.dblVal;
    }
};

// One argument as the host hands it over: by value (a copy) or by reference.
struct Arg {
    // Borrowed: the variable must live until invoke returns.
    Var *var;
    bool byRef;
};
Arg ref(Var &v) {
    return {&v, true};
}
Arg val(Var &v) {
    return {&v, false};
}

// The outcome of one Invoke, owning the result and the exception's strings. Use a fresh one for
// each call, since the strings are freed only by the destructor and a second call would write over
// them.
struct Call {
    HRESULT hr;
    VARIANT result;
    EXCEPINFO excep;
    UINT argErr;
    // Starts out as a failure with an impossible argument index. A test that then sees S_OK or
    // argErr 0 knows that the value was really written.
    Call() : hr(E_FAIL), argErr(~0u) {
        VariantInit(&result);
        std::memset(&excep, 0, sizeof excep);
    }
    ~Call() {
        VariantClear(&result);
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    // VARIANT_TRUE is -1, so a component that answered with a plain 1 would count as false here. A
    // result of another type is false too; where that difference matters the tests look at
    // result.vt directly.
    bool boolean() const { return result.vt == VT_BOOL && result.boolVal == VARIANT_TRUE; }
    std::wstring text() const {
        return result.vt == VT_BSTR ? std::wstring(result.bstrVal, SysStringLen(result.bstrVal))
                                    : L"<not a text>";
    }
};

DISPID dispidOf(IDispatch *d, const wchar_t *name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    EXPECT_EQ(hr, S_OK) << utf8(name);
    return id;
}

// Invokes a method by name as a script host does (GetIDsOfNames, then Invoke
// with the arguments last-first).
void invoke(IDispatch *d, const wchar_t *name, std::vector<Arg> args, Call &call,
            WORD flags = DISPATCH_METHOD) {
    // One variant for each argument, filled from the back. With three arguments, args[0] goes to
    // slots[2] and args[2] to slots[0], the order in which DISPPARAMS wants them.
    std::vector<VARIANT> slots(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        VARIANT &s = slots[args.size() - 1 - i];
        VariantInit(&s);
        if (args[i].byRef) {
            // The slot points at the caller's own variant, so what the component stores there is
            // seen in the Var after the call, including a change of type.
            s.vt = VT_BYREF | VT_VARIANT;
            s.pvarVal = &args[i].var->v;
        } else {
            // A deep copy: a text gets a BSTR of its own, and the caller's variable stays out of
            // the component's reach.
            VariantCopy(&s, &args[i].var->v);
        }
    }
    // The members are, in order, the arguments, the named ids, the argument count and the count of
    // named ids. A call without arguments has a count of 0, so the data pointer is not used.
    DISPPARAMS dp{slots.data(), nullptr, UINT(slots.size()), 0};
    DISPID put = DISPID_PROPERTYPUT;
    // IDispatch requires the new value of a property to be passed as an argument named
    // DISPID_PROPERTYPUT. The id is a local variable because DISPPARAMS holds a pointer to it that
    // must stay valid during Invoke.
    if (flags == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &put;
        dp.cNamedArgs = 1;
    }
    // A property put returns nothing, so it gets a null result pointer; the Call's result then
    // stays empty.
    call.hr = d->Invoke(dispidOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &dp,
                        flags == DISPATCH_PROPERTYPUT ? nullptr : &call.result, &call.excep,
                        &call.argErr);
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].byRef)
            VariantClear(&slots[i]);
    }
}

// The thread's error object (GetErrorInfo takes it); `present` false when
// there is none.
struct ErrorObject {
    bool present = false;
    GUID guid{};
    std::wstring source, description;
};

ErrorObject takeErrorObject() {
    ErrorObject e;
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr)
        return e;
    e.present = true;
    info->GetGUID(&e.guid);
    Bstr source, description;
    info->GetSource(source.out());
    info->GetDescription(description.out());
    e.source = source.str();
    e.description = description.str();
    info->Release();
    return e;
}

// Leaves an error object of someone else's on the thread.
void leaveStaleErrorObject() {
    ICreateErrorInfo *create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    IErrorInfo *info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)), S_OK);
    SetErrorInfo(0, info);
    info->Release();
    create->Release();
}

// ISupportErrorInfo answers for the object's dual interface and no other.
void checkSupportsErrorInfo(IUnknown *object, REFIID iid) {
    ISupportErrorInfo *support = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&support)),
              S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    IUnknown *a = nullptr, *b = nullptr;
    ASSERT_EQ(support->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&a)), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&b)), S_OK);
    EXPECT_EQ(a, b); // one identity
    a->Release();
    b->Release();
    support->Release();
}

// ---- the type libraries -------------------------------------------------

struct Entry {
    const wchar_t *name;
    MEMBERID id;
    INVOKEKIND kind;
    short params; // without the retval
    // When true, the method has one more parameter in the library than params says:
    // PratiSirovaKomanda is listed with 1 and is described there with 2.
    bool retval;
};

// The order is that of the virtual table, as checkTypeLibrary compares entry i with slot 7 + i.
// The ids cannot stand in for the position, because they have gaps: 0x6003000d is followed
// directly by 0x60030010. Moving or dropping a row shifts the expected offsets of the rows after
// it.
const Entry kKasix[] = {
    {L"VnesPari", 0x60030000, INVOKE_FUNC, 3, true},
    {L"VerzijaKasix", 0x60030001, INVOKE_FUNC, 0, true},
    {L"PecatiRed", 0x60030002, INVOKE_FUNC, 6, true},
    {L"PecatiRedMK", 0x60030003, INVOKE_FUNC, 6, true},
    {L"PocniSmetka", 0x60030004, INVOKE_FUNC, 2, true},
    {L"PocniStornoSmetka", 0x60030005, INVOKE_FUNC, 2, true},
    {L"PlakanjeNaSmetka", 0x60030006, INVOKE_FUNC, 4, true},
    {L"PlakanjeNaSmetkaSoNacin", 0x60030007, INVOKE_FUNC, 6, true},
    {L"ZatvaranjeNaSmetka", 0x60030008, INVOKE_FUNC, 2, true},
    {L"ZatvaranjeNaStornoSmetka", 0x60030009, INVOKE_FUNC, 2, true},
    {L"PecatiBezNuliranje", 0x6003000a, INVOKE_FUNC, 2, true},
    {L"PecatiSoNuliranje", 0x6003000b, INVOKE_FUNC, 2, true},
    {L"DijagnostikaEkran", 0x6003000c, INVOKE_FUNC, 2, true},
    {L"DijagnostikaPrevedi", 0x6003000d, INVOKE_FUNC, 1, true},
    {L"DijagnostikaPrinter", 0x60030010, INVOKE_FUNC, 2, true},
    {L"InicirajPort", 0x60030011, INVOKE_FUNC, 1, true},
    {L"ZatvoriPort", 0x60030012, INVOKE_FUNC, 0, true},
    {L"Procitaj_DatumCas", 0x60030017, INVOKE_FUNC, 2, true},
    {L"Namesti_DatumCas", 0x60030018, INVOKE_FUNC, 4, true},
    {L"FinIzvEkran", 0x60030019, INVOKE_FUNC, 9, true},
    {L"FinIzvPrnSkraten", 0x6003001a, INVOKE_FUNC, 4, true},
    {L"FinIzvPrnDetalen", 0x6003001b, INVOKE_FUNC, 4, true},
    {L"FinIzvPrnSkrSm", 0x6003001c, INVOKE_FUNC, 4, true},
    {L"FinIzvPrnDetSm", 0x6003001d, INVOKE_FUNC, 4, true},
    {L"PostNaslovSka", 0x6003001e, INVOKE_FUNC, 4, true},
    {L"LNStr", 0x6003001f, INVOKE_FUNC, 2, true},
    {L"PratiSirovaKomanda", 0x60030020, INVOKE_FUNC, 1, true},
    {L"PratiKomandaSoRezultatFlex", 0x60030022, INVOKE_FUNC, 3, true},
    {L"DnevenEkran", 0x60030023, INVOKE_FUNC, 5, true},
};

// A readable and writable property takes two rows and two slots, get before put, under one shared
// id. The first method, PostaviPrinter, therefore has index 4 although its id ends in 0000.
const Entry kListar[] = {
    {L"xx", 0x40030000, INVOKE_PROPERTYGET, 0, true},
    {L"xx", 0x40030000, INVOKE_PROPERTYPUT, 1, false},
    {L"yy", 0x40030001, INVOKE_PROPERTYGET, 0, true},
    {L"yy", 0x40030001, INVOKE_PROPERTYPUT, 1, false},
    {L"PostaviPrinter", 0x60030000, INVOKE_FUNC, 3, false},
    {L"PecatiZaglavie", 0x60030001, INVOKE_FUNC, 6, false},
    {L"PecatiNaslTablica", 0x60030002, INVOKE_FUNC, 2, false},
    {L"PecatiRed", 0x60030003, INVOKE_FUNC, 2, false},
    {L"DodajProred", 0x60030004, INVOKE_FUNC, 1, false},
    {L"SkokniRed", 0x60030005, INVOKE_FUNC, 0, false},
    {L"NovaStrana", 0x60030006, INVOKE_FUNC, 0, false},
    {L"PecXY0", 0x60030007, INVOKE_FUNC, 3, false},
    {L"PostaviY", 0x60030008, INVOKE_FUNC, 1, false},
    {L"ZavrsiPrinter", 0x60030009, INVOKE_FUNC, 2, false},
    {L"PostaviFont", 0x6003000a, INVOKE_FUNC, 1, false},
    {L"PostaviNeDraftFont", 0x6003000b, INVOKE_FUNC, 2, false},
    {L"PecatiLogo", 0x6003000c, INVOKE_FUNC, 3, false},
    {L"PozicijaPoX", 0x6003000d, INVOKE_FUNC, 1, false},
    {L"PozicijaPoY", 0x6003000e, INVOKE_FUNC, 1, false},
};

// The interface of a registered type library, checked slot by slot against
// the table, and the object's own dispatch ids against the library's.
template <size_t N>
void checkTypeLibrary(REFGUID libid, REFIID iid, const Entry (&table)[N], IDispatch *object) {
    ITypeLib *lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(libid, 1, 0, LOCALE_NEUTRAL, &lib), S_OK)
        << "type library not registered";
    ITypeInfo *info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(iid, &info), S_OK);
    TYPEATTR *attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // The dispatch view of a dual interface: dual, hidden, not extensible.
    const WORD wanted =
        TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    EXPECT_EQ(attr->wTypeFlags & wanted, wanted) << std::hex << attr->wTypeFlags;
    TYPEKIND kind = attr->typekind;
    info->ReleaseTypeAttr(attr);

    // The virtual-table view of the dual interface.
    ITypeInfo *vtbl = info;
    if (kind == TKIND_DISPATCH) {
        HREFTYPE href = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(-1, &href), S_OK);
        ASSERT_EQ(info->GetRefTypeInfo(href, &vtbl), S_OK);
    }
    ASSERT_EQ(vtbl->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    // The virtual-table view: automation-compatible (oleautomation) and dual.
    const WORD vtblWanted =
        TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
    EXPECT_EQ(attr->wTypeFlags & vtblWanted, vtblWanted) << std::hex << attr->wTypeFlags;
    ASSERT_EQ(attr->cFuncs, N);
    vtbl->ReleaseTypeAttr(attr);

    for (size_t i = 0; i < N; ++i) {
        FUNCDESC *f = nullptr;
        ASSERT_EQ(vtbl->GetFuncDesc(UINT(i), &f), S_OK);
        BSTR name = nullptr;
        UINT got = 0;
        vtbl->GetNames(f->memid, &name, 1, &got);
        std::wstring n = name ? name : L"";
        SysFreeString(name);
        SCOPED_TRACE(utf8(n));
        EXPECT_EQ(n, table[i].name);
        EXPECT_EQ(f->memid, table[i].id);
        EXPECT_EQ(f->invkind, table[i].kind);
        // Slot i comes right after the seven of IUnknown and IDispatch.
        EXPECT_EQ(f->oVft, SHORT((7 + i) * sizeof(void *)));
        EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
        const short total = short(table[i].params + (table[i].retval ? 1 : 0));
        ASSERT_EQ(f->cParams, total);
        for (short p = 0; p < f->cParams; ++p) {
            const USHORT flags = f->lprgelemdescParam[p].paramdesc.wParamFlags;
            const bool last = p == f->cParams - 1;
            if (last && table[i].retval) {
                EXPECT_EQ(flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                          PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
            } else if (f->lprgelemdescParam[p].tdesc.vt == VT_PTR) {
                // A by-reference parameter: in and out, as hosts pass variables.
                EXPECT_EQ(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT), PARAMFLAG_FIN | PARAMFLAG_FOUT);
            } else {
                EXPECT_EQ(flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT), PARAMFLAG_FIN);
            }
        }
        vtbl->ReleaseFuncDesc(f);
        // The object answers the library's dispatch id, in any letter case.
        std::wstring lower = table[i].name;
        for (wchar_t &c : lower)
            c = towlower(c);
        EXPECT_EQ(dispidOf(object, table[i].name), table[i].id);
        EXPECT_EQ(dispidOf(object, lower.c_str()), table[i].id);
    }
    if (vtbl != info)
        vtbl->Release();

    // The object describes itself with the same dispatch interface.
    UINT count = 0;
    ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo *own = nullptr;
    ASSERT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &own), S_OK);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, iid));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    own->ReleaseTypeAttr(attr);
    own->Release();
    ITypeInfo *none = nullptr;
    EXPECT_EQ(object->GetTypeInfo(1, LOCALE_USER_DEFAULT, &none), DISP_E_BADINDEX);
    info->Release();
    lib->Release();
}

class ComEnvironment : public ::testing::Environment {
public:
    // S_OK is demanded and not merely success: S_FALSE would mean that COM had already been
    // initialised on this thread. The tests run on this same thread, so the objects they create
    // live in its single-threaded apartment.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }
};
// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// and deletes the object, so nothing here may delete it; the variable exists to have the call made
// during static initialisation.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// ---- Kasix --------------------------------------------------------------

class KasixClient : public ::testing::Test {
protected:
    // Each test gets a new component object, so no open port is carried over from an earlier test.
    // The fatal check keeps the test body from running on a null pointer.
    void SetUp() override {
        k_ = create<_Kasix>(L"KasixProj.Kasix", IID__Kasix);
        ASSERT_NE(k_, nullptr);
    }
    // Runs even when SetUp has failed, hence the test for null.
    void TearDown() override {
        if (k_ != nullptr)
            k_->Release();
    }
    _Kasix *k_ = nullptr;
};

TEST_F(KasixClient, TypeLibraryAndDispatchIdsMatchTheInterfaceTable) {
    checkTypeLibrary(LIBID_KasixProj, IID__Kasix, kKasix, k_);
}

// Covers the answers that need no printer. A refused operation still returns S_OK; the refusal is
// in the logical result and the texts.
TEST_F(KasixClient, ChannelWithoutAPortThroughTheVirtualTable) {
    Bstr version;
    ASSERT_EQ(k_->VerzijaKasix(version.out()), S_OK);
    EXPECT_EQ(version.str(), L"8208/140508");

    // A command before InicirajPort: false, both texts 256 characters of code 0.
    Bstr r(L"old"), s(L"old");
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check below also proves that
    // the component wrote the flag.
    VARIANT_BOOL ok = 1;
    ASSERT_EQ(k_->PocniSmetka(r.out(), s.out(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ASSERT_EQ(r.length(), 256u);
    ASSERT_EQ(s.length(), 256u);
    EXPECT_EQ(r.str(), std::wstring(256, L'\0'));

    // An empty command is refused with fixed texts, unlike the command above, which had a valid
    // form but no port and got the 256 zeros.
    Bstr empty(L""), r2, s2;
    ASSERT_EQ(k_->PratiKomandaSoRezultatFlex(empty.get(), r2.out(), s2.out(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(r2.str(), L"Parametarot vlez e cmd+data, znaci -mora- da bide min. 1 znak dolg");
    EXPECT_EQ(s2.str(), L"GRESNA vrednost za parametarot vlez");

    // Begins with 0, the value of a successful close, so that the -1 must come from the component.
    SHORT closed = 0;
    ASSERT_EQ(k_->ZatvoriPort(&closed), S_OK);
    EXPECT_EQ(closed, -1); // never opened

    // Port 0 names no device: the serial library (found beside Kasix.dll) says so.
    LONG handle = 0;
    // The HRESULT tells that the call was carried out; whether the port opened is told by the sign
    // of the handle.
    ASSERT_EQ(k_->InicirajPort(0, &handle), S_OK);
    EXPECT_LT(handle, 0);
    ASSERT_EQ(k_->ZatvoriPort(&closed), S_OK);
    EXPECT_EQ(closed, -1); // port 0: CloseComm is not called

    // Dispatch of a failure: the date checks refuse without sending.
    Bstr od(L"ab-cd-ef"), dd(L"01-01-09"), r3(L"keep"), s3(L"keep");
    // Both answer texts begin as "keep". Finding "keep" afterwards shows that the date check
    // leaves the answer pair alone, where a command without a port overwrites it.
    ASSERT_EQ(k_->FinIzvPrnSkraten(od.out(), dd.out(), r3.out(), s3.out(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(r3.str(), L"keep");
    EXPECT_EQ(od.str(), L"ab-cd-ef"); // inputs by reference are never written
}

// What another thread saw of the error objects (see below).
struct OtherThread {
    _Kasix *k;
    bool sawNone = false; // none of the first thread's
    bool sawOwn = false;  // its own failure's
};

DWORD WINAPI failOnOtherThread(LPVOID p) {
    auto *o = static_cast<OtherThread *>(p);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IErrorInfo *info = nullptr;
    o->sawNone = GetErrorInfo(0, &info) == S_FALSE && info == nullptr;
    o->k->VerzijaKasix(nullptr);
    ErrorObject e = takeErrorObject();
    o->sawOwn = e.present && e.description == L"Invalid pointer";
    o->k->VerzijaKasix(nullptr); // left set when the thread ends
    CoUninitialize();
    return 0;
}

// A caller through the vtable gets the error object of the system's runtime:
// set by a failed call, none after a successful one, one per thread.
TEST_F(KasixClient, ErrorObjectForCallersThroughTheVirtualTable) {
    checkSupportsErrorInfo(k_, IID__Kasix);

    EXPECT_EQ(k_->VerzijaKasix(nullptr), E_POINTER);
    ErrorObject e = takeErrorObject();
    ASSERT_TRUE(e.present);
    EXPECT_TRUE(IsEqualGUID(e.guid, IID__Kasix));
    EXPECT_EQ(e.source, L"KasixProj.Kasix");
    EXPECT_EQ(e.description, L"Invalid pointer");
    EXPECT_FALSE(takeErrorObject().present); // GetErrorInfo took it

    leaveStaleErrorObject();
    Bstr version;
    ASSERT_EQ(k_->VerzijaKasix(version.out()), S_OK);
    EXPECT_FALSE(takeErrorObject().present);

    // Another thread neither sees this thread's object nor touches it.
    EXPECT_EQ(k_->VerzijaKasix(nullptr), E_POINTER);
    OtherThread other{k_};
    HANDLE t = CreateThread(nullptr, 0, failOnOtherThread, &other, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_TRUE(other.sawNone);
    EXPECT_TRUE(other.sawOwn);
    e = takeErrorObject();
    EXPECT_TRUE(e.present);
    EXPECT_TRUE(IsEqualGUID(e.guid, IID__Kasix));
}

TEST_F(KasixClient, ScriptStyleVariablesThroughInvoke) {
    // The dual interface derives from IDispatch, so no QueryInterface is needed. The pointer
    // borrows the fixture's reference and must not be released here.
    IDispatch *d = k_;
    {
        Call c;
        invoke(d, L"VerzijaKasix", {}, c);
        ASSERT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.text(), L"8208/140508");
    }
    {
        // Every variable by reference, as VBScript passes it; the answer pair
        // is written back into the variables, the command is only read.
        Var komanda(L""), r(L"x"), s(L"y");
        Call c;
        invoke(d, L"PratiKomandaSoRezultatFlex", {ref(komanda), ref(r), ref(s)}, c);
        ASSERT_EQ(c.hr, S_OK);
        // Type and value are checked separately, because boolean() would also be false for a
        // result of the wrong type.
        EXPECT_EQ(c.result.vt, VT_BOOL);
        EXPECT_EQ(c.result.boolVal, VARIANT_FALSE);
        EXPECT_EQ(r.text(), L"Parametarot vlez e cmd+data, znaci -mora- da bide min. 1 znak dolg");
        EXPECT_EQ(s.text(), L"GRESNA vrednost za parametarot vlez");
        EXPECT_EQ(komanda.text(), L"");
    }
    {
        // Empty variables (Dim x) for the answer pair become texts.
        Var r, s;
        Call c;
        invoke(d, L"PocniSmetka", {ref(r), ref(s)}, c);
        ASSERT_EQ(c.hr, S_OK);
        // The variable's type itself changes from VT_EMPTY to VT_BSTR, which a script sees as an
        // uninitialised variable becoming a string.
        EXPECT_EQ(r.v.vt, VT_BSTR);
        EXPECT_EQ(SysStringLen(r.v.bstrVal), 256u);
    }
    {
        // Numbers of other types are coerced: a double for the 8-bit port.
        Var port(0.0);
        Call c;
        invoke(d, L"InicirajPort", {val(port)}, c);
        ASSERT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.result.vt, VT_I4);
        EXPECT_LT(c.result.lVal, 0);
    }
    {
        Var iw(1234), dolz(6);
        Call c;
        invoke(d, L"LNStr", {ref(iw), ref(dolz)}, c);
        ASSERT_EQ(c.hr, S_OK);
        // Just the type is checked here; the zero padding is checked in the day through Invoke.
        EXPECT_EQ(c.result.vt, VT_BSTR);
    }
    {
        // The standard answers of a dispatch interface.
        Call c;
        invoke(d, L"VerzijaKasix", {}, c);
        Var extra(1);
        Call c2;
        invoke(d, L"ZatvoriPort", {val(extra)}, c2);
        // ZatvoriPort takes no arguments, so a single extra one has to be refused by count, before
        // its type matters.
        EXPECT_EQ(c2.hr, DISP_E_BADPARAMCOUNT);
        Var bad(L"not a number");
        Call c3;
        invoke(d, L"InicirajPort", {val(bad)}, c3);
        EXPECT_EQ(c3.hr, DISP_E_TYPEMISMATCH);
        // The index counts in the reversed argument array; with a single argument it is 0. The
        // Call started with ~0, so the 0 was set by the component.
        EXPECT_EQ(c3.argErr, 0u);
        Var big(300);
        // The port parameter is one byte wide. 300 must be refused and not cut down to 300 - 256 =
        // 44, which would name a different port.
        Call c4;
        invoke(d, L"InicirajPort", {val(big)}, c4);
        EXPECT_EQ(c4.hr, DISP_E_OVERFLOW);
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"NemaTakov")};
        // Asked directly, since dispidOf would record the expected refusal as a test failure.
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    }
}

// A whole day on the printer emulator: sale, refund, cash, header, status,
// clock, reports, each method once through the virtual table and the totals
// read back through Invoke.
TEST_F(KasixClient, WholeDayOnThePrinterThroughBothInterfaces) {
    const int port = comPort();
    if (port == 0)
        GTEST_SKIP() << "no printer emulator (KL_COM_PORT)";
    LONG handle = 0;
    ASSERT_EQ(k_->InicirajPort(BYTE(port), &handle), S_OK);
    ASSERT_GT(handle, 0) << "COM" << port << " cannot be opened";
    {
        // While this object holds the port another one cannot open it, and a
        // port with no device behind it is refused as such.
        _Kasix *other = create<_Kasix>(L"KasixProj.Kasix", IID__Kasix);
        ASSERT_NE(other, nullptr);
        LONG busy = 0, none = 0;
        EXPECT_EQ(other->InicirajPort(BYTE(port), &busy), S_OK);
        EXPECT_EQ(busy, -22) << "KORVAN_E_PORT_BUSY";
        EXPECT_EQ(other->InicirajPort(BYTE(port + 8), &none), S_OK);
        EXPECT_EQ(none, -20) << "KORVAN_E_NO_DEVICE";
        other->Release();
    }

    auto answerOk = [](VARIANT_BOOL ok, const Bstr &r, const Bstr &s) {
        EXPECT_EQ(ok, VARIANT_TRUE) << utf8(r.str()) << " / " << utf8(s.str());
        EXPECT_EQ(s.length(), 6u) << "six status bytes";
    };
    auto totals = [&](float &all, float &a, float &b) {
        Var p, pa, pb, r, s;
        Call c;
        invoke(k_, L"DnevenEkran", {ref(p), ref(pa), ref(pb), ref(r), ref(s)}, c);
        ASSERT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.text(), L"");
        all = float(p.number());
        a = float(pa.number());
        b = float(pb.number());
    };
    float before = 0, beforeA = 0, beforeB = 0;
    totals(before, beforeA, beforeB);

    VARIANT_BOOL ok = 0;
    {
        Bstr naslov(L"MARKET NA TEST"), r, s;
        SHORT red = 1;
        ASSERT_EQ(k_->PostNaslovSka(naslov.out(), &red, r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
    }
    {
        Bstr r, s;
        ASSERT_EQ(k_->PocniSmetka(r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
    }
    {
        Bstr opis(L"Leb beli 500g"), r, s;
        ASSERT_EQ(k_->PecatiRed(opis.get(), 2.0f, 35.5f, 5.0f, r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
        Bstr opis2(L"Sapun"), r2, s2;
        ASSERT_EQ(k_->PecatiRedMK(opis2.get(), 1.0f, 48.9f, 18.0f, r2.out(), s2.out(), &ok), S_OK);
        answerOk(ok, r2, s2);
    }
    {
        Bstr p1(L"Vi blagodarime"), p2(L"Dojdete pak"), nacin(L"P"), r, s;
        FLOAT iznos = 200.0f;
        ASSERT_EQ(k_->PlakanjeNaSmetkaSoNacin(p1.out(), p2.out(), nacin.out(), &iznos, r.out(),
                                              s.out(), &ok),
                  S_OK);
        answerOk(ok, r, s);
        Bstr r2, s2;
        ASSERT_EQ(k_->ZatvaranjeNaSmetka(r2.out(), s2.out(), &ok), S_OK);
        answerOk(ok, r2, s2);
    }
    float after = 0, afterA = 0, afterB = 0;
    totals(after, afterA, afterB);
    EXPECT_NEAR(after - before, 2 * 35.5 + 48.9, 0.011);

    {
        Bstr r, s;
        ASSERT_EQ(k_->PocniStornoSmetka(r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
        Bstr opis(L"Sapun"), r2, s2;
        ASSERT_EQ(k_->PecatiRed(opis.get(), 1.0f, 48.9f, 18.0f, r2.out(), s2.out(), &ok), S_OK);
        answerOk(ok, r2, s2);
        Bstr p1(L""), p2(L""), r3, s3;
        ASSERT_EQ(k_->PlakanjeNaSmetka(p1.out(), p2.out(), r3.out(), s3.out(), &ok), S_OK);
        answerOk(ok, r3, s3);
        Bstr r4, s4;
        ASSERT_EQ(k_->ZatvaranjeNaStornoSmetka(r4.out(), s4.out(), &ok), S_OK);
        answerOk(ok, r4, s4);
    }
    {
        Bstr r, s;
        ASSERT_EQ(k_->VnesPari(500.0f, r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
    }
    {
        Bstr r, s, lines;
        ASSERT_EQ(k_->DijagnostikaEkran(r.out(), s.out(), lines.out()), S_OK);
        EXPECT_NE(lines.str(), L"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
        Bstr translated;
        ASSERT_EQ(k_->DijagnostikaPrevedi(r.get(), translated.out()), S_OK);
        Bstr r2, s2;
        ASSERT_EQ(k_->DijagnostikaPrinter(r2.out(), s2.out(), &ok), S_OK);
        answerOk(ok, r2, s2);
    }
    {
        Bstr r, s, when;
        ASSERT_EQ(k_->Procitaj_DatumCas(r.out(), s.out(), when.out()), S_OK);
        EXPECT_NE(when.str(), L"GRESKA VO KOMUNIKACIJA SO PRINTEROT");
        EXPECT_FALSE(when.str().empty());
    }
    {
        Bstr r, s;
        ASSERT_EQ(k_->PecatiBezNuliranje(r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
    }
    {
        // The Z report zeroes the day's totals into a closure of the fiscal
        // memory, which the reports by date and by number read.
        Bstr r, s;
        ASSERT_EQ(k_->PecatiSoNuliranje(r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
        float z = -1, za = -1, zb = -1;
        totals(z, za, zb);
        EXPECT_EQ(z, 0.0f);
    }
    {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        wchar_t today[16];
        swprintf(today, 16, L"%02d%02d%02d", now.wDay, now.wMonth, now.wYear % 100); // ddMMyy
        Bstr od(today), dd(today), r, s;
        FLOAT a = -1, b = -1, sa = -1, sb = -1, n = -1;
        Bstr text;
        ASSERT_EQ(
            k_->FinIzvEkran(od.out(), dd.out(), &a, &b, &sa, &sb, &n, r.out(), s.out(), text.out()),
            S_OK);
        EXPECT_EQ(text.str(), L"");
        // Today's closure: the sale and the refund (receipts counted apart).
        EXPECT_NEAR(a + b, 2 * 35.5 + 48.9, 0.011);
        EXPECT_NEAR(sa + sb, 48.9, 0.011);
        EXPECT_GE(n, 1.0f);
        Bstr r2, s2;
        ASSERT_EQ(k_->FinIzvPrnSkraten(od.out(), dd.out(), r2.out(), s2.out(), &ok), S_OK);
        answerOk(ok, r2, s2);
        Bstr r3, s3;
        ASSERT_EQ(k_->FinIzvPrnDetalen(od.out(), dd.out(), r3.out(), s3.out(), &ok), S_OK);
        answerOk(ok, r3, s3);
    }
    {
        LONG from = 1, to = 1;
        Bstr r, s;
        ASSERT_EQ(k_->FinIzvPrnSkrSm(&from, &to, r.out(), s.out(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        Bstr r2, s2;
        ASSERT_EQ(k_->FinIzvPrnDetSm(&from, &to, r2.out(), s2.out(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }
    {
        Bstr komanda(L"J");
        ASSERT_EQ(k_->PratiSirovaKomanda(komanda.get(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        Bstr r, s;
        ASSERT_EQ(k_->PratiKomandaSoRezultatFlex(komanda.get(), r.out(), s.out(), &ok), S_OK);
        answerOk(ok, r, s);
    }
    {
        Bstr datum(L"31-12-99"), vreme(L"10:00:00"), r, s;
        // The printer refuses a clock before its last closure or accepts it;
        // either way the exchange completes.
        ASSERT_EQ(k_->Namesti_DatumCas(datum.out(), vreme.out(), r.out(), s.out(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }
    SHORT closed = -1;
    ASSERT_EQ(k_->ZatvoriPort(&closed), S_OK);
    EXPECT_EQ(closed, 0);
}

// The same day through IDispatch::Invoke alone, every method once, with
// script-style variables (VT_BYREF|VT_VARIANT) for every by-reference
// parameter and the results read back from them.
TEST_F(KasixClient, WholeDayOnThePrinterThroughInvoke) {
    const int port = comPort();
    if (port == 0)
        GTEST_SKIP() << "no printer emulator (KL_COM_PORT)";
    IDispatch *d = k_;
    auto fiscal = [&](const wchar_t *name, std::vector<Arg> args) {
        Var r, s;
        args.push_back(ref(r));
        args.push_back(ref(s));
        Call c;
        invoke(d, name, args, c);
        EXPECT_EQ(c.hr, S_OK) << utf8(name);
        EXPECT_TRUE(c.boolean()) << utf8(name) << ": " << utf8(r.text());
        EXPECT_EQ(s.text().size(), 6u) << utf8(name) << ": six status bytes";
        return r.text();
    };
    auto text = [&](const wchar_t *name, std::vector<Arg> args) {
        Var r, s;
        args.push_back(ref(r));
        args.push_back(ref(s));
        Call c;
        invoke(d, name, args, c);
        EXPECT_EQ(c.hr, S_OK) << utf8(name);
        EXPECT_NE(c.text(), L"GRESKA VO KOMUNIKACIJA SO PRINTEROT") << utf8(name);
        return c.text();
    };
    {
        Var p(port);
        Call c;
        invoke(d, L"InicirajPort", {val(p)}, c);
        ASSERT_EQ(c.hr, S_OK);
        ASSERT_GT(c.result.lVal, 0);
    }
    {
        Call c;
        invoke(d, L"VerzijaKasix", {}, c);
        EXPECT_EQ(c.text(), L"8208/140508");
    }
    Var naslov(L"MARKET NA TEST"), redica(2);
    fiscal(L"PostNaslovSka", {ref(naslov), ref(redica)});
    EXPECT_EQ(naslov.text(), L"MARKET NA TEST");

    fiscal(L"PocniSmetka", {});
    Var opis(L"Leb beli 500g"), kolic(2), cena(35.5), danok(5);
    EXPECT_EQ(fiscal(L"PecatiRed", {ref(opis), ref(kolic), ref(cena), ref(danok)}).substr(0, 4),
              L"0001");
    Var opis2(L"Mleko 1l"), kolic2(1), cena2(L"62"), danok2(5); // a text that reads as a number
    fiscal(L"PecatiRedMK", {ref(opis2), ref(kolic2), ref(cena2), ref(danok2)});
    Var p1(L"Vi blagodarime"), p2(L""), nacin(L"P"), iznos(200.0);
    fiscal(L"PlakanjeNaSmetkaSoNacin", {ref(p1), ref(p2), ref(nacin), ref(iznos)});
    EXPECT_EQ(iznos.number(), 200.0); // only read
    fiscal(L"ZatvaranjeNaSmetka", {});

    fiscal(L"PocniStornoSmetka", {});
    fiscal(L"PecatiRed", {ref(opis2), ref(kolic2), ref(cena2), ref(danok2)});
    Var e1(L""), e2(L"");
    fiscal(L"PlakanjeNaSmetka", {ref(e1), ref(e2)});
    fiscal(L"ZatvaranjeNaStornoSmetka", {});

    Var pari(300.0);
    fiscal(L"VnesPari", {val(pari)});
    {
        Var vk, vka, vkb;
        EXPECT_EQ(text(L"DnevenEkran", {ref(vk), ref(vka), ref(vkb)}), L"");
        EXPECT_EQ(vk.v.vt, VT_R4);
        EXPECT_NEAR(vk.number(), 2 * 35.5 + 62, 0.011);
        EXPECT_NEAR(vka.number() + vkb.number(), 2 * 35.5 + 62, 0.011);
    }
    EXPECT_FALSE(text(L"DijagnostikaEkran", {}).empty());
    {
        // Six status bytes 0x80 (no flag set) in code page 1251, where 0x80
        // is U+0402; an object reads the setting once, so one made after it.
        SetEnvironmentVariableW(L"KASIX_CODEPAGE", L"1251");
        _Kasix *in1251 = create<_Kasix>(L"KasixProj.Kasix", IID__Kasix);
        ASSERT_NE(in1251, nullptr);
        Var st(L"\u0402\u0402\u0402\u0402\u0402\u0402");
        Call c;
        invoke(in1251, L"DijagnostikaPrevedi", {val(st)}, c);
        in1251->Release();
        SetEnvironmentVariableW(L"KASIX_CODEPAGE", nullptr);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.text(), L"");
    }
    fiscal(L"DijagnostikaPrinter", {});
    EXPECT_FALSE(text(L"Procitaj_DatumCas", {}).empty());
    fiscal(L"PecatiBezNuliranje", {});
    fiscal(L"PecatiSoNuliranje", {});
    {
        Var od(L"010100"), dd(L"311299"), a, b, sa, sb, n;
        EXPECT_EQ(
            text(L"FinIzvEkran", {ref(od), ref(dd), ref(a), ref(b), ref(sa), ref(sb), ref(n)}),
            L"");
        EXPECT_EQ(a.v.vt, VT_R4);
        fiscal(L"FinIzvPrnSkraten", {ref(od), ref(dd)});
        fiscal(L"FinIzvPrnDetalen", {ref(od), ref(dd)});
        EXPECT_EQ(od.text(), L"010100");
    }
    {
        Var from(1), to(2);
        fiscal(L"FinIzvPrnSkrSm", {ref(from), ref(to)});
        fiscal(L"FinIzvPrnDetSm", {ref(from), ref(to)});
        EXPECT_EQ(from.number(), 1.0);
    }
    {
        Var iw(42), w(4);
        Call c;
        invoke(d, L"LNStr", {ref(iw), ref(w)}, c);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.text(), L"0042");
    }
    {
        Var komanda(L"J");
        Call c;
        invoke(d, L"PratiSirovaKomanda", {val(komanda)}, c);
        EXPECT_TRUE(c.boolean());
        EXPECT_GE(fiscal(L"PratiKomandaSoRezultatFlex", {val(komanda)}).size(), 6u);
    }
    {
        Var datum(L"31-12-99"), vreme(L"10:00:00"), r, s;
        Call c;
        invoke(d, L"Namesti_DatumCas", {ref(datum), ref(vreme), ref(r), ref(s)}, c);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_TRUE(c.boolean());
    }
    {
        Call c;
        invoke(d, L"ZatvoriPort", {}, c);
        EXPECT_EQ(c.result.vt, VT_I2);
        EXPECT_EQ(c.result.iVal, 0);
    }
    // KL_COM_ALIAS: a port number whose KORVAN_PORT<N> setting names the
    // emulator's port by its plain name (for example COM1).
    if (const char *alias = std::getenv("KL_COM_ALIAS")) {
        Var p(std::atoi(alias));
        Call c;
        invoke(d, L"InicirajPort", {val(p)}, c);
        ASSERT_EQ(c.hr, S_OK);
        EXPECT_GT(c.result.lVal, 0) << "KORVAN_PORT" << alias;
        EXPECT_FALSE(text(L"DijagnostikaEkran", {}).empty());
        Call z;
        invoke(d, L"ZatvoriPort", {}, z);
        EXPECT_EQ(z.result.iVal, 0);
    }
}

// ---- Listar -------------------------------------------------------------

#ifdef KL_HAVE_LISTAR

// A 24-bit bitmap of 40 x 20 pixels at 96 dpi in a temporary file: a black
// frame on white. Returns its path, or an empty text.
std::wstring writeLogo() {
    // Bitmap rows are padded to a multiple of four bytes. 40 pixels take 120 bytes and need no
    // padding; 41 would take 123 and be rounded up to 124.
    const int w = 40, h = 20, row = (w * 3 + 3) / 4 * 4;
    std::vector<unsigned char> pixels(size_t(row) * h, 0xFF);
    // Blackens the outermost pixels, three bytes each. A bitmap with positive height is stored
    // from the bottom row up, but the frame is symmetrical, so the order of the rows makes no
    // difference.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                std::memset(&pixels[size_t(y) * row + size_t(x) * 3], 0, 3);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = DWORD(pixels.size());
    info.biXPelsPerMeter = info.biYPelsPerMeter = 3780; // 96 dpi
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels start right after the two headers: 14 + 40 = 54 bytes. With 120 x 20 = 2400 bytes
    // of pixels the file is 2454 bytes long.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = DWORD(file.bfOffBits + pixels.size());
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // With 0 as the number, Windows picks a unique name and also creates an empty file under it.
    // That placeholder is deleted below, since the picture gets the same name with ".bmp" added.
    if (GetTempFileNameW(dir, L"kl", 0, path) == 0)
        return {};
    std::wstring name = std::wstring(path) + L".bmp";
    DeleteFileW(path);
    HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    DWORD n = 0;
    // The first failed write stops the sequence. The handle is closed in either case, and an
    // incomplete file is reported as an empty path.
    bool ok = WriteFile(f, &file, sizeof file, &n, nullptr) &&
              WriteFile(f, &info, sizeof info, &n, nullptr) &&
              WriteFile(f, pixels.data(), DWORD(pixels.size()), &n, nullptr);
    CloseHandle(f);
    return ok ? name : std::wstring();
}

class ListarClient : public ::testing::Test {
protected:
    // A new object for each test, so the cursor starts from its initial position and no printer is
    // chosen yet.
    void SetUp() override {
        l_ = create<_Listar>(L"ListarLib.Listar", IID__Listar);
        ASSERT_NE(l_, nullptr);
    }
    void TearDown() override {
        if (l_ != nullptr)
            l_->Release();
    }
    _Listar *l_ = nullptr;
};

TEST_F(ListarClient, TypeLibraryAndDispatchIdsMatchTheInterfaceTable) {
    checkTypeLibrary(LIBID_ListarLib, IID__Listar, kListar, l_);
}

TEST_F(ListarClient, CursorPropertiesThroughBothInterfaces) {
    // Begins with -1, so the 0 read below is the component's initial value and not a leftover.
    float v = -1;
    ASSERT_EQ(l_->get_xx(&v), S_OK);
    EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(l_->put_yy(12.5f), S_OK);
    ASSERT_EQ(l_->get_yy(&v), S_OK);
    // The values used here (12.5, 40 and 7.25) have exact float forms, so comparing without a
    // tolerance is right.
    EXPECT_EQ(v, 12.5f);
    // The method and the yy property act on the same cursor: what PostaviY sets is read back
    // through the property.
    ASSERT_EQ(l_->PostaviY(40.0f), S_OK);
    Call c;
    // Get and put share one dispatch id, so the flag decides which of them runs.
    invoke(l_, L"yy", {}, c, DISPATCH_PROPERTYGET);
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(c.result.vt, VT_R4);
    EXPECT_EQ(c.result.fltVal, 40.0f);
    Var x(L"7.25"); // a text that reads as a number
    Call put;
    // The text has to be converted to the float 7.25 on its way in; reading it through the virtual
    // table shows that the conversion reached the same property.
    invoke(l_, L"xx", {val(x)}, put, DISPATCH_PROPERTYPUT);
    ASSERT_EQ(put.hr, S_OK);
    ASSERT_EQ(l_->get_xx(&v), S_OK);
    EXPECT_EQ(v, 7.25f);
}

// A call from a thread other than the object's fails with a description,
// whatever printers there are: through the vtable the error object holds what
// Invoke puts in EXCEPINFO for the same failure.
struct WrongThread {
    _Listar *l = nullptr;
    HRESULT vtable = S_OK;
    ErrorObject error;
    HRESULT invoked = S_OK;
    SCODE scode = S_OK;
    std::wstring source, description;
    bool leftNone = false; // no error object after Invoke delivered it
};

DWORD WINAPI callFromOtherThread(LPVOID p) {
    auto *w = static_cast<WrongThread *>(p);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    float y = 0;
    w->vtable = w->l->get_yy(&y);
    w->error = takeErrorObject();
    Call c;
    invoke(w->l, L"yy", {}, c, DISPATCH_PROPERTYGET);
    w->invoked = c.hr;
    w->scode = c.excep.scode;
    if (c.excep.bstrSource != nullptr)
        w->source = c.excep.bstrSource;
    if (c.excep.bstrDescription != nullptr)
        w->description.assign(c.excep.bstrDescription, SysStringLen(c.excep.bstrDescription));
    w->leftNone = !takeErrorObject().present;
    CoUninitialize();
    return 0;
}

TEST_F(ListarClient, ErrorObjectHoldsWhatInvokeReports) {
    checkSupportsErrorInfo(l_, IID__Listar);
    WrongThread w;
    w.l = l_;
    HANDLE t = CreateThread(nullptr, 0, callFromOtherThread, &w, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(w.vtable, RPC_E_WRONG_THREAD);
    ASSERT_TRUE(w.error.present);
    EXPECT_TRUE(IsEqualGUID(w.error.guid, IID__Listar));
    EXPECT_EQ(w.error.source, L"ListarLib.Listar");
    EXPECT_FALSE(w.error.description.empty());
    EXPECT_EQ(w.invoked, DISP_E_EXCEPTION);
    EXPECT_EQ(w.scode, w.vtable);
    EXPECT_EQ(w.source, w.error.source);
    EXPECT_EQ(w.description, w.error.description);
    EXPECT_TRUE(w.leftNone);
    EXPECT_FALSE(takeErrorObject().present); // nothing of that thread's here

    leaveStaleErrorObject();
    float y = -1;
    ASSERT_EQ(l_->get_yy(&y), S_OK); // a successful call on the object's thread
    EXPECT_FALSE(takeErrorObject().present);
}

// A file of these bytes in the temporary folder; its name.
std::wstring writeTempFile(const wchar_t *suffix, const std::string &bytes) {
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    if (GetTempFileNameW(dir, L"kl", 0, path) == 0)
        return {};
    DeleteFileW(path);
    const std::wstring name = std::wstring(path) + suffix;
    HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return {};
    DWORD n = 0;
    const bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
    return ok ? name : std::wstring();
}

// Pictures are read bounded before the system's loader decodes them: a
// folder, a size the header declares above the bound, a JPEG cut short and a
// NUL in the name all fail at once, with the printer service's codes, before
// anything reaches a printer (so no printer is needed).
TEST_F(ListarClient, PicturesThatCannotBeReadFailBeforeAnyPrinterIsAsked) {
    std::string bmp(54, '\0');
    const auto put32 = [&bmp](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = char(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(14, 40);
    put32(18, 20000); // 20000 x 20000 pixels claimed by 54 bytes
    put32(22, 20000);
    bmp[26] = 1;
    bmp[28] = 24;
    const std::wstring huge = writeTempFile(L".bmp", bmp);
    const std::wstring cut =
        writeTempFile(L".jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    ASSERT_FALSE(huge.empty());
    ASSERT_FALSE(cut.empty());
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring withNul(L"logo.bmp\0.txt", 13);
    const struct {
        std::wstring name;
        uint32_t code;
        const char *says;
    } cases[] = {
        {folder, uint32_t(platform::printer::PrinterCode::PictureUnreadable),
         "is a folder, not a regular file"},
        {huge, uint32_t(platform::printer::PrinterCode::PictureUnreadable), "20000 x 20000 pixels"},
        {cut, uint32_t(platform::printer::PrinterCode::PictureUnreadable), "cut short"},
        {withNul, uint32_t(platform::printer::PrinterCode::RefusedValue), "NUL character"},
    };
    for (const auto &c : cases) {
        Var name(L"");
        SysFreeString(name.v.bstrVal);
        name.v.bstrVal = SysAllocStringLen(c.name.data(), UINT(c.name.size()));
        Var x(10.0), y(10.0);
        Call call;
        invoke(l_, L"PecatiLogo", {val(name), val(x), val(y)}, call);
        const std::string said =
            call.excep.bstrDescription ? utf8(call.excep.bstrDescription) : std::string();
        EXPECT_EQ(call.hr, DISP_E_EXCEPTION) << c.says;
        EXPECT_EQ(uint32_t(call.excep.scode), c.code) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    DeleteFileW(huge.c_str());
    DeleteFileW(cut.c_str());
}

// A draft document on the printer of the test (through wine to a print
// server), every printing method once; without a printer the printer
// service's failure comes back through Invoke as an exception.
TEST_F(ListarClient, DraftDocument) {
    const std::wstring printer = printerName();
    if (printer.empty()) {
        Var name(L"Nema"), h(-1), w(-1);
        Call c;
        invoke(l_, L"PostaviPrinter", {val(name), val(h), val(w)}, c);
        EXPECT_EQ(c.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(uint32_t(c.excep.scode), uint32_t(platform::printer::PrinterCode::NoPrinter))
            << (c.excep.bstrDescription ? utf8(c.excep.bstrDescription) : "");
        EXPECT_NE(c.excep.bstrDescription, nullptr)
            << (c.excep.bstrDescription ? utf8(c.excep.bstrDescription) : "");
        return;
    }
    Bstr name(printer.c_str());
    ASSERT_EQ(l_->PostaviPrinter(name.get(), -1, -1), S_OK);
    Bstr font(L"Draft 10cpi");
    ASSERT_EQ(l_->PostaviFont(font.get()), S_OK);
    Bstr ime(L"MARKET NA TEST"), adresa(L"ul. Partizanska 12"), mesto(L"Bitola");
    ASSERT_EQ(l_->PecatiZaglavie(10, 10, 5, ime.get(), adresa.get(), mesto.get()), S_OK);
    Bstr naslov(L"Artikl          Kolicina     Cena");
    ASSERT_EQ(l_->PecatiNaslTablica(10, naslov.get()), S_OK);
    Bstr red(L"Leb beli 500g        2      35.50");
    ASSERT_EQ(l_->PecatiRed(10, red.out()), S_OK);
    EXPECT_EQ(red.str(), L"Leb beli 500g        2      35.50");
    ASSERT_EQ(l_->DodajProred(5), S_OK);
    float y = 0, yPrinter = 0;
    ASSERT_EQ(l_->get_yy(&y), S_OK);
    ASSERT_EQ(l_->PozicijaPoY(&yPrinter), S_OK);
    EXPECT_NEAR(y - yPrinter, 5.0f, 0.01f);
    ASSERT_EQ(l_->SkokniRed(), S_OK);
    Bstr arial(L"Arial");
    ASSERT_EQ(l_->PostaviNeDraftFont(arial.get(), 10), S_OK); // 10 points
    Bstr xy(L"VKUPNO: 71.00");
    ASSERT_EQ(l_->PecXY0(120, 80, xy.get()), S_OK);
    float x = -1;
    ASSERT_EQ(l_->PozicijaPoX(&x), S_OK);
    EXPECT_EQ(x, 0.0f); // after a line the printer stands at the left edge
    Bstr none(L"");
    ASSERT_EQ(l_->PecatiLogo(none.get(), 10, 100), S_OK); // no picture: nothing drawn
    const std::wstring logo = writeLogo();
    ASSERT_FALSE(logo.empty());
    Bstr logoName(logo.c_str());
    ASSERT_EQ(l_->PecatiLogo(logoName.get(), 10, 100), S_OK);
    DeleteFileW(logo.c_str());
    ASSERT_EQ(l_->NovaStrana(), S_OK);
    ASSERT_EQ(l_->get_yy(&y), S_OK);
    EXPECT_EQ(y, 0.0f);
    ASSERT_EQ(l_->PostaviY(20), S_OK);
    Bstr red2(L"Strana 2");
    ASSERT_EQ(l_->PecatiRed(10, red2.out()), S_OK);
    Bstr iznos(L"71.00");
    ASSERT_EQ(l_->ZavrsiPrinter(0, iznos.out()), S_OK);
    EXPECT_EQ(iznos.str(), L"71.00");
    // A picture that cannot be read is the printer service's failure.
    Var missing(L"C:\\nema\\logo.bmp"), lx(10.0), ly(10.0);
    Call c;
    invoke(l_, L"PecatiLogo", {val(missing), val(lx), val(ly)}, c);
    EXPECT_EQ(c.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(uint32_t(c.excep.scode), uint32_t(platform::printer::PrinterCode::PictureUnreadable));
}

// The same kind of document through IDispatch::Invoke alone, every member
// once, with script-style variables for the by-reference parameters.
TEST_F(ListarClient, DraftDocumentThroughInvoke) {
    const std::wstring printer = printerName();
    if (printer.empty())
        GTEST_SKIP() << "no printer (KL_PRINTER)";
    IDispatch *d = l_;
    auto call = [&](const wchar_t *name, std::vector<Arg> args) {
        Call c;
        invoke(d, name, args, c);
        EXPECT_EQ(c.hr, S_OK) << utf8(name) << ": "
                              << (c.excep.bstrDescription ? utf8(c.excep.bstrDescription) : "");
    };
    Var name(printer.c_str()), h(-1), w(L"-1");
    call(L"PostaviPrinter", {val(name), val(h), val(w)});
    Var font(L"Draft 12cpi");
    call(L"PostaviFont", {val(font)});
    Var x(10.0), y(10.0), off(5.0), ime(L"MARKET NA TEST"), adr(L"ul. Partizanska 12"),
        mesto(L"Bitola");
    call(L"PecatiZaglavie", {val(x), val(y), val(off), val(ime), val(adr), val(mesto)});
    Var naslov(L"Artikl          Kolicina     Cena");
    call(L"PecatiNaslTablica", {val(x), val(naslov)});
    Var red(L"Mleko 1l             1      62.00");
    call(L"PecatiRed", {val(x), ref(red)});
    EXPECT_EQ(red.text(), L"Mleko 1l             1      62.00");
    Var pror(4.0);
    call(L"DodajProred", {val(pror)});
    Var py;
    call(L"PozicijaPoY", {ref(py)});
    EXPECT_EQ(py.v.vt, VT_R4); // an empty variable receives the position
    Call yy;
    invoke(d, L"yy", {}, yy, DISPATCH_PROPERTYGET);
    EXPECT_NEAR(yy.result.fltVal - py.number(), 4.0, 0.01);
    call(L"SkokniRed", {});
    Var arial(L"Arial"), size(11);
    call(L"PostaviNeDraftFont", {val(arial), val(size)});
    Var px(100.0), pyy(60.0), vk(L"VKUPNO 62.00");
    call(L"PecXY0", {val(px), val(pyy), val(vk)});
    Var xpos(L"");
    call(L"PozicijaPoX", {ref(xpos)});
    EXPECT_EQ(xpos.number(), 0.0);
    const std::wstring logo = writeLogo();
    ASSERT_FALSE(logo.empty());
    Var logoName(logo.c_str()), lx(150.0), ly(10.0);
    call(L"PecatiLogo", {val(logoName), val(lx), val(ly)});
    DeleteFileW(logo.c_str());
    call(L"NovaStrana", {});
    Var y2(30.0);
    call(L"PostaviY", {val(y2)});
    call(L"PecatiRed", {val(x), ref(red)});
    Var iznos(L"62.00");
    call(L"ZavrsiPrinter", {val(x), ref(iznos)});
    EXPECT_EQ(iznos.text(), L"62.00");
}

#endif

} // namespace
