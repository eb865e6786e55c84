/*
 * Converts between numeric address text and socket addresses, and ties each TCP handle to one
 * owner: destruction closes it, a move hands it over.
 */
#include "serial/socket.h"

#include "serial/socket_address.h"

namespace torven {

// Fixing the socket type and protocol keeps getaddrinfo from listing an address once per socket
// type; AF_UNSPEC admits IPv4 and IPv6.
addrinfo StreamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

// Both flags rule out name lookups, so a host name gives null. The caller must release a returned
// list with freeaddrinfo.
addrinfo* NumericAddresses(const std::string& host, std::uint16_t port) {
    const addrinfo hints = StreamHints(AI_NUMERICHOST | AI_NUMERICSERV);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
        return nullptr;
    return list;
}

// The numeric address and the port of a socket address.
std::string NumericAddress(const sockaddr_storage& address, std::uint16_t& port) {
    // Stays empty, with port 0, for any other address family.
    char text[INET6_ADDRSTRLEN] = "";
    port = 0;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        // Network byte order: port 80 would read as 20480 on a little-endian machine.
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    return text;
}

TcpConnection::~TcpConnection() {
    Close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(other.handle_), osMessage_(std::move(other.osMessage_)) {
    // Otherwise both destructors would close the same handle.
    other.handle_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        // Must precede the takeover, or the handle held so far would leak.
        Close();
        handle_ = other.handle_;
        osMessage_ = std::move(other.osMessage_);
        other.handle_ = -1;
    }
    return *this;
}

TcpListener::~TcpListener() {
    Close();
}

std::uint16_t TcpListener::LocalPort() const {
    std::uint16_t port = 0;
    Local(port);
    return port;
}

std::string TcpListener::LocalAddress() const {
    std::uint16_t port = 0;
    return Local(port);
}

}  // namespace torven
