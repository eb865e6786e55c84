// The serial link: one COM port, opened by number and kept open for reuse, and the exchange of
// one request frame for one response frame.
//
// There is one port and one exchange at a time. The link runs on the caller's thread; while it
// waits for response bytes it calls the ProcessMessages hook after every read that brought no
// byte, and at least every 10 ms of its clock while bytes keep coming, so a window can repaint
// and a cancel is seen during the wait whatever the line does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serial/port.h"

namespace torven {

// A millisecond clock that wraps after 2^32 ms.
using MillisecondClock = std::function<std::uint32_t()>;
// A monotonic clock with microseconds, which does not wrap.
using MicrosecondClock = std::function<std::chrono::microseconds()>;

// The system's millisecond clock, 32 bits, wrapping after 2^32 ms (defined with the platform's
// serial port).
std::uint32_t SystemMilliseconds();
// The steady clock in microseconds.
std::chrono::microseconds SteadyMicroseconds();

// What the link tells a trace of the line. Every byte the line brings is told once, in the order
// it came, so that a trace can follow the frames across the events.
enum class LinkTrace {
    Sent,        // a request frame
    Received,    // a complete response frame
    Drained,     // bytes thrown away before a request
    Incomplete,  // bytes that came without completing a frame before the wait ended
    Skipped,     // bytes of the wait thrown away by a later start byte or a full buffer
};

// Why the last exchange brought no valid answer.
enum class ExchangeFailure {
    None,
    NoAnswer,        // more than 300 ms passed without a byte, with nothing or no complete frame
    BadChecksum,     // the first complete frame's checksum is wrong
    DeviceLost,      // the device went away (an adapter pulled out, a connection closed)
    NotOpen,         // no port was open, or it was closed during the wait
    NotSent,         // the request could not go out: its write failed, or found no room in time
    NoFrameInBytes,  // SerialLink::kMaxAnswerBytes bytes came without completing a frame
    NoFrameInTime,   // more than SerialLink::kAnswerTimeLimitMs passed without a complete frame
};

// "no answer", "bad checksum", "device lost", "port not open", "request not sent",
// "no frame in 4096 bytes", "no frame in 15000 ms"; empty for None.
const char* ExchangeFailureText(ExchangeFailure failure);

// The checksum digits a request goes out with: its own, or those of another value (a request the
// reader must ignore or refuse, for a qualification).
enum class FrameChecksum { Right, Wrong };

struct LinkHooks {
    // The clock of the 300 ms idle limit, of the bound on an answer's time and of the rounds of
    // messages.
    MillisecondClock clock = SystemMilliseconds;
    // The clock of the quiet line before a request.
    MicrosecondClock quietClock = SteadyMicroseconds;
    // Lets the application process its pending messages while a response is awaited.
    std::function<void()> processMessages = [] {};
    // Maps a COM port number to the device to open.
    std::function<std::string(int)> devicePath = DefaultDevicePath;
    // Makes the port that opens a device: a network port for a network device name, else the
    // serial port of this platform; tests may hand in another backend.
    std::function<std::unique_ptr<SerialPort>(const std::string& device)> makePort = CreatePortFor;
    // Told of the bytes on the line, when set.
    std::function<void(LinkTrace, std::string_view bytes)> trace;
    // Asked, when set, right before a request goes out: true closes the port instead (a command
    // line interrupted while the line was drained sends nothing more).
    std::function<bool()> stopRequested;
    // Told, when set, what the port noticed at an open that succeeded (SerialPort::OpenNotice),
    // once per open and only when there is something.
    std::function<void(const std::string& notice)> notice;
    // The longest one read of a wait may take before the link looks at its limits and processes
    // messages again. A window that processes its messages between reads keeps 1 ms. A program
    // without a window (the command line, a qualification's reader) waits longer and wakes seldom:
    // dozens of threads that each woke every millisecond would keep a busy host's processors, and
    // the kernel's workers that hand the readers' bytes over, waiting together. The limits are
    // kept to the millisecond either way: a read never waits past the idle limit or the bound.
    std::chrono::milliseconds pollInterval{1};
};

// The read of a wait for a program without a window: a cancel is still seen within it.
inline constexpr std::chrono::milliseconds kQuietPollInterval{50};

class SerialLink {
  public:
    static constexpr std::size_t kBufferSize = 1024;
    static constexpr int kMaxDrainReads = 1024;
    // ... and the longest a drain goes on, whatever its reads: a trickle that never lets the line
    // fall quiet holds a request back no longer.
    static constexpr std::uint32_t kMaxDrainMs = 1000;
    static constexpr std::uint32_t kIdleLimitMs = 300;
    // The bounds of the wait for an answer, far above anything a working reader needs, so that a
    // line that never stops sending (noise without pause, a trickle of bytes each within the idle
    // limit) cannot hold an exchange for ever.
    //
    // The bytes received after the request without a complete frame: 4 times the buffer (a frame
    // longer than the buffer is never taken anyway) and 100 times the longest answer (39 bytes of
    // a key write); at 115200 baud 4096 bytes take 0.36 s, so a line that streams without pause
    // fails about as soon as a silent one.
    static constexpr std::size_t kMaxAnswerBytes = 4096;
    // The time from the request without a complete frame: the longest answer (39 bytes) with its
    // first byte and every gap at the 300 ms idle limit, the slowest a reader that keeps the
    // protocol can be, takes 39 x 300 ms = 11.7 s; 15 s stays above it with room.
    static constexpr std::uint32_t kAnswerTimeLimitMs = 15000;
    // While bytes keep coming, pending messages are processed at least this often (by the
    // link's clock), so that a cancel ends the wait at once and a window stays responsive.
    static constexpr std::uint32_t kMessagesEveryMs = 10;

    SerialLink();
    explicit SerialLink(LinkHooks hooks);
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // True when the port `number` is open afterwards: reused without touching it when it is
    // already open under that number, otherwise any other open port is closed first and the
    // port is opened with the line settings. Only a successful open is ever reused. An open that
    // waits (a network connect) lets pending messages be processed meanwhile, as a wait for an
    // answer does.
    bool OpenCommPort(int number, std::string_view lineSettings);

    // Gives the port its previous settings back and closes it. Harmless when nothing is open.
    // Called while an open waits (from the processing of messages), it gives that open up.
    void CloseCommPort();

    // True while a port is open.
    bool IsOpen() const { return port_ != nullptr; }

    // Throws away what is waiting until the line has been quiet for the port's quiet time (1 ms
    // on a local port; at most 1024 reads), sends `command` as a request frame and waits for a
    // response frame. True when a complete frame with a valid checksum arrived; ResponseText and
    // RxLength then describe it. False when the first complete frame has a bad checksum, when a
    // read begun more than 300 ms after the last byte (or the request) brings nothing, when 4096
    // bytes came without a complete frame, or when more than 15 s passed since the request; at
    // once when the request could not be sent (the port stays open).
    bool TransactFrame(std::string_view command, FrameChecksum checksum = FrameChecksum::Right);

    // Throws away, without waiting, the input the open port holds: what the system received and
    // did not hand over yet, and what the port keeps in buffers of its own (SerialPort::
    // DiscardInput). The bytes are gone unseen: no trace tells them. The quiet time before the
    // next request counts from here. False when no port is open, or when the device went away
    // (the port is then forgotten, as after an exchange).
    bool DiscardInput();

    // The last complete response frame, from its 0x02 through its 0x0D, ending early at a zero
    // byte; empty when the frame wrapped the buffer.
    const std::string& ResponseText() const { return responseText_; }
    // The length of the last complete frame; during and after a wait without a complete frame,
    // the number of bytes stored since the last 0x02 (modulo 1024).
    int RxLength() const { return rxLength_; }

    // The number of the port that is open, 0 when none is.
    int OpenPortNumber() const { return openPortNumber_; }
    // Why the last open or exchange failed at the port (None when the port was not at fault).
    PortError LastPortError() const { return lastError_; }
    // Why the last exchange failed (None when it brought a valid answer).
    ExchangeFailure LastExchangeFailure() const { return lastExchange_; }
    std::string LastOsMessage() const;

    LinkHooks& Hooks() { return hooks_; }

  private:
    bool NotOpen();
    bool DropLostDevice(const PortResult& lost);
    bool NotSent(const PortResult& written);
    // How a drain before a request ended.
    enum class Drained { Quiet, DeviceLost, Closed };
    Drained DrainUntilQuiet(PortResult& lost);
    // True when kMessagesEveryMs have passed on the link's clock since `messagesAt`.
    bool MessagesDue(std::uint32_t messagesAt) const;
    // Lets pending messages be processed and sets `messagesAt` to the time after; false when what
    // ran meanwhile closed the port (a cancel, the window closing).
    bool ProcessMessages(std::uint32_t& messagesAt);
    // Ends a wait that brought no complete frame, for `failure`.
    bool NoFrame(ExchangeFailure failure);

    LinkHooks hooks_;
    std::unique_ptr<SerialPort> port_;
    int openPortNumber_ = 0;
    bool opening_ = false;
    bool openGivenUp_ = false;
    PortError lastError_ = PortError::None;
    ExchangeFailure lastExchange_ = ExchangeFailure::None;
    std::string lastOsMessage_;
    std::array<std::uint8_t, kBufferSize> rxBuffer_{};
    int rxLength_ = 0;
    std::string responseText_;
    // When the line was last seen to carry a byte (or the port was opened): the start of the
    // quiet time that a request waits for.
    std::chrono::microseconds quietSince_{0};
};

}  // namespace torven
