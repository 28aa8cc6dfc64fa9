// The system headers of the resolver on POSIX (tcp_resolve.cpp).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
