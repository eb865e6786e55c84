#include "sim/network_reader.h"

#include "serial/network_device.h"

namespace torven::sim {
namespace {

using namespace std::chrono_literals;
// The longest the serving thread waits for a client or its bytes before it looks whether the
// reader stops.
constexpr auto kSlice = 20ms;

}  // namespace

NetworkReader::NetworkReader(std::string host, std::uint16_t port, ReaderOptions options)
    : ReaderCore(std::move(options)), host_(std::move(host)), port_(port) {}

NetworkReader::~NetworkReader() {
    Stop();
}

bool NetworkReader::Open(std::string* error) {
    std::string reason;
    if (!listener_.Listen(host_, port_, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    url_ = NetworkDeviceName(NetworkProtocol::Raw, listener_.LocalAddress(), listener_.LocalPort());
    ClearStop();
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void NetworkReader::Close() {
    RequestStop();
    thread_.join();
    client_.Close();
    listener_.Close();
    url_.clear();
}

std::string NetworkReader::Url() const {
    std::lock_guard lifecycle(lifecycle_);
    return url_;
}

void NetworkReader::Serve() {
    BeginServing();
    while (!Stopping()) {
        if (client_.IsOpen() && ServeClient(kSlice) != ReadResult::NoByte)
            continue;
        // The client is quiet, or there is none: one that comes now is served or refused.
        TcpConnection next;
        if (!listener_.Accept(next, client_.IsOpen() ? 0ms : kSlice))
            continue;
        // The client served may have left just before this one came: what it sent is handled
        // first, so that its going is seen.
        while (client_.IsOpen() && ServeClient(0us) == ReadResult::Byte) {
        }
        if (client_.IsOpen()) {
            next.Close();  // refused: one client at a time
            continue;
        }
        client_ = std::move(next);
        DropRequest();
    }
    client_.Close();
}

ReadResult NetworkReader::ServeClient(std::chrono::microseconds timeout) {
    std::uint8_t buffer[512];
    std::size_t count = 0;
    const ReadResult r = client_.Receive(buffer, sizeof buffer, count, timeout);
    if (r == ReadResult::Byte)
        Feed(reinterpret_cast<const char*>(buffer), count);
    else if (r == ReadResult::DeviceLost)
        client_.Close();
    return r;
}

bool NetworkReader::Write(const char* bytes, std::size_t count) {
    if (Stopping() || !client_.IsOpen())
        return false;
    const PortError sent = client_.Send(reinterpret_cast<const std::uint8_t*>(bytes), count);
    // A client that has gone frees the reader for the next one at once; one that does not read
    // (Send gave up waiting for room) loses this answer only.
    if (sent == PortError::DeviceLost)
        client_.Close();
    return sent == PortError::None;
}

}  // namespace torven::sim
