// The simulated card reader on raw TCP, as a serial device server puts a reader on the network:
// the tool reaches it as "socket://HOST:PORT", bytes pass unchanged both ways. One client at a
// time: a client that connects while another is served is accepted and closed at once, as soon
// as the reader is between answers; a client that goes away (also in the middle of an answer)
// leaves the reader to the next. Served on a background thread; what the reader does with the
// bytes is ReaderCore's.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "serial/socket.h"
#include "sim/reader_core.h"

namespace torven::sim {

class NetworkReader final : public ReaderCore {
  public:
    // Start (ReaderCore) listens on `host` (a name or a numeric address) and `port` (0: a free
    // port); Stop closes the client's connection and stops listening.
    NetworkReader(std::string host, std::uint16_t port, ReaderOptions options = {});
    ~NetworkReader();  // Stop()

    // "socket://ADDRESS:PORT" of the address and port listened on; empty while stopped.
    std::string Url() const;

  private:
    bool Open(std::string* error) override;
    void Close() override;
    void Serve();
    // Receives from the client for up to `timeout` and handles what came; a client that has gone
    // is closed. What Receive said.
    ReadResult ServeClient(std::chrono::microseconds timeout);
    bool Write(const char* bytes, std::size_t count) override;

    const std::string host_;
    const std::uint16_t port_;

    std::string url_;  // under the lifecycle lock

    // Owned by the lifecycle functions; used by the serving thread while it runs.
    TcpListener listener_;
    TcpConnection client_;
    std::thread thread_;
};

}  // namespace torven::sim
