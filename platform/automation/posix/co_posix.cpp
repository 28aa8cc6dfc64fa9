// Objects on POSIX: per-thread initialisation, ProgID lookup and in-process
// activation through the class records of the registry directory.
#include "../src/registry.h"

#include "automation/com.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps a nested count of COM initialisations for each thread and creates objects by loading the
// component's library into the calling process. A thread must initialise first; CoCreateInstance
// then goes from the CLSID to its registry record, to a cached dlopen handle, to the library's
// class factory and to the object. The count and mode belong to one thread, while the table of
// loaded libraries is shared by the whole process and guarded by a mutex.
struct ThreadState {
    unsigned count = 0;
    DWORD mode = 0;
};
thread_local ThreadState tls;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID *);

// Libraries stay loaded for the life of the process, as components expect
// (objects may outlive the calls that created them).
std::mutex librariesMutex;
std::map<std::string, void *> &libraries() {
    static std::map<std::string, void *> loaded;
    return loaded;
}

void *loadLibrary(const std::string &path) {
    std::lock_guard<std::mutex> lock(librariesMutex);
    auto it = libraries().find(path);
    if (it != libraries().end())
        return it->second;
    // RTLD_NOW makes a missing symbol fail here and not in the middle of a later call. A failed
    // load is not stored, so the next request tries again.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h != nullptr)
        libraries().emplace(path, h);
    return h;
}

bool toAscii(LPCOLESTR s, std::string &out) {
    out.clear();
    for (; *s != 0; ++s) {
        if (*s >= 0x80 || out.size() > 1024)
            return false;
        out.push_back(char(*s));
    }
    return true;
}

} // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr)
        return E_INVALIDARG;
    DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (tls.count > 0) {
        // This refusal leaves the count alone and must not be paired with CoUninitialize; the
        // S_FALSE below did count and must be.
        if (tls.mode != mode)
            return RPC_E_CHANGED_MODE;
        ++tls.count;
        return S_FALSE;
    }
    tls.count = 1;
    tls.mode = mode;
    return S_OK;
}

void CoUninitialize(void) {
    if (tls.count > 0)
        --tls.count;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    std::string progId;
    if (!toAscii(lpszProgID, progId) || progId.empty())
        return CO_E_CLASSSTRING;
    auto record = automation::registry::findByProgId(progId);
    if (!record)
        return CO_E_CLASSSTRING;
    *lpclsid = record->clsid;
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID *ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (tls.count == 0)
        return CO_E_NOTINITIALIZED;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    auto record = automation::registry::findByClsid(rclsid);
    if (!record)
        return REGDB_E_CLASSNOTREG;
    void *lib = loadLibrary(record->path);
    if (lib == nullptr)
        return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    if (getClassObject == nullptr)
        return CO_E_ERRORINDLL;
    // Starts as null so that a success code without a factory is caught below.
    IClassFactory *factory = nullptr;
    HRESULT hr = getClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return hr;
    if (factory == nullptr)
        return CO_E_ERRORINDLL;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // Released before hr is tested, so the reference is dropped on failure too.
    factory->Release();
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}
