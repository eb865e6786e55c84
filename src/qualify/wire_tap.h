// The line as the qualification sees it: every port the reader session opens is wrapped so that
// each byte the link reads gets the time it was read, and each request the time its write
// returned. The link itself gives no per-byte times (its trace tells whole frames), and the timing
// rules need them: the first byte after a request, the gaps inside an answer, bytes outside any
// answer.
//
// The answer is followed as the bytes come, by the link's own receive rule (every 0x02 starts the
// frame afresh, a 0x0D after it ends it), so that an answer of any length is measured whole while
// only its first bytes are kept. The bytes kept are the line's raw bytes and may hold keys (an
// echoed request, a trailer read back): they are examined, never reported. Reports take the
// session's masked trace.
//
// The tap also watches the tool itself: a read that comes back well after its timeout, or a pause
// between two reads of one wait, means the host did not run the link when it should have, and a
// time measured across it is not the reader's alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/link.h"
#include "serial/port.h"

namespace torven::qualify {

class TimedPort;

using SteadyTime = std::chrono::steady_clock::time_point;
// The clock the tap times the line with; the steady clock unless a test hands in its own.
using SteadyClockFunction = std::function<SteadyTime()>;

// An answer as it came after a request, followed by the link's receive rule.
struct AnswerWatch {
    // The bytes of a frame kept as they came: far more than the longest answer (39 bytes).
    static constexpr std::size_t kKeptBytes = 128;

    std::size_t bytes = 0;               // every byte read after the request
    std::optional<SteadyTime> firstAt;   // the first of them
    std::optional<SteadyTime> lastAt;    // the last of them
    std::optional<std::size_t> start;    // where the frame that counts starts (its 0x02)
    SteadyTime startAt{};                // ... and when
    std::size_t length = 0;              // the bytes of that frame so far, its 0x02 included
    std::string kept;                    // its first kKeptBytes bytes
    std::uint8_t xorAll = 0;             // the XOR of all its bytes so far
    std::uint8_t lastThree[3] = {0, 0, 0};  // its last three bytes, the newest last
    double maxGapMs = 0;                 // the longest pause between two of its bytes
    bool complete = false;               // its 0x0D came
    SteadyTime endAt{};                  // ... and when

    void Take(std::uint8_t byte, SteadyTime at);
};

// What one exchange put on the line and brought from it, as the link read it.
struct WireCapture {
    std::size_t before = 0;          // bytes read before the request went out (the link's drain)
    std::optional<SteadyTime> sent;  // when the request's write returned
    AnswerWatch answer;              // what came after it
    bool lost = false;               // the device went away
    // The longest the tool was late while it waited for the answer: a read that came back that
    // much after its timeout, or that long a pause between two reads.
    double lateMs = 0;
};

class WireTap {
  public:
    explicit WireTap(SteadyClockFunction clock = {});

    // Starts a new capture (the one before is dropped).
    void Begin();
    const WireCapture& Capture() const { return capture_; }
    SteadyTime Now() const { return clock_(); }

    // A port factory for LinkHooks::makePort: the port of `device` as the link would make it,
    // wrapped so that this tap sees its bytes.
    std::function<std::unique_ptr<SerialPort>(const std::string& device)> PortFactory();

    // How many bytes are waiting on the open port, read and counted without waiting for more (the
    // watch after the last answer); 0 when no port is open. The bytes go to no capture.
    std::size_t CountWaiting(std::string* bytes = nullptr);

  private:
    friend class TimedPort;
    SteadyClockFunction clock_;
    WireCapture capture_;
    TimedPort* open_ = nullptr;  // the wrapped port that is open, if any
    std::optional<SteadyTime> lastCall_;  // when the last read of the wait came back
};

}  // namespace torven::qualify
