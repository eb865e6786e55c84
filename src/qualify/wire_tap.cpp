#include "qualify/wire_tap.h"

#include <vector>

#include "serial/frame.h"

namespace torven::qualify {

// A port that hands every call to the port the link would have made, and tells the tap the time
// of each byte read and of each write.
class TimedPort final : public SerialPort {
  public:
    TimedPort(std::unique_ptr<SerialPort> port, WireTap& tap) : port_(std::move(port)), tap_(tap) {}
    ~TimedPort() override { Forget(); }

    using SerialPort::Open;
    using SerialPort::ReadByte;

    PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line,
                    const OpenWait& wait) override {
        PortResult opened = port_->Open(devicePath, line, wait);
        if (opened.ok())
            tap_.open_ = this;
        return opened;
    }
    void Close() override {
        port_->Close();
        Forget();
    }
    bool IsOpen() const override { return port_->IsOpen(); }
    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                        PortResult& lost) override {
        const ReadResult r = port_->ReadByte(byte, timeout, lost);
        WireCapture& c = tap_.capture_;
        if (r == ReadResult::Byte) {
            const SteadyTime now = std::chrono::steady_clock::now();
            std::vector<TimedByte>& kept = c.sent ? c.after : c.before;
            if (kept.size() < WireCapture::kKeptBytes)
                kept.push_back({now, byte});
            else
                ++(c.sent ? c.afterBeyond : c.beforeBeyond);
            if (c.sent)
                c.lastAfter = now;
        } else if (r == ReadResult::DeviceLost)
            c.lost = true;
        return r;
    }
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        std::vector<std::uint8_t> frame(bytes, bytes + count);
        if (tap_.corrupt_ && count >= 4) {
            tap_.corrupt_ = false;
            // Digits of the right checksum with some bits flipped: never the right pair.
            char digits[2];
            ByteToHexPair(RequestChecksum(bytes + 1, count - 4) ^ 0x5A, digits);
            frame[count - 3] = static_cast<std::uint8_t>(digits[0]);
            frame[count - 2] = static_cast<std::uint8_t>(digits[1]);
        }
        PortResult written = port_->Write(frame.data(), count);
        if (written == PortError::DeviceLost)
            tap_.capture_.lost = true;
        else
            tap_.capture_.sent = std::chrono::steady_clock::now();
        return written;
    }
    std::string OpenNotice() const override { return port_->OpenNotice(); }

    // The port underneath, for reads no capture should see.
    SerialPort& Untimed() { return *port_; }

  private:
    void Forget() {
        if (tap_.open_ == this)
            tap_.open_ = nullptr;
    }

    std::unique_ptr<SerialPort> port_;
    WireTap& tap_;
};

std::function<std::unique_ptr<SerialPort>(const std::string& device)> WireTap::PortFactory() {
    return [this](const std::string& device) -> std::unique_ptr<SerialPort> {
        return std::make_unique<TimedPort>(CreatePortFor(device), *this);
    };
}

std::vector<TimedByte> WireTap::ReadWaiting() {
    std::vector<TimedByte> bytes;
    std::uint8_t byte = 0;
    // Bounded as the link's drain is.
    for (int i = 0; open_ != nullptr && i < 1024; ++i) {
        if (open_->Untimed().ReadByte(byte, std::chrono::microseconds(0)) != ReadResult::Byte)
            break;
        bytes.push_back({std::chrono::steady_clock::now(), byte});
    }
    return bytes;
}

}  // namespace torven::qualify
