// The four functions the library exports, for its one class.
#include "ListarObject.h"

#include "automation/exports.h"

namespace {

const automation::ServerClass listarClasses[] = {
    {{LISTAR_PROGID_NARROW, CLSID_Listar, "Apartment"},
     &automation::createObject<listar::automation::ListarObject>},
};

} // namespace

AUTOMATION_COMPONENT_EXPORTS(listarClasses)
