// A serial port on a serial device server, over TCP: raw ("socket://", bytes unchanged, the
// server's line settings) or telnet with the COM port control option ("rfc2217://": the line
// settings and a purge sent at the open, 0xFF doubled on the way out and undoubled on the way in,
// telnet commands consumed). The rules of the serial link hold as over a wire: a read waits at
// most its timeout, a closed or broken connection is a lost device.
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "serial/frame.h"
#include "serial/line_settings.h"
#include "serial/network_device.h"
#include "serial/port.h"
#include "serial/socket.h"
#include "serial/telnet.h"

namespace torven {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kSlice{1000};

// Data that comes before the open is done is line noise to the link, whose drain throws away up
// to 1024 bytes before the first request anyway: the open keeps only the last this many, so that
// a server that sends while the option is negotiated costs no memory.
constexpr std::size_t kKeptBeforeOpen = 1024;
// The longest quote of a server's words in a message.
constexpr std::size_t kMaxQuote = 200;

// What a server said before it closed the connection, as one short line of text: line ends as
// one space, every other byte outside printable ASCII (and the backslash) escaped as \xNN, and
// of a longer text only its last words, after "...".
std::string ServerText(std::string_view bytes) {
    std::string text;
    std::vector<std::size_t> starts;  // where the text of each byte begins
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r' || b == '\n') {
            if (!text.empty() && text.back() != ' ') {
                starts.push_back(text.size());
                text.push_back(' ');
            }
            continue;
        }
        starts.push_back(text.size());
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text += "\\x";
            text.push_back(kHex[b >> 4]);
            text.push_back(kHex[b & 0xF]);
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() <= kMaxQuote)
        return text;
    constexpr std::string_view kCut = "...";
    const auto from =
        std::lower_bound(starts.begin(), starts.end(), text.size() - (kMaxQuote - kCut.size()));
    return std::string(kCut) + text.substr(*from);
}

// The bytes that lie outside frames. A frame (0x01 or 0x02 up to its 0x0D) may be a request of
// this tool that the device's line sent back, keys and all, so it is never quoted; of bytes kept
// from a longer stream (`cut`), those before the first 0x0D may be the rest of one.
std::string OutsideFrames(std::string_view bytes, bool cut) {
    std::string outside;
    bool inFrame = cut;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == kRequestStart || b == kResponseStart)
            inFrame = true;
        else if (inFrame)
            inFrame = b != kFrameEnd;
        else
            outside.push_back(c);
    }
    return outside;
}

bool SaysInUse(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("in use") != std::string::npos;
}

class NetworkSerialPort final : public SerialPort {
  public:
    using SerialPort::Open;
    using SerialPort::ReadByte;

    PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line,
                    const OpenWait& wait) override {
        Close();
        std::string error;
        const auto device = ParseNetworkDevice(devicePath, error);
        if (!device)
            return {PortError::NotFound, devicePath + ": " + error};
        const OpenWait keepWaiting = wait ? wait : [] { return true; };
        const auto bound = device->timeout.value_or(kNetworkOpenBound);
        const auto deadline = Clock::now() + bound;
        if (const PortError e = connection_.Connect(device->host, device->port, bound, keepWaiting);
            e != PortError::None) {
            return {e, connection_.LastOsMessage()};
        }
        if (device->protocol == NetworkProtocol::Raw)
            return {};
        return Negotiate(devicePath, line, deadline, keepWaiting);
    }

    void Close() override {
        connection_.Close();
        client_.reset();
        decoder_ = {};
        input_.clear();
        head_ = 0;
        notice_.clear();
    }

    bool IsOpen() const override { return connection_.IsOpen(); }

    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                        PortResult& lost) override {
        const auto deadline = Clock::now() + timeout;
        while (head_ == input_.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            const ReadResult r = Fill(std::max(left, std::chrono::microseconds(0)));
            if (r == ReadResult::DeviceLost) {
                lost = {PortError::DeviceLost, connection_.LastOsMessage()};
                return r;
            }
            // Telnet commands alone bring no byte: wait on for the rest of the timeout.
            if (head_ == input_.size() && Clock::now() >= deadline)
                return ReadResult::NoByte;
        }
        byte = static_cast<std::uint8_t>(input_[head_++]);
        return ReadResult::Byte;
    }

    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        if (!connection_.IsOpen())
            return {PortError::NotOpen, {}};
        if (!client_)
            return Sent(connection_.Send(bytes, count));
        std::string escaped;
        telnet::AppendEscaped(escaped,
                              std::string_view(reinterpret_cast<const char*>(bytes), count));
        return SendText(escaped);
    }

    std::string OpenNotice() const override { return notice_; }

    std::chrono::microseconds QuietTime() const override { return kNetworkQuietTime; }

    // The data received and not read, and what the socket holds now, without waiting: received
    // through the telnet decoder (its commands are answered as ever) and dropped. A server that
    // sends without pause cannot hold it: at most kMaxDiscardedBytes are taken from the socket.
    PortResult DiscardInput() override {
        for (std::size_t taken = 0; taken < kMaxDiscardedBytes; taken += kReceiveSize) {
            input_.clear();
            head_ = 0;
            const ReadResult r = Fill(std::chrono::microseconds(0));
            if (r == ReadResult::DeviceLost)
                return {PortError::DeviceLost, connection_.LastOsMessage()};
            if (r == ReadResult::NoByte)
                break;
        }
        input_.clear();
        head_ = 0;
        return {};
    }

  private:
    // The most one receive takes from the socket.
    static constexpr std::size_t kReceiveSize = 4096;

    // Asks for the COM port control option and, once the server takes it, sets the line and
    // purges the server's buffers; waits for the acknowledgements until `deadline`. A server that
    // declines the option, or does not answer in time, is used as it is; one whose
    // acknowledgements name other settings too, with a notice. A server that closes the
    // connection meanwhile (one whose port another client holds does) fails the open, with its
    // last words quoted.
    PortResult Negotiate(const std::string& devicePath, std::optional<LineSettings> line,
                         Clock::time_point deadline, const OpenWait& keepWaiting) {
        client_.emplace(line);
        if (const PortResult sent = SendText(client_->Start()); !sent.ok())
            return Failed({PortError::Io, sent.message});
        bool cut = false;  // the first bytes kept are not the first that came
        while (!client_->Settled() && Clock::now() < deadline) {
            if (!keepWaiting())
                return Failed({PortError::NotOpen, devicePath + ": given up"});
            const ReadResult r = Fill(kSlice);
            if (input_.size() > kKeptBeforeOpen) {
                input_.erase(0, input_.size() - kKeptBeforeOpen);
                cut = true;
            }
            if (r == ReadResult::DeviceLost) {
                const std::string said = ServerText(OutsideFrames(input_, cut));
                return Failed({SaysInUse(said) ? PortError::Busy : PortError::Io,
                               devicePath + ": the server closed the connection" +
                                   (said.empty() ? std::string() : ": \"" + said + "\"")});
            }
        }
        if (const std::string other = client_->OtherSettings(); !other.empty())
            notice_ = devicePath + ": the server keeps other line settings: " + other;
        return {};
    }

    PortResult Failed(PortResult result) {
        if (result.message.empty())
            result.message = connection_.LastOsMessage();
        Close();
        return result;
    }

    PortResult SendText(const std::string& text) {
        if (text.empty())
            return {};
        return Sent(
            connection_.Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    PortResult Sent(PortError result) {
        if (result == PortError::None)
            return {};
        return {result, connection_.LastOsMessage()};
    }

    // Receives what comes within `timeout` into the input, telnet decoded, and sends the answers
    // the negotiation calls for.
    ReadResult Fill(std::chrono::microseconds timeout) {
        if (head_ == input_.size()) {
            input_.clear();
            head_ = 0;
        }
        std::uint8_t buffer[kReceiveSize];
        std::size_t count = 0;
        const ReadResult r = connection_.Receive(buffer, sizeof buffer, count, timeout);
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
    std::string notice_;  // what the open noticed
};

}  // namespace

std::unique_ptr<SerialPort> CreateNetworkPort() {
    return std::make_unique<NetworkSerialPort>();
}

}  // namespace torven
