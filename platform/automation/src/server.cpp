// Server machinery: texts, the server lock, the per-thread error description,
// dispatch tables and the class factory.
#include "automation/server.h"

#include "platform/failure.h"
#include "platform/utf.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace automation {

// ---- texts --------------------------------------------------------------

std::u16string toText(BSTR b) {
    if (b == nullptr)
        return {};
    return std::u16string(reinterpret_cast<const char16_t *>(b), SysStringLen(b));
}

BSTR newBstr(const std::u16string &t) {
    // OLECHAR is char16_t on POSIX and the 16-bit wchar_t on Windows.
    BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(t.data()), UINT(t.size()));
    if (b == nullptr)
        throw std::bad_alloc();
    return b;
}

void throwNullPointer() {
    throw platform::Failure(uint32_t(E_POINTER), "A required pointer argument is null");
}

// ---- server lock --------------------------------------------------------

namespace {
std::atomic<long> serverLocks{0};
} // namespace

void lockServer() {
    ++serverLocks;
}
void unlockServer() {
    --serverLocks;
}
long serverLockCount() {
    return serverLocks.load();
}
HRESULT canUnloadNow() {
    return serverLocks.load() == 0 ? S_OK : S_FALSE;
}

// ---- error description --------------------------------------------------

namespace {
struct ErrorInfo {
    bool set = false;
    std::u16string source;
    std::u16string description;
};
thread_local ErrorInfo lastError;
} // namespace

void setErrorInfo(const char16_t *source, std::u16string description) {
    lastError.set = true;
    lastError.source = source == nullptr ? u"" : source;
    lastError.description = std::move(description);
}

void clearErrorInfo() {
    lastError.set = false;
    lastError.source.clear();
    lastError.description.clear();
}

bool takeErrorInfo(std::u16string &source, std::u16string &description) {
    if (!lastError.set)
        return false;
    source = std::move(lastError.source);
    description = std::move(lastError.description);
    clearErrorInfo();
    return true;
}

namespace detail {

HRESULT currentExceptionToHresult(const char16_t *source) noexcept {
    try {
        try {
            throw;
        } catch (const platform::Failure &f) {
            HRESULT hr = HRESULT(f.code());
            if (SUCCEEDED(hr))
                hr = E_FAIL; // a failure is never reported as success
            setErrorInfo(source, platform::utf::toUtf16(f.description()));
            return hr;
        } catch (const std::bad_alloc &) {
            setErrorInfo(source, u"Out of memory");
            return E_OUTOFMEMORY;
        } catch (...) {
            setErrorInfo(source, u"Unexpected error");
            return E_UNEXPECTED;
        }
    } catch (...) {
        // Remembering the description failed (no memory): the code still goes.
        clearErrorInfo();
        return E_UNEXPECTED;
    }
}

} // namespace detail

// ---- dispatch tables ----------------------------------------------------

namespace {

std::size_t sizeOfVt(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_R4:
        return sizeof(FLOAT);
    case VT_R8:
        return sizeof(DOUBLE);
    case VT_I2:
        return sizeof(SHORT);
    case VT_BOOL:
        return sizeof(VARIANT_BOOL);
    case VT_I4:
        return sizeof(LONG);
    case VT_UI1:
        return sizeof(BYTE);
    default:
        return 0;
    }
}

[[noreturn]] void badTable(const Member &m, const char *what) {
    std::string name;
    for (const char16_t *p = m.name; p != nullptr && *p != 0; ++p)
        name.push_back(*p < 0x80 ? char(*p) : '?');
    std::fprintf(stderr, "automation: dispatch table entry %s: %s\n", name.c_str(), what);
    std::abort();
}

} // namespace

DispatchTable::DispatchTable(std::initializer_list<Member> members) : members_(members) {
    for (const Member &m : members_) {
        if (m.params.size() != m.shapes.size())
            badTable(m, "parameter count differs from the interface method");
        for (std::size_t i = 0; i < m.params.size(); ++i) {
            const Param &p = m.params[i];
            bool pointer = p.kind != ParamKind::In;
            if (pointer != m.shapes[i].pointer)
                badTable(m, "by-value/by-reference differs from the interface method");
            if (sizeOfVt(p.vt) == 0 || sizeOfVt(p.vt) != m.shapes[i].size)
                badTable(m, "type differs from the interface method");
            if (p.kind == ParamKind::Ret && i + 1 != m.params.size())
                badTable(m, "the retval must be the last parameter");
        }
        if (m.kind == DISPATCH_PROPERTYGET &&
            (m.params.size() != 1 || m.params[0].kind != ParamKind::Ret))
            badTable(m, "a property get has only a retval");
        if (m.kind == DISPATCH_PROPERTYPUT &&
            (m.params.size() != 1 || m.params[0].kind != ParamKind::In))
            badTable(m, "a property put has only its value");
    }
}

const Member *DispatchTable::find(DISPID id, WORD flags) const {
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    for (const Member &m : members_) {
        if (m.dispid != id)
            continue;
        if (put) {
            if (m.kind == DISPATCH_PROPERTYPUT)
                return &m;
        } else if (((flags & DISPATCH_METHOD) && m.kind == DISPATCH_METHOD) ||
                   ((flags & DISPATCH_PROPERTYGET) && m.kind == DISPATCH_PROPERTYGET)) {
            return &m;
        }
    }
    return nullptr;
}

bool DispatchTable::hasDispid(DISPID id) const {
    for (const Member &m : members_)
        if (m.dispid == id)
            return true;
    return false;
}

// ---- class factory ------------------------------------------------------

ClassFactory::ClassFactory(CreateObject create) : create_(create) {
    lockServer();
}

ClassFactory::~ClassFactory() {
    unlockServer();
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() {
    return ++refs_;
}

ULONG ClassFactory::Release() {
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT ClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    IUnknown *obj = create_();
    if (obj == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
}

namespace {
// LockServer(TRUE) calls not yet undone; an unmatched LockServer(FALSE) is ignored.
std::atomic<long> explicitLocks{0};
} // namespace

HRESULT ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ++explicitLocks;
        lockServer();
        return S_OK;
    }
    long n = explicitLocks.load();
    while (n > 0 && !explicitLocks.compare_exchange_weak(n, n - 1)) {
    }
    if (n > 0)
        unlockServer();
    return S_OK;
}

HRESULT getClassObject(REFCLSID requested, REFCLSID own, CreateObject create, REFIID riid,
                       void **ppv) noexcept {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(requested, own))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto *factory = new (std::nothrow) ClassFactory(create);
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

} // namespace automation
