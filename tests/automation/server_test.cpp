// The server machinery on its own, with a small dual interface that has what
// _Kasix lacks: a property with get and put, a method without result, methods
// that throw, a method that writes every by-reference parameter even when it
// fails; and the library exports defined for two classes of the test's own.
#include "automation/exports.h"
#include "automation/registration.h"
#include "automation/server.h"
#include "platform/failure.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Drives automation objects both directly through their vtable and late-bound through Invoke, and
// checks that the two agree on results, error codes and descriptions. Probe supplies methods that
// succeed, return failures or throw on request, and its dispatch table tells Invoke how to convert
// the arguments. Small helpers build VARIANTs, pass them in Invoke's reversed order and free them
// afterwards. The last part goes through the library exports: class objects, unloading and
// registration. Live objects are counted for the whole process and error objects are kept per
// thread, so a test that leaks either can disturb later ones.
const IID IID__Probe = {0x5A1E0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The table in Probe takes pointers to these members, so a changed parameter type here needs the
// matching descriptor changed there.
struct _Probe : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_xx(FLOAT *Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_xx(FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Dodaj(SHORT kolku, BSTR *tekst) = 0;
    virtual HRESULT STDMETHODCALLTYPE Frli(LONG kako, VARIANT_BOOL *Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Menuva(LONG kako, LONG *citaj, DOUBLE *broj, BSTR *tekst,
                                             LONG *Result) = 0;
};

// Shared by the dispatch table and the tests that call Menuva through Invoke.
const DISPID kMenuva = 0x60030002;

class Probe final : public automation::DualObject<_Probe> {
public:
    // The last argument is the source name that callers later read from EXCEPINFO and from the
    // error object.
    Probe() : DualObject(IID__Probe, table(), u"Test.Probe") {}
    static const automation::DispatchTable &table() {
        using namespace automation;
        // Built once on first use and shared by every Probe. Descriptors follow the C++ parameter
        // order with the retval last. xx appears twice under one id, and the invoke flags choose
        // between get and put. Ref marks a pointer that is only read, InOut one whose new value
        // goes back to the caller.
        static const DispatchTable t{
            propertyGet<&_Probe::get_xx>(u"xx", 0x40030000, Ret(VT_R4)),
            propertyPut<&_Probe::put_xx>(u"xx", 0x40030000, In(VT_R4, u"value")),
            method<&_Probe::Dodaj>(u"Dodaj", 0x60030000, In(VT_I2, u"kolku"),
                                   InOut(VT_BSTR, u"tekst")),
            method<&_Probe::Frli>(u"Frli", 0x60030001, In(VT_I4, u"kako"), Ret(VT_BOOL)),
            method<&_Probe::Menuva>(u"Menuva", kMenuva, In(VT_I4, u"kako"), Ref(VT_I4, u"citaj"),
                                    InOut(VT_R8, u"broj"), InOut(VT_BSTR, u"tekst"), Ret(VT_I4)),
        };
        return t;
    }
    STDMETHODIMP get_xx(FLOAT *Result) override {
        // Handing Result to guarded lets it answer E_POINTER for a null pointer and reset the
        // value when the body fails.
        return guarded(Result, [&] {
            *Result = xx_;
            return S_OK;
        });
    }
    STDMETHODIMP put_xx(FLOAT value) override {
        // There is no retval here, so only the body is passed.
        return guarded([&] {
            xx_ = value;
            return S_OK;
        });
    }
    // Appends `kolku` exclamation marks to the caller's text.
    STDMETHODIMP Dodaj(SHORT kolku, BSTR *tekst) override {
        return guarded([&] {
            // The new text is complete before the old one is freed, so if building it throws, the
            // caller's BSTR is still valid. "Zdravo" with kolku 2 becomes "Zdravo!!".
            std::u16string t = automation::toText(*tekst) + std::u16string(kolku, u'!');
            BSTR fresh = automation::newBstr(t);
            SysFreeString(*tekst);
            *tekst = fresh;
            return S_OK;
        });
    }
    STDMETHODIMP Frli(LONG kako, VARIANT_BOOL *Result) override {
        // kako picks the way to fail. The result is set to VARIANT_TRUE first, so a retval that is
        // not reset after a failure would show.
        return guarded(Result, [&]() -> HRESULT {
            *Result = VARIANT_TRUE;
            switch (kako) {
            case 1:
                // The bytes d0 96 are the UTF-8 form of U+0416, which checks the conversion of the
                // message to UTF-16.
                throw platform::Failure(platform::FailureCode::Overflow, "Preliv: \xd0\x96 "
                                                                         "x");
            case 2:
                // Code 0 is S_OK. Passed on unchanged, it would make a thrown failure look like
                // success.
                throw platform::Failure(0u, "a failure that claims success");
            case 3:
                throw std::bad_alloc();
            case 4:
                throw std::runtime_error("secret internal detail");
            case 5:
                throw 42;
            case 6:
                return E_NOTIMPL; // a plain failure code, no description
            default:
                return S_OK;
            }
        });
    }
    // Answers citaj + 1, doubles broj and appends "+" to tekst. It writes
    // citaj as well, which is only read: the caller must never see that.
    // kako 1 fails after writing everything; kako 2 then throws out of the
    // method, as no interface method may.
    STDMETHODIMP Menuva(LONG kako, LONG *citaj, DOUBLE *broj, BSTR *tekst, LONG *Result) override {
        // Counted before anything can fail, so a test can tell a call that failed inside the
        // method from one that never reached it.
        ++calls;
        HRESULT hr = guarded(Result, [&]() -> HRESULT {
            *Result = *citaj + 1;
            *citaj = 777;
            *broj *= 2;
            BSTR fresh = automation::newBstr(automation::toText(*tekst) + u"+");
            SysFreeString(*tekst);
            *tekst = fresh;
            // Thrown after all the writes, so the by-reference values are already changed when the
            // failure is reported.
            if (kako == 1)
                throw platform::Failure(platform::FailureCode::InvalidArgument, "Ne mozhe");
            return S_OK;
        });
        // This is outside guarded, so the exception leaves the method itself and has to be caught
        // by whoever called it.
        if (kako == 2)
            throw platform::Failure(platform::FailureCode::Overflow, "Nadvor");
        return hr;
    }
    int calls = 0;

private:
    // Private, so a Probe can be neither a local variable nor deleted by a test. It ends through
    // Release.
    ~Probe() override = default;
    float xx_ = 0;
};

struct Call {
    HRESULT hr;
    VARIANT result;
    EXCEPINFO excep{};
    // 99 is no valid index for these calls, so finding it afterwards means Invoke did not report
    // an argument.
    UINT argErr = 99;
};

// Takes the arguments last first, as rgvarg wants them, and takes over what they own. named holds
// the ids of the leading entries of rev, so a property put passes its value first with
// DISPID_PROPERTYPUT beside it.
Call invokeWith(IDispatch *d, DISPID id, WORD flags, std::vector<VARIANT> rev,
                std::vector<DISPID> named = {}) {
    Call c;
    VariantInit(&c.result);
    DISPPARAMS p{rev.empty() ? nullptr : rev.data(), named.empty() ? nullptr : named.data(),
                 UINT(rev.size()), UINT(named.size())};
    c.hr = d->Invoke(id, IID_NULL, 0, flags, &p, &c.result, &c.excep, &c.argErr);
    // Frees texts passed by value. For a by-reference VARIANT only the tag is cleared, and the
    // caller's variable stays as it is.
    for (VARIANT &v : rev)
        VariantClear(&v);
    return c;
}

// Call it once for each result: the EXCEPINFO pointers are freed but not reset. Strings that
// Invoke left null are harmless here.
void freeCall(Call &c) {
    VariantClear(&c.result);
    SysFreeString(c.excep.bstrSource);
    SysFreeString(c.excep.bstrDescription);
    SysFreeString(c.excep.bstrHelpFile);
}

VARIANT r8(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

VARIANT i4(LONG l) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = l;
    return v;
}

VARIANT bstr(const char16_t *t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The new BSTR belongs to the VARIANT, so it must end in VariantClear, either in invokeWith or
    // in the test.
    v.bstrVal = SysAllocString(t);
    return v;
}

// Stores only the address, so the variable must outlive the call and its type must agree with vt.
VARIANT byRef(VARTYPE vt, void *where) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VARTYPE(VT_BYREF | vt);
    v.byref = where;
    return v;
}

std::u16string text(BSTR b) {
    // Copies without freeing, and a null BSTR gives an empty string.
    return automation::toText(b);
}

} // namespace

TEST(Server, PropertyGetAndPut) {
    Probe *p = new Probe();
    // The value arrives as a double and is coerced to FLOAT. 12.25 is exact in both, so the get
    // below can compare with ==.
    Call put = invokeWith(p, 0x40030000, DISPATCH_PROPERTYPUT, {r8(12.25)}, {DISPID_PROPERTYPUT});
    EXPECT_EQ(S_OK, put.hr);
    EXPECT_EQ(VT_EMPTY, put.result.vt);
    Call get = invokeWith(p, 0x40030000, DISPATCH_PROPERTYGET, {});
    ASSERT_EQ(S_OK, get.hr);
    EXPECT_EQ(VT_R4, get.result.vt);
    EXPECT_EQ(12.25f, get.result.fltVal);
    // A put without the DISPID_PROPERTYPUT name, or with too many values.
    Call unnamed = invokeWith(p, 0x40030000, DISPATCH_PROPERTYPUT, {r8(1)});
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, unnamed.hr);
    Call two =
        invokeWith(p, 0x40030000, DISPATCH_PROPERTYPUT, {r8(1), r8(2)}, {DISPID_PROPERTYPUT, 0});
    EXPECT_EQ(DISP_E_PARAMNOTFOUND, two.hr);
    // A property is no method.
    Call asMethod = invokeWith(p, 0x40030000, DISPATCH_METHOD, {});
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, asMethod.hr);
    // The object starts with one reference. Getting 0 here shows that no call kept another.
    EXPECT_EQ(0u, p->Release());
}

TEST(Server, MethodWithoutResultWritesTheCallersVariable) {
    Probe *p = new Probe();
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"Zdravo");
    VARIANT ref;
    VariantInit(&ref);
    // A reference to a whole VARIANT, the form in which scripts pass variables. The changed text
    // has to land in the VARIANT it points to.
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &text;
    VARIANT count;
    VariantInit(&count);
    count.vt = VT_BSTR;
    count.bstrVal = SysAllocString(u"2");
    // kolku is passed as the text "2" and coerced to SHORT. invokeWith frees count, but text is
    // only referred to and is cleared below.
    Call c = invokeWith(p, 0x60030000, DISPATCH_METHOD, {ref, count}); // last first
    ASSERT_EQ(S_OK, c.hr);
    EXPECT_EQ(VT_EMPTY, c.result.vt);
    EXPECT_EQ(u"Zdravo!!", std::u16string(text.bstrVal, SysStringLen(text.bstrVal)));
    VariantClear(&text);
    EXPECT_EQ(0u, p->Release());
}

TEST(Server, ExceptionsBecomeCodesWithDescriptions) {
    Probe *p = new Probe();
    struct Case {
        LONG kako;
        HRESULT scode;
        const char16_t *description; // null: any non-empty text
    } cases[] = {
        {1, HRESULT(0x800A0006), u"Preliv: \u0416 x"}, // UTF-8 turned into UTF-16
        {2, E_FAIL, nullptr},                          // never reported as success
        {3, E_OUTOFMEMORY, nullptr},
        {4, E_UNEXPECTED, u"Unexpected error"}, // the inner text is not shown
        {5, E_UNEXPECTED, u"Unexpected error"},
        {6, E_NOTIMPL, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kako);
        // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the reset cannot be mistaken for the
        // starting value.
        VARIANT_BOOL direct = 7;
        EXPECT_EQ(k.scode, p->Frli(k.kako, &direct));
        EXPECT_EQ(VARIANT_FALSE, direct); // the retval is reset after a failure
        Call c = invokeWith(p, 0x60030001, DISPATCH_METHOD, {i4(k.kako)});
        // Through Invoke, the code itself is always DISP_E_EXCEPTION for these failures. The
        // method's own code travels in scode.
        ASSERT_EQ(DISP_E_EXCEPTION, c.hr);
        EXPECT_EQ(k.scode, c.excep.scode);
        ASSERT_NE(nullptr, c.excep.bstrSource);
        EXPECT_EQ(u"Test.Probe", std::u16string(c.excep.bstrSource));
        ASSERT_NE(nullptr, c.excep.bstrDescription);
        std::u16string d(c.excep.bstrDescription, SysStringLen(c.excep.bstrDescription));
        if (k.description != nullptr) {
            EXPECT_EQ(k.description, d);
        } else {
            EXPECT_FALSE(d.empty());
        }
        EXPECT_EQ(VT_EMPTY, c.result.vt);
        freeCall(c);
    }
    // kako 0 reaches the default branch and shows that the object still works after all the
    // failures.
    Call ok = invokeWith(p, 0x60030001, DISPATCH_METHOD, {i4(0)});
    EXPECT_EQ(S_OK, ok.hr);
    EXPECT_EQ(VARIANT_TRUE, ok.result.boolVal);
    EXPECT_EQ(0u, p->Release());
}

// What the thread's error object says; `present` false when there is none.
struct ErrorObject {
    bool present = false;
    GUID guid{};
    std::u16string source, description;
};

// GetErrorInfo empties the thread's slot, so a second call straight after finds nothing. The
// strings are copied and their BSTRs freed, so the returned value owns no COM resources.
ErrorObject takeErrorObject() {
    ErrorObject e;
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr)
        return e;
    e.present = true;
    info->GetGUID(&e.guid);
    BSTR b = nullptr;
    info->GetSource(&b);
    e.source = text(b);
    SysFreeString(b);
    // Reset so that, if the next getter failed without writing, the freed pointer would not be
    // read and freed again.
    b = nullptr;
    info->GetDescription(&b);
    e.description = text(b);
    SysFreeString(b);
    info->Release();
    return e;
}

// A caller through the vtable reads the same source and text from the error
// object as a late-bound caller reads from EXCEPINFO, for every kind of failure.
TEST(ServerErrorInfo, VtableFailureSetsWhatInvokeReports) {
    Probe *p = new Probe();
    for (LONG kako : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(kako);
        VARIANT_BOOL r;
        HRESULT hr = p->Frli(kako, &r);
        ASSERT_TRUE(FAILED(hr));
        // Read before the next method call, because that call changes the slot.
        ErrorObject e = takeErrorObject();
        ASSERT_TRUE(e.present);
        EXPECT_EQ(IID__Probe, e.guid);
        EXPECT_FALSE(e.description.empty());
        EXPECT_FALSE(takeErrorObject().present); // GetErrorInfo took it

        Call c = invokeWith(p, 0x60030001, DISPATCH_METHOD, {i4(kako)});
        ASSERT_EQ(DISP_E_EXCEPTION, c.hr);
        EXPECT_EQ(hr, c.excep.scode);
        EXPECT_EQ(text(c.excep.bstrSource), e.source);
        EXPECT_EQ(text(c.excep.bstrDescription), e.description);
        freeCall(c);
        EXPECT_FALSE(takeErrorObject().present); // went back in EXCEPINFO
    }
    // A failure inside a method with by-reference parameters, and a null retval.
    LONG citaj = 1, ret = 0;
    DOUBLE broj = 1;
    BSTR tekst = nullptr;
    EXPECT_EQ(HRESULT(0x800A0005), p->Menuva(1, &citaj, &broj, &tekst, &ret));
    // The method had already replaced the null text with "+" before it threw. A direct call has no
    // Invoke to hold that back, so the new BSTR is the test's to free.
    SysFreeString(tekst);
    ErrorObject e = takeErrorObject();
    EXPECT_EQ(u"Ne mozhe", e.description);
    EXPECT_EQ(u"Test.Probe", e.source);
    // kako 0 would succeed, so the failure comes from the null retval alone.
    EXPECT_EQ(E_POINTER, p->Frli(0, nullptr));
    e = takeErrorObject();
    EXPECT_EQ(u"Invalid pointer", e.description);
    EXPECT_EQ(IID__Probe, e.guid);
    EXPECT_EQ(0u, p->Release());
}

TEST(ServerErrorInfo, SuccessfulCallLeavesNoErrorObject) {
    Probe *p = new Probe();
    VARIANT_BOOL r;
    // After our own failure and after a stale object of someone else's.
    for (bool ownFailure : {true, false}) {
        SCOPED_TRACE(ownFailure);
        if (ownFailure) {
            EXPECT_TRUE(FAILED(p->Frli(1, &r)));
        } else {
            ICreateErrorInfo *stale = nullptr;
            ASSERT_EQ(S_OK, CreateErrorInfo(&stale));
            IErrorInfo *info = nullptr;
            stale->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info));
            // The slot takes a reference of its own, so the test gives up both of its pointers
            // right after.
            SetErrorInfo(0, info);
            info->Release();
            stale->Release();
        }
        EXPECT_EQ(S_OK, p->put_xx(2.5f));
        EXPECT_FALSE(takeErrorObject().present);
    }
    // The same check with a method that has a retval, which goes through the other form of
    // guarded.
    EXPECT_TRUE(FAILED(p->Frli(4, &r)));
    EXPECT_EQ(S_OK, p->Frli(0, &r));
    EXPECT_FALSE(takeErrorObject().present);
    EXPECT_EQ(0u, p->Release());
}

TEST(ServerErrorInfo, SupportIsAnsweredForTheDualInterfaceOnly) {
    Probe *p = new Probe();
    ISupportErrorInfo *sup = nullptr;
    ASSERT_EQ(S_OK, p->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&sup)));
    ASSERT_NE(nullptr, sup);
    // An interface the object does not have must be answered with S_FALSE, not with a failure
    // code.
    const IID other = {0x5A1E0002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const IID *iid;
        HRESULT expected;
    } cases[] = {{&IID__Probe, S_OK},
                 {&IID_IDispatch, S_FALSE},
                 {&IID_IUnknown, S_FALSE},
                 {&IID_ISupportErrorInfo, S_FALSE},
                 {&other, S_FALSE}};
    for (const Case &k : cases)
        EXPECT_EQ(k.expected, sup->InterfaceSupportsErrorInfo(*k.iid));
    // One identity, one count: the object lives while only this reference does.
    IUnknown *a = nullptr, *b = nullptr;
    ASSERT_EQ(S_OK, sup->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&a)));
    ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&b)));
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    // One reference is left, held through sup. After this line p must not be used, and the release
    // below ends the object.
    EXPECT_EQ(1u, p->Release());
    EXPECT_EQ(0u, sup->Release());
}

// Each thread reads only its own calls' failures.
TEST(ServerErrorInfo, ErrorObjectIsPerThread) {
    // The same object is called from both threads, so any separation of the errors comes from the
    // thread and not from the object.
    Probe *p = new Probe();
    VARIANT_BOOL r;
    ASSERT_TRUE(FAILED(p->Frli(1, &r)));
    ErrorObject before, own;
    std::thread other([&] {
        before = takeErrorObject();
        VARIANT_BOOL r2;
        p->Frli(6, &r2);
        own = takeErrorObject();
        p->Frli(4, &r2); // left set when the thread ends
    });
    // The strings filled in by the thread may be read only after the join.
    other.join();
    EXPECT_FALSE(before.present);
    // E_NOTIMPL was returned rather than thrown, so there is no message and the general text
    // stands in for it.
    EXPECT_EQ(u"The method failed", own.description);
    // The main thread's first failure is still there, although the other thread has failed twice
    // since.
    EXPECT_EQ(u"Preliv: \u0416 x", takeErrorObject().description);
    EXPECT_EQ(0u, p->Release());
}

TEST(Server, LockCountFollowsObjects) {
    // The count covers the whole process, so the checks compare against the starting value. The
    // final S_OK also relies on no earlier test having left an object alive.
    long before = automation::serverLockCount();
    Probe *p = new Probe();
    EXPECT_EQ(before + 1, automation::serverLockCount());
    EXPECT_EQ(S_FALSE, automation::canUnloadNow());
    EXPECT_EQ(0u, p->Release());
    EXPECT_EQ(before, automation::serverLockCount());
    EXPECT_EQ(S_OK, automation::canUnloadNow());
}

TEST(Server, TextConversions) {
    EXPECT_EQ(u"", automation::toText(nullptr));
}

TEST(Server, GuidText) {
    GUID g{};
    ASSERT_TRUE(automation::guidFromString("{A4E1B584-02ED-40DC-AB21-27619CE3A49A}", g));
    EXPECT_EQ(0xA4E1B584u, g.Data1);
    EXPECT_EQ(0x02EDu, g.Data2);
    EXPECT_EQ(0x9Au, g.Data4[7]);
    EXPECT_EQ("{A4E1B584-02ED-40DC-AB21-27619CE3A49A}", automation::guidToString(g));
    // In order: empty, no braces, one digit short, a G that is no hex digit, and a plus sign where
    // a hyphen belongs.
    for (const char *bad :
         {"", "A4E1B584-02ED-40DC-AB21-27619CE3A49A", "{A4E1B584-02ED-40DC-AB21-27619CE3A49}",
          "{A4E1B584-02ED-40DC-AB21-27619CE3A49G}", "{A4E1B584+02ED-40DC-AB21-27619CE3A49A}"}) {
        GUID out{};
        EXPECT_FALSE(automation::guidFromString(bad, out)) << bad;
    }
}

namespace {
struct _Wrong : public IDispatch {
    // One by-value and one pointer parameter, so either kind of descriptor can be set wrongly
    // against it.
    virtual HRESULT STDMETHODCALLTYPE Metod(FLOAT a, BSTR *b) = 0;
    // Two pointers, so a retval can be put in first place without also failing the by-value check.
    virtual HRESULT STDMETHODCALLTYPE Dve(FLOAT *a, BSTR *b) = 0;
};
} // namespace

TEST(ServerDeathTest, TableThatDoesNotMatchTheInterfaceIsRefused) {
    using namespace automation;
    // VT_I2 for a FLOAT parameter.
    EXPECT_DEATH(DispatchTable({method<&_Wrong::Metod>(u"Metod", 1, In(VT_I2), InOut(VT_BSTR))}),
                 "type differs");
    // A by-value descriptor for a pointer parameter.
    EXPECT_DEATH(DispatchTable({method<&_Wrong::Metod>(u"Metod", 1, In(VT_R4), In(VT_BSTR))}),
                 "by-value/by-reference");
    // The retval in the middle.
    EXPECT_DEATH(DispatchTable({method<&_Wrong::Dve>(u"Dve", 1, Ret(VT_R4), InOut(VT_BSTR))}),
                 "retval must be the last");
    // The right table is taken.
    DispatchTable fine({method<&_Wrong::Dve>(u"Dve", 1, InOut(VT_R4), Ret(VT_BSTR))});
    // Getting here means that the constructor accepted the table. The lookup uses the id given
    // above and the method flag.
    EXPECT_NE(nullptr, fine.find(1, DISPATCH_METHOD));
}

// ---- by-reference parameters and the argument checks ------------------------------

TEST(Server, ByReferenceResultsReachTheCallerOnlyAfterSuccess) {
    Probe *p = new Probe();
    // The three ways to pass the same arguments: by reference to a typed variable, by reference to
    // a VARIANT, and as plain values.
    enum class Form { Typed, InVariant, ByValue };
    struct Case {
        Form form;
        LONG kako;
        HRESULT scode; // S_OK: the call succeeds
        const char16_t *description;
    } cases[] = {
        {Form::Typed, 0, S_OK, nullptr},
        {Form::InVariant, 0, S_OK, nullptr},
        {Form::ByValue, 0, S_OK, nullptr},
        {Form::Typed, 1, HRESULT(0x800A0005), u"Ne mozhe"},
        {Form::InVariant, 1, HRESULT(0x800A0005), u"Ne mozhe"},
        {Form::Typed, 2, HRESULT(0x800A0006), u"Nadvor"},
        {Form::InVariant, 2, HRESULT(0x800A0006), u"Nadvor"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "form " << int(k.form) << ", kako " << k.kako);
        // The caller's variables, typed and in variants.
        LONG citaj = 41;
        DOUBLE broj = 3.5;
        BSTR tekst = SysAllocString(u"a");
        VARIANT vCitaj = i4(41), vBroj = r8(3.5), vTekst = bstr(u"a");
        // Remembers the BSTR itself, so that after a failure the test can see the caller still has
        // the same one and not an equal copy.
        const BSTR before = k.form == Form::Typed ? tekst : vTekst.bstrVal;
        std::vector<VARIANT> args; // last first
        switch (k.form) {
        case Form::Typed:
            args = {byRef(VT_BSTR, &tekst), byRef(VT_R8, &broj), byRef(VT_I4, &citaj), i4(k.kako)};
            break;
        case Form::InVariant:
            args = {byRef(VT_VARIANT, &vTekst), byRef(VT_VARIANT, &vBroj),
                    byRef(VT_VARIANT, &vCitaj), i4(k.kako)};
            break;
        case Form::ByValue: // coerced, and nothing to write back
            // Each value has a type other than the parameter's: 3 goes to a DOUBLE, and the text
            // "41" to a LONG, from which the method answers 42.
            args = {bstr(u"a"), i4(3), bstr(u"41"), i4(k.kako)};
            break;
        }
        const int calls = p->calls;
        // args is copied, and invokeWith clears the copies. The BSTRs of the by-value form are
        // freed there, so clearing args here as well would free them twice.
        Call c = invokeWith(p, kMenuva, DISPATCH_METHOD, args);
        // The method ran exactly once, so the unchanged values after a failure do not come from a
        // skipped call.
        EXPECT_EQ(calls + 1, p->calls);
        const bool typed = k.form == Form::Typed;
        const LONG citajNow = typed ? citaj : vCitaj.lVal;
        const DOUBLE brojNow = typed ? broj : vBroj.dblVal;
        const BSTR tekstNow = typed ? tekst : vTekst.bstrVal;
        // Writing back must keep the type each VARIANT had.
        if (!typed) {
            EXPECT_EQ(VT_I4, vCitaj.vt);
            EXPECT_EQ(VT_R8, vBroj.vt);
            EXPECT_EQ(VT_BSTR, vTekst.vt);
        }
        // Menuva stores 777 through this pointer. Still finding 41 shows that it was given a copy.
        EXPECT_EQ(41, citajNow); // only read, whatever the method did
        if (k.scode == S_OK) {
            ASSERT_EQ(S_OK, c.hr);
            EXPECT_EQ(VT_I4, c.result.vt);
            EXPECT_EQ(42, c.result.lVal);
            if (k.form != Form::ByValue) {
                // 3.5 doubled.
                EXPECT_EQ(7.0, brojNow);
                EXPECT_EQ(u"a+", text(tekstNow));
            }
        } else {
            ASSERT_EQ(DISP_E_EXCEPTION, c.hr);
            EXPECT_EQ(k.scode, c.excep.scode);
            EXPECT_EQ(k.description, text(c.excep.bstrDescription));
            EXPECT_EQ(u"Test.Probe", text(c.excep.bstrSource));
            EXPECT_EQ(VT_EMPTY, c.result.vt);
            EXPECT_EQ(3.5, brojNow);
            EXPECT_EQ(before, tekstNow); // the caller's own BSTR, not freed
            EXPECT_EQ(u"a", text(tekstNow));
        }
        freeCall(c);
        // tekst may by now be the original or the replacement, and either one belongs to the test.
        // The other two VARIANTs hold plain numbers and need no clearing.
        SysFreeString(tekst);
        VariantClear(&vTekst);
    }
    EXPECT_EQ(0u, p->Release());
}

TEST(Server, ArgumentChecksNameTheIndexInRgvargAndStopBeforeTheMethod) {
    Probe *p = new Probe();
    LONG otherType = 3;
    DOUBLE readOnly = 41.0;
    VARIANT missing;
    VariantInit(&missing);
    // VT_ERROR with this code is how Automation callers mark an argument that was left out.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    // Menuva(kako, citaj, broj, tekst): rgvarg[3] is kako, rgvarg[0] tekst.
    auto good = [] { return std::vector<VARIANT>{bstr(u"a"), r8(3.5), i4(41), i4(0)}; };
    // Replaces one argument of a good call. `at` counts in the reversed order, so 3 is kako and 0
    // is tekst. The old value is cleared first because it may own a BSTR.
    auto with = [&](UINT at, VARIANT v) {
        std::vector<VARIANT> a = good();
        VariantClear(&a[at]);
        a[at] = v;
        return a;
    };
    struct Case {
        const char *what;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        HRESULT hr;
        UINT argErr; // 99: not set
    } cases[] = {
        {"one argument short", {r8(3.5), i4(41), i4(0)}, {}, DISP_E_BADPARAMCOUNT, 99},
        {"one argument more", with(0, bstr(u"a")), {}, DISP_E_BADPARAMCOUNT, 99},
        {"a named argument", good(), {0}, DISP_E_NONAMEDARGS, 99},
        {"kako no number", with(3, bstr(u"x")), {}, DISP_E_TYPEMISMATCH, 3},
        {"citaj beyond LONG", with(2, r8(1e10)), {}, DISP_E_OVERFLOW, 2},
        {"broj by reference to a LONG",
         with(1, byRef(VT_I4, &otherType)),
         {},
         DISP_E_TYPEMISMATCH,
         1},
        {"tekst a null reference", with(0, byRef(VT_BSTR, nullptr)), {}, DISP_E_TYPEMISMATCH, 0},
        {"tekst left out", with(0, missing), {}, DISP_E_PARAMNOTOPTIONAL, 0},
        // Only read: a reference of another type is taken as its value.
        {"citaj by reference to a DOUBLE", with(2, byRef(VT_R8, &readOnly)), {}, S_OK, 99},
    };
    // `with` replaces an argument and cannot add one, so the fifth is appended here. The index
    // depends on this row staying second in the table.
    cases[1].args.push_back(i4(0)); // five arguments
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int calls = p->calls;
        // Moved because invokeWith frees the texts, so a row can be used only once.
        Call c = invokeWith(p, kMenuva, DISPATCH_METHOD, std::move(k.args), k.named);
        EXPECT_EQ(k.hr, c.hr);
        EXPECT_EQ(k.argErr, c.argErr);
        // A refused argument must stop the call before the method, so the counter moves only in
        // the row that succeeds.
        EXPECT_EQ(calls + (k.hr == S_OK ? 1 : 0), p->calls);
        EXPECT_EQ(k.hr == S_OK ? VT_I4 : VT_EMPTY, c.result.vt);
        freeCall(c);
    }
    // The method wrote 777 through its citaj, but the caller's DOUBLE was only a source for the
    // value.
    EXPECT_EQ(41.0, readOnly);
    EXPECT_EQ(3, otherType);
    EXPECT_EQ(0u, p->Release());
}

// ---- the library exports --------------------------------------------------------

namespace {

const IID IID__Prazen = {0x5A1E0002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// Adds no methods of its own, since no object of this class is ever completed.
struct _Prazen : public IDispatch {};

// A class whose objects cannot be made: the constructor fails.
class Unmakeable final : public automation::DualObject<_Prazen> {
public:
    Unmakeable() : DualObject(IID__Prazen, table(), u"Test.Unmakeable") {
        // By now the DualObject base is fully built, so its destructor runs and has to give back
        // whatever it took.
        throw platform::Failure(0x80040501u, "no printer");
    }
    static const automation::DispatchTable &table() {
        // The element type is spelled out, so the table is built from an empty member list.
        static const automation::DispatchTable t(std::initializer_list<automation::Member>{});
        return t;
    }

private:
    ~Unmakeable() override = default;
};

const CLSID CLSID_Probe = {0x5A1E1001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID CLSID_Unmakeable = {0x5A1E1002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each row gives the ProgID, class id and threading model that registration records, then the
// function that makes the object.
const automation::ServerClass testClasses[] = {
    {{"Test.Probe", CLSID_Probe, "Apartment"}, &automation::createObject<Probe>},
    {{"Test.Unmakeable", CLSID_Unmakeable, "Both"}, &automation::createObject<Unmakeable>},
};

} // namespace

// Defines the Dll functions that the tests below call, with testClasses as the list they serve.
AUTOMATION_COMPONENT_EXPORTS(testClasses)

TEST(Exports, ClassObjectsOfEveryListedClass) {
    const CLSID other = {0x5A1E1003, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char *what;
        // References, so the constants and `other` must outlive the table, as they do here.
        const CLSID &clsid;
        const IID &iid;
        HRESULT hr;
    } cases[] = {
        {"the first class", CLSID_Probe, IID_IClassFactory, S_OK},
        {"the second class, as IUnknown", CLSID_Unmakeable, IID_IUnknown, S_OK},
        {"a class the library lacks", other, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"an interface class objects lack", CLSID_Probe, IID_IDispatch, E_NOINTERFACE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Junk, so that the null expected after a failure must have been written by the call.
        void *cf = reinterpret_cast<void *>(1);
        EXPECT_EQ(k.hr, DllGetClassObject(k.clsid, k.iid, &cf));
        if (k.hr == S_OK) {
            ASSERT_NE(nullptr, cf);
            EXPECT_EQ(S_FALSE, DllCanUnloadNow()); // a live class object holds the library
            EXPECT_EQ(0u, static_cast<IUnknown *>(cf)->Release());
        } else {
            EXPECT_EQ(nullptr, cf);
        }
        // Holds for the failed rows too: a refused request must not keep the library loaded.
        EXPECT_EQ(S_OK, DllCanUnloadNow());
    }
    EXPECT_EQ(E_POINTER, DllGetClassObject(CLSID_Probe, IID_IClassFactory, nullptr));

    // Each class object makes objects of its own class.
    IClassFactory *cf = nullptr;
    ASSERT_EQ(S_OK,
              DllGetClassObject(CLSID_Probe, IID_IClassFactory, reinterpret_cast<void **>(&cf)));
    _Probe *probe = nullptr;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID__Probe, reinterpret_cast<void **>(&probe)));
    // The class object goes first. The probe made by it has to live on without it.
    EXPECT_EQ(0u, cf->Release());
    FLOAT xx = -1;
    EXPECT_EQ(S_OK, probe->get_xx(&xx));
    EXPECT_EQ(0.0f, xx);
    // Now the probe alone holds the library.
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    EXPECT_EQ(0u, probe->Release());

    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_Unmakeable, IID_IClassFactory,
                                      reinterpret_cast<void **>(&cf)));
    void *none = reinterpret_cast<void *>(1);
    // The constructor failed with 0x80040501, but the caller gets E_OUTOFMEMORY, so the code it
    // threw does not come through.
    EXPECT_EQ(E_OUTOFMEMORY, cf->CreateInstance(nullptr, IID_IUnknown, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0u, cf->Release());
    EXPECT_EQ(S_OK, DllCanUnloadNow()); // the object that failed holds nothing
}

namespace {

// A registry directory of the test's own, for the duration of a test.
class TemporaryRegistry {
public:
    // dir_ is a member, so the directory exists before this body runs and is destroyed only after
    // the destructor has removed the variable. The environment belongs to the whole process, so
    // two of these must not be alive at once.
    TemporaryRegistry() { setenv("AUTOMATION_REGISTRY", dir_.path().c_str(), 1); }
    ~TemporaryRegistry() { unsetenv("AUTOMATION_REGISTRY"); }
    // The record of `clsid`, or "" when there is none.
    std::string record(REFCLSID clsid) const {
        // A record is one file, named after the class id in braces with ".class" appended.
        return test_support::readFile(dir_ / (automation::guidToString(clsid) + ".class"));
    }

private:
    test_support::TempDir dir_{"server-test"};
};

} // namespace

TEST(Exports, RegistrationWritesEveryClassOrNone) {
    TemporaryRegistry registry;
    // The exports are linked into the test program, so the recorded path is the running executable
    // with symbolic links resolved.
    const std::string path = std::filesystem::canonical("/proc/self/exe").string();
    ASSERT_EQ(S_OK, DllRegisterServer());
    EXPECT_EQ("ProgID=Test.Probe\nCLSID=" + automation::guidToString(CLSID_Probe) +
                  "\nPath=" + path + "\nThreadingModel=Apartment\n",
              registry.record(CLSID_Probe));
    EXPECT_NE(std::string::npos, registry.record(CLSID_Unmakeable).find("ThreadingModel=Both\n"));
    ASSERT_EQ(S_OK, DllUnregisterServer());
    EXPECT_EQ("", registry.record(CLSID_Probe));
    EXPECT_EQ("", registry.record(CLSID_Unmakeable));
    // Unregistering is repeatable: records that are already gone are no error.
    EXPECT_EQ(S_OK, DllUnregisterServer()); // nothing left to remove

    // A class that cannot be recorded takes back the ones recorded before it.
    const automation::ServerClass halfBad[] = {
        testClasses[0],
        {{"Test.Broken\nProgID=Other", CLSID_Unmakeable, "Apartment"},
         &automation::createObject<Unmakeable>},
    };
    // Called directly, because the exported function is tied to testClasses. The empty records
    // below show that the first class was taken back.
    EXPECT_EQ(SELFREG_E_CLASS, automation::registerServer(halfBad));
    EXPECT_EQ("", registry.record(CLSID_Probe));
    EXPECT_EQ("", registry.record(CLSID_Unmakeable));
}
