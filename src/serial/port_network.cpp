// A serial port on a serial device server, over TCP: raw ("socket://", bytes unchanged, the
// server's line settings) or telnet with the COM port control option ("rfc2217://": the line
// settings and a purge sent at the open, 0xFF doubled on the way out and undoubled on the way in,
// telnet commands consumed). The rules of the serial link hold as over a wire: a read waits at
// most its timeout, a closed or broken connection is a lost device.
#include <algorithm>
#include <cctype>
#include <optional>

#include "serial/line_settings.h"
#include "serial/network_device.h"
#include "serial/port.h"
#include "serial/socket.h"
#include "serial/telnet.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kSlice{1000};

// What a server said before it closed the connection, as one line of text.
std::string ServerText(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n') {
            if (!text.empty() && text.back() != ' ')
                text.push_back(' ');
        } else if (b >= 0x20 && b < 0x7F) {
            text.push_back(c);
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool SaysInUse(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("in use") != std::string::npos;
}

class NetworkSerialPort final : public SerialPort {
  public:
    using SerialPort::Open;

    PortError Open(const std::string& devicePath, const std::string& lineSettings,
                   const OpenWait& wait) override {
        Close();
        osMessage_.clear();
        std::string error;
        const auto device = ParseNetworkDevice(devicePath, error);
        if (!device) {
            osMessage_ = devicePath + ": " + error;
            return PortError::NotFound;
        }
        const OpenWait keepWaiting = wait ? wait : [] { return true; };
        const auto bound = device->timeout.value_or(kNetworkOpenBound);
        const auto deadline = Clock::now() + bound;
        if (const PortError e = connection_.Connect(device->host, device->port, bound, keepWaiting);
            e != PortError::None) {
            osMessage_ = connection_.LastOsMessage();
            return e;
        }
        if (device->protocol == NetworkProtocol::Raw)
            return PortError::None;
        return Negotiate(devicePath, ParseLineSettings(lineSettings), deadline, keepWaiting);
    }

    void Close() override {
        connection_.Close();
        client_.reset();
        decoder_ = {};
        input_.clear();
        head_ = 0;
    }

    bool IsOpen() const override { return connection_.IsOpen(); }

    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        while (head_ == input_.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            const ReadResult r = Fill(std::max(left, std::chrono::microseconds(0)));
            if (r == ReadResult::DeviceLost)
                return r;
            // Telnet commands alone bring no byte: wait on for the rest of the timeout.
            if (head_ == input_.size() && Clock::now() >= deadline)
                return ReadResult::NoByte;
        }
        byte = static_cast<std::uint8_t>(input_[head_++]);
        return ReadResult::Byte;
    }

    PortError Write(const std::uint8_t* bytes, std::size_t count) override {
        if (!connection_.IsOpen())
            return PortError::NotOpen;
        if (!client_)
            return Sent(connection_.Send(bytes, count));
        std::string escaped;
        telnet::AppendEscaped(escaped,
                              std::string_view(reinterpret_cast<const char*>(bytes), count));
        return SendText(escaped);
    }

    std::string LastOsMessage() const override { return osMessage_; }

  private:
    // Asks for the COM port control option and, once the server takes it, sets the line and
    // purges the server's buffers; waits for the acknowledgements until `deadline`. A server that
    // declines the option, or does not answer in time, is used as it is. A server that closes the
    // connection meanwhile (one whose port another client holds does) fails the open.
    PortError Negotiate(const std::string& devicePath, std::optional<LineSettings> line,
                        Clock::time_point deadline, const OpenWait& keepWaiting) {
        client_.emplace(line);
        if (SendText(client_->Start()) != PortError::None)
            return Failed(PortError::Io);
        while (!client_->Settled() && Clock::now() < deadline) {
            if (!keepWaiting()) {
                osMessage_ = devicePath + ": given up";
                return Failed(PortError::NotOpen);
            }
            if (Fill(kSlice) == ReadResult::DeviceLost) {
                const std::string said = ServerText(std::string_view(input_).substr(head_));
                osMessage_ = devicePath + ": the server closed the connection" +
                             (said.empty() ? std::string() : ": \"" + said + "\"");
                return Failed(SaysInUse(said) ? PortError::Busy : PortError::Io);
            }
        }
        return PortError::None;
    }

    PortError Failed(PortError error) {
        if (osMessage_.empty())
            osMessage_ = connection_.LastOsMessage();
        Close();
        return error;
    }

    PortError SendText(const std::string& text) {
        if (text.empty())
            return PortError::None;
        return Sent(
            connection_.Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    PortError Sent(PortError result) {
        if (result != PortError::None)
            osMessage_ = connection_.LastOsMessage();
        return result;
    }

    // Receives what comes within `timeout` into the input, telnet decoded, and sends the answers
    // the negotiation calls for.
    ReadResult Fill(std::chrono::microseconds timeout) {
        if (head_ == input_.size()) {
            input_.clear();
            head_ = 0;
        }
        std::uint8_t buffer[4096];
        std::size_t count = 0;
        const ReadResult r = connection_.Receive(buffer, sizeof buffer, count, timeout);
        if (r == ReadResult::DeviceLost)
            osMessage_ = connection_.LastOsMessage();
        if (r != ReadResult::Byte)
            return r;
        const std::string_view bytes(reinterpret_cast<const char*>(buffer), count);
        if (!client_) {
            input_.append(bytes);
            return r;
        }
        decoder_.Feed(bytes, input_, *client_);
        SendText(client_->TakeOutput());
        return r;
    }

    TcpConnection connection_;
    std::optional<telnet::ComPortClient> client_;  // RFC 2217 only
    telnet::Decoder decoder_;
    std::string input_;  // received data bytes not yet read
    std::size_t head_ = 0;
    std::string osMessage_;
};

}  // namespace

std::unique_ptr<SerialPort> CreateNetworkPort() {
    return std::make_unique<NetworkSerialPort>();
}

}  // namespace torven
