// What a host needs around the automation ABI, for the tests: owned BSTRs and
// VARIANTs, a temporary registry directory, registration of the library under
// test through its own exports, and Invoke with arguments in natural order.
#pragma once

#include "KasixProj.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The path of libKasix.so under test (given by the build).
inline const char *kasixLibrary() {
    return KASIX_LIBRARY_PATH;
}

// An owned BSTR, freed exactly once.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::u16string &t) : b_(SysAllocStringLen(t.data(), UINT(t.size()))) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    BSTR *out() { return &b_; }
    BSTR get() const { return b_; }
    std::u16string text() const {
        return b_ == nullptr ? std::u16string() : std::u16string(b_, SysStringLen(b_));
    }

private:
    BSTR b_ = nullptr;
};

// An owned VARIANT.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var &) = delete;
    Var &operator=(const Var &) = delete;
};

inline VARIANT text(const std::u16string &t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(t.data(), UINT(t.size()));
    return v;
}
inline VARIANT r4(float f) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = f;
    return v;
}
inline VARIANT r8(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}
inline VARIANT i4(LONG l) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = l;
    return v;
}
inline VARIANT i2(SHORT s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = s;
    return v;
}
inline VARIANT ui1(BYTE b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI1;
    v.bVal = b;
    return v;
}
// VT_BYREF|VT_VARIANT to the caller's variant, as script hosts pass variables.
inline VARIANT refVar(VARIANT &target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = &target;
    return v;
}
inline VARIANT refBstr(BSTR *target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = target;
    return v;
}
inline VARIANT refR4(float *target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_R4;
    v.pfltVal = target;
    return v;
}

// The text of a variant (VT_BSTR only).
inline std::u16string textOf(const VARIANT &v) {
    if (v.vt != VT_BSTR || v.bstrVal == nullptr)
        return {};
    return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

// The outcome of one Invoke.
struct Outcome {
    HRESULT hr = E_FAIL;
    Var result;
    UINT argErr = 0xFFFFFFFF;
    HRESULT scode = S_OK;
    std::u16string source, description;
};

// Invoke with the arguments in their natural order (reversed into DISPPARAMS
// here); the argument variants are the caller's and are cleared afterwards.
inline void invoke(IDispatch *d, DISPID id, std::vector<VARIANT> args, Outcome &out,
                   WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPPARAMS params{rev.empty() ? nullptr : rev.data(), nullptr, UINT(rev.size()), 0};
    EXCEPINFO excep{};
    // The result variant is the caller's: whatever it held is freed first.
    VariantClear(&out.result.v);
    out.scode = S_OK;
    out.source.clear();
    out.description.clear();
    out.argErr = 0xFFFFFFFF;
    out.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &out.result.v, &excep,
                       &out.argErr);
    if (out.hr == DISP_E_EXCEPTION) {
        out.scode = excep.scode;
        out.source = excep.bstrSource
                         ? std::u16string(excep.bstrSource, SysStringLen(excep.bstrSource))
                         : std::u16string();
        out.description =
            excep.bstrDescription
                ? std::u16string(excep.bstrDescription, SysStringLen(excep.bstrDescription))
                : std::u16string();
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    for (VARIANT &v : rev)
        VariantClear(&v);
}

inline DISPID idOf(IDispatch *d, const std::u16string &name) {
    std::u16string copy = name;
    LPOLESTR names[] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}

// A fresh registry directory for the whole test program, removed at the end.
class Registry {
public:
    Registry() : dir_(dirs_.path().string()) { setenv("AUTOMATION_REGISTRY", dir_.c_str(), 1); }
    const std::string &dir() const { return dir_; }

private:
    test_support::TempDir dirs_{"automation"};
    std::string dir_;
};

// The library's own exports, reached the way regsvr reaches them.
struct Library {
    void *handle = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID *) = nullptr;

    Library() {
        handle = dlopen(kasixLibrary(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
        getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID *)>(
            dlsym(handle, "DllGetClassObject"));
    }
    // The library stays loaded: objects may still point into it.
};

inline Library &library() {
    static Library lib;
    return lib;
}

// Registers the library, initialises the thread and creates the object.
inline _Kasix *createKasix() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(KASIX_PROGID, &clsid)))
        return nullptr;
    _Kasix *k = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__Kasix,
                                reinterpret_cast<void **>(&k))))
        return nullptr;
    return k;
}

} // namespace host
