// Class records on Windows are the system registry's class entries under
// HKEY_CLASSES_ROOT (the machine's classes when the caller may write them, as
// regsvr32 run by an administrator does):
//
//   CLSID\{clsid}                   (default) = ProgID
//   CLSID\{clsid}\InprocServer32    (default) = full path of the DLL,
//                                   ThreadingModel = Apartment
//   CLSID\{clsid}\ProgID            (default) = ProgID
//   <ProgID>                        (default) = ProgID
//   <ProgID>\CLSID                  (default) = {clsid}
#include "../src/registry.h"

#include "automation/registration.h"
#include "platform/wide_text.h"

#include <windows.h>

#include <vector>

namespace automation::registry {

namespace {

using platform::win::utf8;
using platform::win::wide;

// Creates the key when it is missing and opens it otherwise; a null name addresses the key's
// default value.
bool setValue(const std::wstring &key, const wchar_t *name, const std::wstring &value) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 + 1) *
    // 2 = 20 bytes.
    LONG rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// Gives nothing when the key or value is missing or is not a string. A REG_EXPAND_SZ text comes
// back with its variables unexpanded.
std::optional<std::wstring> getValue(const std::wstring &key, const wchar_t *name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(h, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        RegCloseKey(h);
        return std::nullopt;
    }
    // The registry may hold a string without its terminator, so one extra zero element closes it:
    // 20 bytes give 11 elements, and the last stays zero.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Built up to the first zero, so a stored terminator does not count towards the length.
    return std::wstring(buffer.data());
}

// Deletes a key with everything under it; true when it is gone.
bool deleteTree(const std::wstring &key) {
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    // The key itself may already have gone with its tree, so "not found" counts as success here
    // too.
    rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

std::wstring clsidKey(const CLSID &clsid) {
    return L"CLSID\\" + wide(guidToString(clsid));
}

} // namespace

std::string directory() {
    return "HKEY_CLASSES_ROOT";
}

// True only when all the values are written. The chain stops at the first failure and leaves the
// earlier values in place.
bool write(const Record &r) {
    if (r.progId.empty() || r.path.empty()) {
        return false;
    }
    // An older registration of the same ProgID under another CLSID goes.
    if (auto old = findByProgId(r.progId); old && !IsEqualGUID(old->clsid, r.clsid)) {
        // Has to precede the writes: once ProgID\CLSID names the new class, findByProgId no longer
        // leads to the old one.
        remove(old->clsid);
    }
    const std::wstring progId = wide(r.progId);
    const std::wstring key = clsidKey(r.clsid);
    const std::wstring clsid = wide(guidToString(r.clsid));
    return setValue(key, nullptr, progId) &&
           setValue(key + L"\\InprocServer32", nullptr, wide(r.path)) &&
           setValue(key + L"\\InprocServer32", L"ThreadingModel", wide(r.threadingModel)) &&
           setValue(key + L"\\ProgID", nullptr, progId) && setValue(progId, nullptr, progId) &&
           setValue(progId + L"\\CLSID", nullptr, clsid);
}

// Succeeds for a class that is not registered, since deleteTree treats missing keys as gone.
bool remove(const CLSID &clsid) {
    bool ok = true;
    const std::wstring key = clsidKey(clsid);
    // The ProgID is read before the class key is deleted, because its name is stored beneath that
    // key. An empty name is skipped, as it would not give deleteTree a key of its own below the
    // root.
    if (auto progId = getValue(key + L"\\ProgID", nullptr); progId && !progId->empty()) {
        // Only the ProgID that still points at this class.
        auto target = getValue(*progId + L"\\CLSID", nullptr);
        GUID g{};
        if (target && guidFromString(utf8(*target), g) && IsEqualGUID(g, clsid)) {
            ok = deleteTree(*progId) && ok;
        }
    }
    // deleteTree stands first so that the class key is deleted even when removing the ProgID
    // failed.
    return deleteTree(key) && ok;
}

// The DLL path decides whether a class counts as registered; a missing ThreadingModel or ProgID
// just becomes an empty string.
std::optional<Record> findByClsid(const CLSID &clsid) {
    const std::wstring key = clsidKey(clsid);
    auto path = getValue(key + L"\\InprocServer32", nullptr);
    if (!path) {
        return std::nullopt;
    }
    Record r;
    r.clsid = clsid;
    r.path = utf8(*path);
    r.threadingModel = utf8(getValue(key + L"\\InprocServer32", L"ThreadingModel").value_or(L""));
    r.progId = utf8(getValue(key + L"\\ProgID", nullptr).value_or(L""));
    return r;
}

std::optional<Record> findByProgId(const std::string &progId) {
    if (progId.empty()) {
        return std::nullopt;
    }
    auto clsid = getValue(wide(progId) + L"\\CLSID", nullptr);
    GUID g{};
    if (!clsid || !guidFromString(utf8(*clsid), g)) {
        return std::nullopt;
    }
    // The record's progId is read from the class key, so it can differ from the name searched for.
    return findByClsid(g);
}

} // namespace automation::registry
