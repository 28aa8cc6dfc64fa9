// The four functions an in-process component library exports, defined once for
// every component (part of the static library `automation_server`).
//
// A component lists the classes it serves and names the list once, in one of
// its own source files (not in a static library: the linker must keep them):
//
//   namespace {
//   const automation::ServerClass fooClasses[] = {
//       {{"FooLib.Foo", CLSID_Foo, "Apartment"}, &automation::createObject<FooObject>},
//   };
//   } // namespace
//   AUTOMATION_COMPONENT_EXPORTS(fooClasses)
//
// The macro defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer with C linkage (STDAPI: exported by visibility on POSIX;
// __stdcall on Windows, where idl/com_server.def exports them undecorated).
#pragma once

#include "automation/registration.h"
#include "automation/server.h"

#include <span>

namespace automation {

// One class of a component library: what registration records and how an
// object of it is made.
struct ServerClass {
    ClassRecord record;
    CreateObject create;
};

// DllGetClassObject: a class factory for the class whose CLSID is `requested`
// (CLASS_E_CLASSNOTAVAILABLE when the library has none), asked for `riid`
// (IClassFactory or IUnknown; E_NOINTERFACE otherwise); E_POINTER for a null
// `ppv`, else *ppv is set (null on failure).
HRESULT getClassObject(std::span<const ServerClass> classes, REFCLSID requested, REFIID riid,
                       void **ppv) noexcept;
// DllRegisterServer: registers every class in order. When one fails, the
// classes this call registered before it are unregistered again and its
// failure code is the answer, so a library is never left half registered.
HRESULT registerServer(std::span<const ServerClass> classes) noexcept;
// DllUnregisterServer: unregisters every class, also after a failure; the
// first failure code is the answer.
HRESULT unregisterServer(std::span<const ServerClass> classes) noexcept;

} // namespace automation

#define AUTOMATION_COMPONENT_EXPORTS(classes)                                                      \
    STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {                          \
        return ::automation::getClassObject(classes, rclsid, riid, ppv);                           \
    }                                                                                              \
    STDAPI DllCanUnloadNow(void) {                                                                 \
        return ::automation::canUnloadNow();                                                       \
    }                                                                                              \
    STDAPI DllRegisterServer(void) {                                                               \
        return ::automation::registerServer(classes);                                              \
    }                                                                                              \
    STDAPI DllUnregisterServer(void) {                                                             \
        return ::automation::unregisterServer(classes);                                            \
    }
