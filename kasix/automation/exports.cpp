// The four functions every in-process component library exports.
#include "KasixObject.h"

#include "automation/registration.h"

namespace {

// Forwards the four standard DLL entry points to the shared automation code, supplying what is
// particular to this component: the class record for registering and unregistering, and the CLSID
// with its create function for making objects.
const automation::ClassRecord kasixClass{"KasixProj.Kasix", CLSID_Kasix, "Apartment"};

} // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
    return automation::getClassObject(rclsid, CLSID_Kasix, &kasix::automation::KasixObject::create,
                                      riid, ppv);
}

STDAPI DllCanUnloadNow(void) {
    return automation::canUnloadNow();
}

STDAPI DllRegisterServer(void) {
    return automation::registerServer(kasixClass);
}

STDAPI DllUnregisterServer(void) {
    return automation::unregisterServer(kasixClass);
}
