// The server machinery on its own, with a small dual interface that has what
// _Kasix lacks: a property with get and put, a method without result, and
// methods that throw.
#include "automation/registration.h"
#include "automation/server.h"
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

const IID IID__Probe = {0x5A1E0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

struct _Probe : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_xx(FLOAT *Result) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_xx(FLOAT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Dodaj(SHORT kolku, BSTR *tekst) = 0;
    virtual HRESULT STDMETHODCALLTYPE Frli(LONG kako, VARIANT_BOOL *Result) = 0;
};

class Probe final : public automation::DualObject<_Probe> {
public:
    Probe() : DualObject(IID__Probe, table(), u"Test.Probe") {}
    static const automation::DispatchTable &table() {
        using namespace automation;
        static const DispatchTable t{
            propertyGet<&_Probe::get_xx>(u"xx", 0x40030000, Ret(VT_R4)),
            propertyPut<&_Probe::put_xx>(u"xx", 0x40030000, In(VT_R4, u"value")),
            method<&_Probe::Dodaj>(u"Dodaj", 0x60030000, In(VT_I2, u"kolku"),
                                   InOut(VT_BSTR, u"tekst")),
            method<&_Probe::Frli>(u"Frli", 0x60030001, In(VT_I4, u"kako"), Ret(VT_BOOL)),
        };
        return t;
    }
    STDMETHODIMP get_xx(FLOAT *Result) override {
        return guarded(Result, [&] {
            *Result = xx_;
            return S_OK;
        });
    }
    STDMETHODIMP put_xx(FLOAT value) override {
        return guarded([&] {
            xx_ = value;
            return S_OK;
        });
    }
    // Appends `kolku` exclamation marks to the caller's text.
    STDMETHODIMP Dodaj(SHORT kolku, BSTR *tekst) override {
        return guarded([&] {
            std::u16string t = automation::toText(*tekst) + std::u16string(kolku, u'!');
            BSTR fresh = automation::newBstr(t);
            SysFreeString(*tekst);
            *tekst = fresh;
            return S_OK;
        });
    }
    STDMETHODIMP Frli(LONG kako, VARIANT_BOOL *Result) override {
        return guarded(Result, [&]() -> HRESULT {
            *Result = VARIANT_TRUE;
            switch (kako) {
            case 1:
                throw platform::Failure(platform::FailureCode::Overflow, "Preliv: \xd0\x96 "
                                                                         "x");
            case 2:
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

private:
    ~Probe() override = default;
    float xx_ = 0;
};

struct Call {
    HRESULT hr;
    VARIANT result;
    EXCEPINFO excep{};
    UINT argErr = 99;
};

Call invokeWith(IDispatch *d, DISPID id, WORD flags, std::vector<VARIANT> rev,
                std::vector<DISPID> named = {}) {
    Call c;
    VariantInit(&c.result);
    DISPPARAMS p{rev.empty() ? nullptr : rev.data(), named.empty() ? nullptr : named.data(),
                 UINT(rev.size()), UINT(named.size())};
    c.hr = d->Invoke(id, IID_NULL, 0, flags, &p, &c.result, &c.excep, &c.argErr);
    for (VARIANT &v : rev)
        VariantClear(&v);
    return c;
}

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

} // namespace

TEST(Server, PropertyGetAndPut) {
    Probe *p = new Probe();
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
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &text;
    VARIANT count;
    VariantInit(&count);
    count.vt = VT_BSTR;
    count.bstrVal = SysAllocString(u"2");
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
        VARIANT_BOOL direct = 7;
        EXPECT_EQ(k.scode, p->Frli(k.kako, &direct));
        EXPECT_EQ(VARIANT_FALSE, direct); // the retval is reset after a failure
        Call c = invokeWith(p, 0x60030001, DISPATCH_METHOD, {i4(k.kako)});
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
    Call ok = invokeWith(p, 0x60030001, DISPATCH_METHOD, {i4(0)});
    EXPECT_EQ(S_OK, ok.hr);
    EXPECT_EQ(VARIANT_TRUE, ok.result.boolVal);
    EXPECT_EQ(0u, p->Release());
}

TEST(Server, LockCountFollowsObjects) {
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
    for (const char *bad :
         {"", "A4E1B584-02ED-40DC-AB21-27619CE3A49A", "{A4E1B584-02ED-40DC-AB21-27619CE3A49}",
          "{A4E1B584-02ED-40DC-AB21-27619CE3A49G}", "{A4E1B584+02ED-40DC-AB21-27619CE3A49A}"}) {
        GUID out{};
        EXPECT_FALSE(automation::guidFromString(bad, out)) << bad;
    }
}

namespace {
struct _Wrong : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Metod(FLOAT a, BSTR *b) = 0;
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
    EXPECT_NE(nullptr, fine.find(1, DISPATCH_METHOD));
}
