// The narrow interface between the serial link and the operating system's serial port. One
// implementation per platform (port_posix.cpp, port_win32.cpp), picked by the build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/line_settings.h"

namespace torven {

// Why a port operation failed. The operating system's own message comes beside it (PortResult).
enum class PortError {
    None = 0,
    NotFound,      // no device at that path
    Busy,          // held by another program (or by another open in this one)
    AccessDenied,  // no permission to open the device
    NotATerminal,  // the path exists but is not a serial device (a file, a directory, ...)
    BadSettings,   // the line settings could not be applied
    DeviceLost,    // the device went away while open (adapter unplugged, far side closed)
    NotOpen,       // the port is not open (or its open was given up)
    Refused,       // a network server refused the connection: nothing listens there
    TimedOut,      // a network server did not answer within the open's time bound
    Io,            // any other failure of the operating system
};

// A short English name of the error, for tools and test output.
const char* PortErrorName(PortError error);

// What a port operation came to: its error (None when it succeeded) and the operating system's
// message beside it (empty when there is none).
struct PortResult {
    PortError error = PortError::None;
    std::string message;

    bool ok() const { return error == PortError::None; }
    friend bool operator==(const PortResult& result, PortError error) {
        return result.error == error;
    }
};

enum class ReadResult { Byte, NoByte, DeviceLost };

// Called about once a millisecond while an open waits for something slow (a network connect, a
// server's answers), so that the caller can process its pending messages; false gives the open up
// (PortError::NotOpen).
using OpenWait = std::function<bool()>;

class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Opens the device for exclusive use, keeps its previous settings, makes a one-byte read
    // return within 1 ms when nothing is waiting, and applies the line settings (none: the line
    // stays as the device has it). A failure to apply the line settings does not fail the open
    // (the port is then used as it is). `wait` is called while the open waits, where it has to.
    virtual PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line,
                            const OpenWait& wait) = 0;
    PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line) {
        return Open(devicePath, line, OpenWait());
    }

    // Gives the port its previous settings back, releases exclusive use and closes it. Harmless
    // when the port is not open.
    virtual void Close() = 0;

    virtual bool IsOpen() const = 0;

    // Reads one byte. With a timeout of 0 it only takes a byte that is already waiting; otherwise
    // it waits at most that long for one (the link uses 1 ms). A platform whose timeouts count in
    // whole milliseconds rounds up, so a read never gives up before its timeout. DeviceLost says
    // in `lost` how the device went.
    virtual ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                                PortResult& lost) = 0;
    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout) {
        PortResult lost;
        return ReadByte(byte, timeout, lost);
    }

    // Writes all bytes, waiting at most kWriteTimeout for room to put them: DeviceLost when the
    // device is gone, or another error (Io when the bytes could not go out in time), with the
    // system's message.
    virtual PortResult Write(const std::uint8_t* bytes, std::size_t count) = 0;

    // What the last open noticed that the user should know although the port opened (a network
    // server that keeps other line settings than those asked for), as one short line; empty when
    // there is nothing.
    virtual std::string OpenNotice() const { return {}; }
};

// The longest a write waits for room for its bytes (an output queue that does not drain, a
// server that takes nothing): the link's idle limit, the time an exchange gives the far end to
// show a sign of life.
inline constexpr std::chrono::milliseconds kWriteTimeout{300};

// The message of a write that found no room within kWriteTimeout, on a serial port ("write timed
// out: the output queue stayed full for 300 ms") and on a network connection ("send timed out:
// the server took nothing for 300 ms").
std::string WriteTimedOutMessage();
std::string SendTimedOutMessage();

// The serial port of this platform (port_posix.cpp, port_win32.cpp).
std::unique_ptr<SerialPort> CreateSerialPort();

// A serial device server on the network, reached by an "rfc2217://" or "socket://" name
// (port_network.cpp).
std::unique_ptr<SerialPort> CreateNetworkPort();

// The port that opens `device`: a network port for a network device name (network_device.h),
// otherwise the serial port of this platform.
std::unique_ptr<SerialPort> CreatePortFor(const std::string& device);

// The device that COM port `number` names on this platform when nothing else is configured:
// "\\.\COM<number>" on Windows, "/dev/ttyS<number - 1>" elsewhere.
std::string DefaultDevicePath(int number);

// The device to open for a device name a person gives (--device, a port mapping): on Windows
// "COM<n>" in any case is that port's device path "\\.\COM<n>", which also reaches COM10 and
// above; any other text, and every text elsewhere, names the device itself.
std::string DeviceFromName(const std::string& name);

}  // namespace torven
