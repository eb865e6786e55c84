// What both platforms' sockets share about addresses (socket_posix.cpp, socket_win32.cpp): the
// system's socket headers, the one test whether a host is a numeric address (which needs no
// lookup), and a socket address written as a numeric address.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

namespace torven {

// The hints of a lookup of TCP stream addresses, IPv4 and IPv6, with the flags given.
addrinfo StreamHints(int flags);

// The addresses of `host` and `port` when `host` is a numeric address (IPv4, IPv6), for a TCP
// stream; nullptr for a name. The caller frees the list with freeaddrinfo.
addrinfo* NumericAddresses(const std::string& host, std::uint16_t port);

// The numeric address and the port of a socket address.
std::string NumericAddress(const sockaddr_storage& address, std::uint16_t& port);

}  // namespace torven
