// TCP for the network transports and the simulated reader's network host: a connection opened
// within a time bound while the caller goes on processing its messages, reads that wait at most
// a given time, and a listener. One implementation per platform (socket_posix.cpp: BSD sockets
// and glibc's asynchronous name resolution; socket_win32.cpp: Winsock), picked by the build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "serial/port.h"

namespace torven {

class TcpConnection {
  public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves `host` and connects to the first of its addresses that accepts, all within
    // `bound`, calling `keepWaiting` meanwhile. Small writes go out at once (TCP_NODELAY).
    // NotFound: the name does not resolve; Refused: nothing listens there; TimedOut: no answer
    // within the bound; NotOpen: `keepWaiting` gave up; Io: any other failure.
    PortError Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound,
                      const OpenWait& keepWaiting);

    // Reads what is waiting, at most `capacity` bytes, waiting up to `timeout` for the first.
    // Byte: `count` bytes came; NoByte: none within the timeout; DeviceLost: the far end closed
    // the connection or it broke.
    ReadResult Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t& count,
                       std::chrono::microseconds timeout);

    // Sends all bytes. None, DeviceLost when the connection is gone, or Io.
    PortError Send(const std::uint8_t* bytes, std::size_t count);

    void Close();
    bool IsOpen() const;

    // The operating system's message for the last failure.
    const std::string& LastOsMessage() const { return osMessage_; }
    // "HOST:PORT" of the far end, empty when not connected.
    std::string PeerName() const;

  private:
    friend class TcpListener;
    std::intptr_t handle_ = -1;
    std::string osMessage_;
};

class TcpListener {
  public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on `host` (a numeric address or a name; empty: every IPv4 address) and `port` (0:
    // a free port). False, with the reason in `error`, when it cannot.
    bool Listen(const std::string& host, std::uint16_t port, std::string& error);
    // The port listened on.
    std::uint16_t LocalPort() const;
    // The address listened on, as text.
    std::string LocalAddress() const;

    // Waits up to `timeout` for a client; true with `connection` set when one came.
    bool Accept(TcpConnection& connection, std::chrono::milliseconds timeout);

    void Close();

  private:
    std::string Local(std::uint16_t& port) const;

    std::intptr_t handle_ = -1;
};

}  // namespace torven
