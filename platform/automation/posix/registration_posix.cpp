// Registration of a component's class on POSIX: the class record with the
// absolute path of the library this code is linked into.
#include "../src/registry.h"

#include "automation/registration.h"
#include "automation/server.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace automation {

namespace {

// The absolute path of the shared object that contains this function.
std::string ownLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ownLibraryPath), &info) == 0 ||
        info.dli_fname == nullptr || *info.dli_fname == '\0')
        return {};
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return {};
    return resolved;
}

} // namespace

HRESULT registerServer(const ClassRecord &cls) noexcept {
    try {
        registry::Record r;
        r.progId = cls.progId == nullptr ? "" : cls.progId;
        r.clsid = cls.clsid;
        r.path = ownLibraryPath();
        r.threadingModel = cls.threadingModel == nullptr ? "" : cls.threadingModel;
        // A line break would end the record's line early: such a path (or
        // name) cannot be recorded.
        auto oneLine = [](const std::string &v) {
            return !v.empty() && v.find_first_of("\r\n") == std::string::npos;
        };
        if (!oneLine(r.progId) || !oneLine(r.path) ||
            r.threadingModel.find_first_of("\r\n") != std::string::npos)
            return SELFREG_E_CLASS;
        return registry::write(r) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT unregisterServer(const ClassRecord &cls) noexcept {
    try {
        return registry::remove(cls.clsid) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

// POSIX components carry no type library.
bool hasComponentTypeInfo(REFIID) noexcept {
    return false;
}

HRESULT componentTypeInfo(REFIID, ITypeInfo **info) noexcept {
    if (info != nullptr)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

} // namespace automation
