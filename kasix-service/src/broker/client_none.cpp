// A build without an MQTT client library (the Windows builds: Debian has no
// MQTT library for mingw-w64): a configured broker is refused.
#include "broker/client.h"

namespace service::broker {

std::unique_ptr<Client> makeClient(const ClientSettings &) {
    throw ClientError("this build of kasix-service has no MQTT client library: the \"broker\" "
                      "section cannot be used here; remove it, or run the service on Debian");
}

} // namespace service::broker
