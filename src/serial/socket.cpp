#include "serial/socket.h"

namespace torven {

TcpConnection::~TcpConnection() {
    Close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(other.handle_), osMessage_(std::move(other.osMessage_)) {
    other.handle_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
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
