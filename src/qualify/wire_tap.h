// The line as the qualification sees it: every port the reader session opens is wrapped so that
// each byte the link reads gets the time it was read, and each request the time its write
// returned. The link itself gives no per-byte times (its trace tells whole frames), and the timing
// rules need them: the first byte after a request, the gaps inside an answer, bytes outside any
// answer.
//
// The bytes kept here are the line's raw bytes and may hold keys (an echoed request, a trailer
// read back): they are examined, never reported. Reports take the session's masked trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/link.h"
#include "serial/port.h"

namespace torven::qualify {

class TimedPort;

using SteadyTime = std::chrono::steady_clock::time_point;

struct TimedByte {
    SteadyTime at;
    std::uint8_t byte = 0;
};

// What one exchange put on the line and brought from it, as the link read it. A reader that
// streams bytes without ever ending a frame keeps the link reading as long as the exchange lasts:
// only the first kKeptBytes on each side of the request are kept, the rest only counted.
struct WireCapture {
    // Far more than any answer, or any answer after the link's buffer of skipped bytes.
    static constexpr std::size_t kKeptBytes = 4 * SerialLink::kBufferSize;

    std::vector<TimedByte> before;        // read before the request went out (the link's drain)
    std::size_t beforeBeyond = 0;         // read before it once `before` was full
    std::optional<SteadyTime> sent;       // when the request's write returned
    std::vector<TimedByte> after;         // read after it, up to where the link stopped reading
    std::size_t afterBeyond = 0;          // read after it once `after` was full
    std::optional<SteadyTime> lastAfter;  // when the last byte after it was read, kept or not
    bool lost = false;                    // the device went away
};

class WireTap {
  public:
    // Starts a new capture (the one before is dropped).
    void Begin() { capture_ = {}; }
    const WireCapture& Capture() const { return capture_; }

    // A port factory for LinkHooks::makePort: the port of `device` as the link would make it,
    // wrapped so that this tap sees its bytes.
    std::function<std::unique_ptr<SerialPort>(const std::string& device)> PortFactory();

    // The next request goes out with checksum digits of another value (the trace still tells
    // the frame as the link built it).
    void CorruptNextChecksum() { corrupt_ = true; }

    // Reads what is waiting on the open port without waiting for more (the watch after the last
    // answer); nothing when no port is open. The bytes go to no capture.
    std::vector<TimedByte> ReadWaiting();

  private:
    friend class TimedPort;
    WireCapture capture_;
    TimedPort* open_ = nullptr;  // the wrapped port that is open, if any
    bool corrupt_ = false;
};

}  // namespace torven::qualify
