// The addresses of a network printer's name: getaddrinfo, which every
// platform has under the same name and with the same answer; the headers
// that declare it are this platform's tcp_system.h (posix/ or win32/, chosen
// by the build).
#include "tcp_socket.h"

#include "korvan/korvan.h"
#include "tcp_system.h"

namespace korvan::tcp {

int resolve(const TcpAddress &address, std::vector<Endpoint> &out) {
    if (!socketsReady()) {
        return KORVAN_E_LINE;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    const int gai = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
    if (gai != 0) {
        return gai == EAI_MEMORY ? KORVAN_E_INTERNAL : KORVAN_E_NO_DEVICE;
    }
    for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        out.push_back(endpoint(ai->ai_family, ai->ai_socktype, ai->ai_protocol, ai->ai_addr,
                               static_cast<size_t>(ai->ai_addrlen)));
    }
    freeaddrinfo(list);
    return KORVAN_OK;
}

} // namespace korvan::tcp
