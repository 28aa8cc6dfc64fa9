// The listening socket on Windows: SO_EXCLUSIVEADDRUSE, and not SO_REUSEADDR
// (which there lets a second socket take over a port in use).
#include "http/transport.h"

#include <winsock2.h>

namespace service::http::detail {

void makeExclusive(tcp::acceptor &acceptor, error_code &ec) {
    using exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive(true), ec);
}

} // namespace service::http::detail
