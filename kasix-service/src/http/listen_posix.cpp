// The listening socket on POSIX systems: SO_REUSEADDR, never SO_REUSEPORT.
// On these systems SO_REUSEADDR lets the service bind its port again while
// connections of a stopped copy linger in TIME_WAIT, but not while another
// socket listens there.
#include "http/transport.h"

namespace service::http::detail {

void makeExclusive(tcp::acceptor &acceptor, error_code &ec) {
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
}

} // namespace service::http::detail
