// The system headers of the resolver on Windows (tcp_resolve.cpp).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
