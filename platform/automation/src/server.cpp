// Server machinery: texts, the server lock, the per-thread error description,
// the class factory and the library's exports.
#include "automation/server.h"
#include "automation/exports.h"

#include "platform/failure.h"
#include "platform/utf.h"

#include <atomic>

namespace automation {

// ---- texts --------------------------------------------------------------

std::u16string toText(BSTR b) {
    // A null BSTR is a valid empty string, so it maps to empty text instead of an error.
    if (b == nullptr)
        return {};
    // The length comes from the BSTR itself and not from a terminator, so embedded null characters
    // survive.
    return std::u16string(reinterpret_cast<const char16_t *>(b), SysStringLen(b));
}

// The caller owns the returned string and must free it with SysFreeString. Allocation failure
// becomes `std::bad_alloc`, which `currentExceptionToHresult` turns into E_OUTOFMEMORY.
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
// Counts whatever must keep the server loaded: living class factories, outstanding explicit locks
// and other callers of `lockServer`. Each `lockServer` needs exactly one `unlockServer`.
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
// Each thread has its own copy, so a description must be taken on the thread where the failure was
// recorded.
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

// Hands the description over once: a second call without a new `setErrorInfo` returns false and
// leaves both arguments alone.
bool takeErrorInfo(std::u16string &source, std::u16string &description) {
    if (!lastError.set)
        return false;
    source = std::move(lastError.source);
    description = std::move(lastError.description);
    // Moved-from strings have unspecified contents, so they are cleared explicitly along with the
    // flag.
    clearErrorInfo();
    return true;
}

const char16_t *genericDescription(HRESULT hr) noexcept {
    switch (uint32_t(hr)) {
    case 0x800A0005u:
        return u"Invalid argument";
    case 0x800A0006u:
        return u"Overflow";
    case 0x800A0035u:
        return u"Library not found";
    case 0x800A01C5u:
        return u"Entry point not found";
    case uint32_t(E_OUTOFMEMORY):
        return u"Out of memory";
    case uint32_t(E_POINTER):
        return u"Invalid pointer";
    default:
        return u"The method failed";
    }
}

namespace detail {

void beginCall() noexcept {
    clearErrorInfo();
    SetErrorInfo(0, nullptr);
}

void publishFailure(REFIID iid, const char16_t *source, HRESULT hr) noexcept {
    // The texts are those Invoke's EXCEPINFO gets for the same failure.
    const char16_t *src =
        lastError.set && !lastError.source.empty() ? lastError.source.c_str() : source;
    const char16_t *desc = lastError.set && !lastError.description.empty()
                               ? lastError.description.c_str()
                               : genericDescription(hr);
    ICreateErrorInfo *create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || create == nullptr) {
        SetErrorInfo(0, nullptr); // no memory: at least no stale description
        return;
    }
    // OLECHAR is char16_t on POSIX and the 16-bit wchar_t on Windows.
    create->SetGUID(iid);
    create->SetSource(reinterpret_cast<LPOLESTR>(const_cast<char16_t *>(src ? src : u"")));
    create->SetDescription(reinterpret_cast<LPOLESTR>(const_cast<char16_t *>(desc)));
    IErrorInfo *info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info))) &&
        info != nullptr) {
        SetErrorInfo(0, info);
        info->Release();
    } else {
        SetErrorInfo(0, nullptr);
    }
    create->Release();
}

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

// ---- class factory ------------------------------------------------------

ClassFactory::ClassFactory(CreateObject create) : create_(create) {
    // A living factory holds one server lock, so `canUnloadNow` answers S_FALSE until the
    // destructor gives it back.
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
    // The count is kept in a local because `refs_` no longer exists after `delete this`.
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT ClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // Aggregation is unsupported, so any outer object is refused before an instance is created.
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    IUnknown *obj = create_();
    if (obj == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    // Gives up the creation reference. On success the caller's reference from QueryInterface keeps
    // the object alive; on failure this release lets the object go.
    obj->Release();
    return hr;
}

namespace {
// LockServer(TRUE) calls not yet undone; an unmatched LockServer(FALSE) is ignored.
std::atomic<long> explicitLocks{0};
} // namespace

// Explicit locks are counted apart from `serverLocks` and shared by all factories. An extra
// LockServer(FALSE) therefore cannot use up the lock held by a living factory.
HRESULT ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ++explicitLocks;
        lockServer();
        return S_OK;
    }
    long n = explicitLocks.load();
    // Decrements without going below zero. A failed exchange reloads `n` and retries, so the loop
    // ends either with `n` > 0 after a successful decrement or with `n` at 0 and nothing to undo.
    while (n > 0 && !explicitLocks.compare_exchange_weak(n, n - 1)) {
    }
    if (n > 0)
        unlockServer();
    return S_OK;
}

// ---- the library's exports -----------------------------------------------

HRESULT getClassObject(std::span<const ServerClass> classes, REFCLSID requested, REFIID riid,
                       void **ppv) noexcept {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (const ServerClass &c : classes) {
        if (!IsEqualCLSID(requested, c.record.clsid))
            continue;
        auto *factory = new (std::nothrow) ClassFactory(c.create);
        if (factory == nullptr)
            return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT registerServer(std::span<const ServerClass> classes) noexcept {
    for (std::size_t i = 0; i < classes.size(); ++i) {
        HRESULT hr = registerServer(classes[i].record);
        if (FAILED(hr)) {
            for (std::size_t k = 0; k < i; ++k)
                unregisterServer(classes[k].record);
            return hr;
        }
    }
    return S_OK;
}

HRESULT unregisterServer(std::span<const ServerClass> classes) noexcept {
    HRESULT first = S_OK;
    for (const ServerClass &c : classes) {
        HRESULT hr = unregisterServer(c.record);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

} // namespace automation
