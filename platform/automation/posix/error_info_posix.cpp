// Error objects on POSIX: the object CreateErrorInfo makes, and the error
// object each thread holds (SetErrorInfo, GetErrorInfo).
#include "automation/com.h"

#include <atomic>
#include <new>

namespace {

class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    // IUnknown (one implementation for both bases).
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo)) {
            *ppv = static_cast<IErrorInfo *>(this);
        } else if (IsEqualIID(riid, IID_ICreateErrorInfo)) {
            *ppv = static_cast<ICreateErrorInfo *>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // IErrorInfo: each text is a new BSTR for the caller (null when unset).
    STDMETHODIMP GetGUID(GUID *pGUID) override {
        if (pGUID == nullptr)
            return E_INVALIDARG;
        *pGUID = guid_;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR *out) override { return copyOut(source_, out); }
    STDMETHODIMP GetDescription(BSTR *out) override { return copyOut(description_, out); }
    STDMETHODIMP GetHelpFile(BSTR *out) override { return copyOut(helpFile_, out); }
    STDMETHODIMP GetHelpContext(DWORD *out) override {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = helpContext_;
        return S_OK;
    }

    // ICreateErrorInfo: each text is copied (null clears it).
    STDMETHODIMP SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    STDMETHODIMP SetSource(LPOLESTR s) override { return copyIn(s, source_); }
    STDMETHODIMP SetDescription(LPOLESTR s) override { return copyIn(s, description_); }
    STDMETHODIMP SetHelpFile(LPOLESTR s) override { return copyIn(s, helpFile_); }
    STDMETHODIMP SetHelpContext(DWORD c) override {
        helpContext_ = c;
        return S_OK;
    }

private:
    ~ErrorObject() {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(helpFile_);
    }
    static HRESULT copyOut(BSTR from, BSTR *out) {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = nullptr;
        if (from == nullptr)
            return S_OK;
        *out = SysAllocStringLen(from, SysStringLen(from));
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT copyIn(LPOLESTR from, BSTR &into) {
        BSTR fresh = nullptr;
        if (from != nullptr) {
            fresh = SysAllocString(from);
            if (fresh == nullptr)
                return E_OUTOFMEMORY;
        }
        SysFreeString(into);
        into = fresh;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    GUID guid_{};
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR helpFile_ = nullptr;
    DWORD helpContext_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
    IErrorInfo *info = nullptr;
    ~ThreadError() {
        if (info != nullptr)
            info->Release();
    }
};
thread_local ThreadError current;

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo **pperrinfo) {
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    auto *obj = new (std::nothrow) ErrorObject();
    *pperrinfo = obj;
    return obj == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo *perrinfo) {
    if (perrinfo != nullptr)
        perrinfo->AddRef();
    IErrorInfo *old = current.info;
    current.info = perrinfo;
    if (old != nullptr)
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo **pperrinfo) {
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    *pperrinfo = current.info;
    current.info = nullptr;
    return *pperrinfo == nullptr ? S_FALSE : S_OK;
}
