#include "serial/link.h"

#include "serial/frame.h"

namespace torven {

SerialLink::SerialLink() = default;
SerialLink::SerialLink(LinkHooks hooks) : hooks_(std::move(hooks)) {}
SerialLink::~SerialLink() {
    CloseCommPort();
}

bool SerialLink::OpenCommPort(int number, std::string_view lineSettings) {
    if (port_) {
        if (number == openPortNumber_)
            return true;
        CloseCommPort();
    }
    auto port = hooks_.makePort();
    lastError_ = port->Open(hooks_.devicePath(number), std::string(lineSettings));
    if (lastError_ != PortError::None) {
        lastOsMessage_ = port->LastOsMessage();
        return false;
    }
    lastOsMessage_.clear();
    port_ = std::move(port);
    openPortNumber_ = number;
    return true;
}

void SerialLink::CloseCommPort() {
    if (port_)
        port_->Close();
    port_.reset();
    openPortNumber_ = 0;
}

std::string SerialLink::LastOsMessage() const {
    return lastOsMessage_;
}

// A port whose device has gone is closed and forgotten, so that the next OpenCommPort opens the
// device afresh instead of reusing a dead handle. The exchange has failed.
bool SerialLink::DropLostDevice() {
    lastError_ = PortError::DeviceLost;
    lastOsMessage_ = port_->LastOsMessage();
    CloseCommPort();
    return false;
}

bool SerialLink::TransactFrame(std::string_view command) {
    rxBuffer_.fill(0);
    rxLength_ = 0;
    if (!port_) {
        lastError_ = PortError::NotOpen;
        return false;
    }
    lastError_ = PortError::None;

    // Throw away what is waiting from before (bytes after the last frame, noise). The drain takes
    // only what has already arrived: it never waits for a byte.
    std::uint8_t byte = 0;
    for (int i = 0; i < kMaxDrainReads; ++i) {
        const ReadResult r = port_->ReadByte(byte, 0);
        if (r == ReadResult::DeviceLost)
            return DropLostDevice();
        if (r == ReadResult::NoByte)
            break;
    }

    // SOH, the command text, the two checksum digits and CR. The frame goes out with one write:
    // the bytes on the wire are the same as with one write per part, and the reader gets the
    // request whole instead of in five pieces.
    RequestFrameBuffer frame;
    const std::size_t length = EncodeRequestFrame(command, frame);
    if (port_->Write(frame.data(), length) == PortError::DeviceLost)
        return DropLostDevice();

    // Collect bytes until a frame from 0x02 to 0x0D is complete, or more than 300 ms pass
    // without a byte. The idle time is computed modulo 2^32 so that the clock's wrap neither
    // stretches nor cuts the wait.
    std::uint32_t lastByteAt = hooks_.clock();
    std::uint32_t idle = 0;
    while (idle <= kIdleLimitMs) {
        const ReadResult r = port_->ReadByte(byte, 1);
        if (r == ReadResult::Byte) {
            lastByteAt = hooks_.clock();
            if (byte == kResponseStart)
                rxLength_ = 0;
            rxBuffer_[static_cast<std::size_t>(rxLength_)] = byte;
            if (++rxLength_ == static_cast<int>(kBufferSize))
                rxLength_ = 0;
            if (byte == kFrameEnd && rxBuffer_[0] == kResponseStart) {
                const auto* first = reinterpret_cast<const char*>(rxBuffer_.data());
                std::size_t n = 0;
                while (n < static_cast<std::size_t>(rxLength_) && first[n] != '\0') ++n;
                responseText_.assign(first, n);
                return ResponseFrameChecksumValid(rxBuffer_.data(),
                                                  static_cast<std::size_t>(rxLength_));
            }
            continue;
        }
        if (r == ReadResult::DeviceLost)
            return DropLostDevice();
        hooks_.processMessages();
        // What ran while messages were processed may have closed the port.
        if (!port_) {
            lastError_ = PortError::NotOpen;
            return false;
        }
        idle = hooks_.clock() - lastByteAt;
    }
    return false;
}

}  // namespace torven
