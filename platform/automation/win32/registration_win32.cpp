// Registration of a component's class on Windows (DllRegisterServer and
// DllUnregisterServer): the class entries of the registry with the full path
// of the DLL this code is linked into, and the type library embedded in that
// DLL (resource TYPELIB 1), registered with the system so that hosts and
// development tools find its description under CLSID\{clsid}\TypeLib; the
// same library answers IDispatch::GetTypeInfo of the objects.
#include "../src/registry.h"

#include "automation/registration.h"
#include "automation/server.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <oleauto.h>
#include <olectl.h>

#include <vector>

namespace automation {

namespace {

// The full path of the module that contains this function.
std::wstring ownModulePath() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModulePath), &self)) {
        return {};
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= 32768) {
        DWORD n = GetModuleFileNameW(self, buffer.data(), DWORD(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            return std::wstring(buffer.data(), n);
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

bool setValue(const std::wstring &key, const std::wstring &value) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    LONG rc = RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// The type library embedded in the module, or null.
ITypeLib *embeddedTypeLib(const std::wstring &path) {
    ITypeLib *lib = nullptr;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) {
        return nullptr;
    }
    return lib;
}

std::wstring wideGuid(REFGUID g) {
    return platform::win::wide(guidToString(g));
}

} // namespace

HRESULT registerServer(const ClassRecord &cls) noexcept {
    try {
        const std::wstring path = ownModulePath();
        if (path.empty() || cls.progId == nullptr || *cls.progId == '\0') {
            return SELFREG_E_CLASS;
        }
        registry::Record r;
        r.progId = cls.progId;
        r.clsid = cls.clsid;
        r.path = platform::win::utf8(path);
        r.threadingModel = cls.threadingModel == nullptr ? "" : cls.threadingModel;
        if (!registry::write(r)) {
            return SELFREG_E_CLASS;
        }
        ITypeLib *lib = embeddedTypeLib(path);
        if (lib == nullptr) {
            return SELFREG_E_TYPELIB;
        }
        std::wstring pathCopy = path;
        HRESULT hr = RegisterTypeLib(lib, pathCopy.data(), nullptr);
        TLIBATTR *attr = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(lib->GetLibAttr(&attr))) {
            const std::wstring key = L"CLSID\\" + wideGuid(cls.clsid);
            const std::wstring version =
                std::to_wstring(attr->wMajorVerNum) + L"." + std::to_wstring(attr->wMinorVerNum);
            if (!setValue(key + L"\\TypeLib", wideGuid(attr->guid)) ||
                !setValue(key + L"\\Version", version)) {
                hr = SELFREG_E_CLASS;
            }
            lib->ReleaseTLibAttr(attr);
        } else if (SUCCEEDED(hr)) {
            hr = SELFREG_E_TYPELIB;
        }
        lib->Release();
        return FAILED(hr) ? (hr == SELFREG_E_CLASS ? hr : SELFREG_E_TYPELIB) : S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT unregisterServer(const ClassRecord &cls) noexcept {
    try {
        HRESULT hr = S_OK;
        const std::wstring path = ownModulePath();
        if (ITypeLib *lib = path.empty() ? nullptr : embeddedTypeLib(path)) {
            TLIBATTR *attr = nullptr;
            if (SUCCEEDED(lib->GetLibAttr(&attr))) {
                HRESULT u = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                              attr->lcid, attr->syskind);
                // Nothing registered is not a failure.
                if (FAILED(u) && u != TYPE_E_REGISTRYACCESS && u != TYPE_E_LIBNOTREGISTERED) {
                    hr = SELFREG_E_TYPELIB;
                }
                lib->ReleaseTLibAttr(attr);
            }
            lib->Release();
        }
        if (!registry::remove(cls.clsid)) {
            return SELFREG_E_CLASS;
        }
        return hr;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

namespace {

// The type library embedded in this DLL, loaded once and kept for the life of
// the process; null when there is none.
ITypeLib *ownTypeLib() noexcept {
    static ITypeLib *const lib = [] {
        const std::wstring path = ownModulePath();
        return path.empty() ? nullptr : embeddedTypeLib(path);
    }();
    return lib;
}

} // namespace

bool hasComponentTypeInfo(REFIID iid) noexcept {
    ITypeInfo *info = nullptr;
    if (componentTypeInfo(iid, &info) != S_OK)
        return false;
    info->Release();
    return true;
}

HRESULT componentTypeInfo(REFIID iid, ITypeInfo **info) noexcept {
    if (info == nullptr)
        return E_POINTER;
    *info = nullptr;
    ITypeLib *lib = ownTypeLib();
    if (lib == nullptr || FAILED(lib->GetTypeInfoOfGuid(iid, info)) || *info == nullptr) {
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    return S_OK;
}

} // namespace automation
