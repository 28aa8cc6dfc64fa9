// Opening a device as a ByteLine; one backend file per operating system.
#pragma once

#include "byte_line.h"

#include <memory>
#include <string>

namespace korvan {

struct OpenedPort {
    int status = 0;                 // KORVAN_OK or a negative KORVAN_E_* open code
    std::unique_ptr<ByteLine> line; // set when status is KORVAN_OK
    std::string identity;           // names the device whatever path reached it
    std::string peer;               // network ports: the address connected to
};

// Opens `device` for exclusive use at `baud`, 8N1, raw, no flow control.
OpenedPort openPort(const std::string &device, int baud);

// Connects to the network printer named "tcp://HOST:PORT" within
// connectTimeoutMs (one backend file per operating system). The line connects
// again on the first write after the connection was lost.
OpenedPort openTcpPort(const std::string &name, int connectTimeoutMs);

} // namespace korvan
