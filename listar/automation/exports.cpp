// The four functions every in-process component library exports.
#include "ListarObject.h"

#include "automation/registration.h"

namespace {

// Registration and removal share this record, so the CLSID written is also the one removed, and
// the one DllGetClassObject accepts.
const automation::ClassRecord listarClass{"ListarLib.Listar", CLSID_Listar, "Apartment"};

} // namespace

// ListarObject::create goes in as a function pointer, which the class factory calls to make an
// object.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
    return automation::getClassObject(rclsid, CLSID_Listar,
                                      &listar::automation::ListarObject::create, riid, ppv);
}

STDAPI DllCanUnloadNow(void) {
    return automation::canUnloadNow();
}

STDAPI DllRegisterServer(void) {
    return automation::registerServer(listarClass);
}

STDAPI DllUnregisterServer(void) {
    return automation::unregisterServer(listarClass);
}
