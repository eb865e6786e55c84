/*
 * Holds what the ports of all platforms share: the texts for errors and write timeouts, a generic
 * way to empty the input through ReadByte, and the choice between a network and a local port.
 */
#include "serial/port.h"

#include "serial/network_device.h"

namespace torven {

const char* PortErrorName(PortError error) {
    switch (error) {
        case PortError::None:
            return "none";
        case PortError::NotFound:
            return "no such device";
        case PortError::Busy:
            return "in use by another program";
        case PortError::AccessDenied:
            return "access denied";
        case PortError::NotATerminal:
            return "not a serial device";
        case PortError::BadSettings:
            return "bad line settings";
        case PortError::DeviceLost:
            return "device lost";
        case PortError::NotOpen:
            return "not open";
        case PortError::Refused:
            return "connection refused";
        case PortError::TimedOut:
            return "no answer in time";
        case PortError::Io:
            return "input/output error";
    }
    // Reached only by a value outside the enumerators; with no default label above, compilers can
    // warn about a case left out.
    return "unknown";
}

std::string WriteTimedOutMessage() {
    return "write timed out: the output queue stayed full for " +
           std::to_string(kWriteTimeout.count()) + " ms";
}

std::string SendTimedOutMessage() {
    return "send timed out: the server took nothing for " + std::to_string(kWriteTimeout.count()) +
           " ms";
}

PortResult SerialPort::DiscardInput() {
    std::uint8_t byte = 0;
    PortResult lost;
    // Reaching the limit also counts as success, so bytes may still be waiting after an ok result.
    for (std::size_t i = 0; i < kMaxDiscardedBytes; ++i) {
        const ReadResult r = ReadByte(byte, std::chrono::microseconds(0), lost);
        if (r == ReadResult::DeviceLost)
            return lost;
        if (r == ReadResult::NoByte)
            break;
    }
    return {};
}

std::unique_ptr<SerialPort> CreatePortFor(const std::string& device) {
    return IsNetworkDeviceName(device) ? CreateNetworkPort() : CreateSerialPort();
}

}  // namespace torven
