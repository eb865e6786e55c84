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

// The quiet line before a request on a local serial port: at 115200 baud about 11 byte times, far
// more than any pause inside a frame that a reader sends whole, and short enough to cost an
// exchange little.
inline constexpr std::chrono::microseconds kSerialQuietTime{1000};
// The quiet line before a request on a serial device server (port_network.cpp, both schemes): the
// server reads the device and passes on what it read whenever its system gives it time, so a stray
// frame that left the reader within 1 ms of its answer can reach the tool far later than the
// answer did, and must still be thrown away, never taken for the next answer. Measured with
// scripts/measure-stray-lateness.sh (torven-m1-bench strays: a paced simulated reader with the
// fault trailing=800, 1000 exchanges per transport in each run; the longest quiet the tool's port
// showed between an answer and a stray that the reader sent on time) on a 2-core machine shared
// with other work, in three runs:
//   - as it was (load average 2 to 10): ser2net rfc2217 5.7, 12.8 and 69 ms; ser2net raw TCP
//     6.5, 13.7 and 152 ms; the reader's own TCP listener at most 0.11 ms more than the reader's
//     own lateness;
//   - under load (4 x `yes >/dev/null` and a compile in a loop besides, load average up to 11):
//     ser2net rfc2217 82, 117 and 221 ms; ser2net raw TCP 55 and 32 ms; the reader's own listener
//     at most 0.06 ms more than its own lateness. A quiet line of 20 ms would have taken up to
//     14 of 597 strays sent on time for the next answer.
// 300 ms, the idle limit, stays above every figure measured, and gives a frame held back by the
// hop the same time as the link gives a reader for a sign of life: a hop that holds bytes back
// longer fails answers too ("no answer"). It costs a request that follows an answer at once
// 300 ms (the link's version request, the qualification's exchanges), and every other operation
// 250 ms beyond the 50 ms it waits after the port is taken up anyway (the benchmark's "network
// quiet line cost"). The tool cannot tell a server from a reader on TCP, so every network port
// keeps it.
inline constexpr std::chrono::microseconds kNetworkQuietTime{300000};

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

    // How long the line must have been quiet before a request goes out on this port: a frame that
    // trails an answer by less time than this is thrown away before the next request, never taken
    // for its answer (kSerialQuietTime, kNetworkQuietTime).
    virtual std::chrono::microseconds QuietTime() const { return kSerialQuietTime; }

    // Throws away, without waiting, the input the port holds now: what the system received and
    // has not handed over, and any bytes in buffers of the port's own. DeviceLost (with how the
    // device went) when it is gone; harmless when the port is not open. This generic form reads
    // what is already waiting and drops it, at most kMaxDiscardedBytes; the platforms' ports
    // empty the system's input at once instead.
    virtual PortResult DiscardInput();

    // The most the generic DiscardInput drops: a line that streams without pause cannot hold it.
    static constexpr std::size_t kMaxDiscardedBytes = 65536;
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
