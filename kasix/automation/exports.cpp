// The four functions the library exports, for its one class.
#include "KasixObject.h"

#include "automation/exports.h"

namespace {

const automation::ServerClass kasixClasses[] = {
    {{KASIX_PROGID_NARROW, CLSID_Kasix, "Apartment"},
     &automation::createObject<kasix::automation::KasixObject>},
};

} // namespace

AUTOMATION_COMPONENT_EXPORTS(kasixClasses)
