/*
 * Times the serial traffic of one exchange by standing between the link and its port. Begin clears
 * the capture; bytes read from then until a write returns are only counted, and later ones go with
 * their read time to AnswerWatch::Take, which follows the frame. The wrapped ports write straight
 * into the tap's capture, last-call time and open-port pointer, so the tap must outlive each port
 * its factory makes. CountWaiting reads through that pointer but goes around the capture.
 */
#include "qualify/wire_tap.h"

#include <algorithm>

#include "serial/frame.h"

namespace torven::qualify {
namespace {

double Ms(SteadyTime::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void AnswerWatch::Take(std::uint8_t byte, SteadyTime at) {
    // Once a frame has ended, later bytes change nothing here, not even the byte count.
    if (complete)
        return;
    if (!firstAt)
        firstAt = at;
    // A start byte inside a frame drops what came before it. For 41 02 30 0D, start is 1, length 3
    // and xorAll 3F, while firstAt stays the time of 41. lastThree is not cleared, so it holds
    // this frame's bytes alone only once length reaches 3.
    if (byte == kResponseStart) {
        start = bytes;
        startAt = at;
        length = 0;
        kept.clear();
        xorAll = 0;
        maxGapMs = 0;
    } else if (start && lastAt) {
        maxGapMs = std::max(maxGapMs, Ms(at - *lastAt));
    }
    ++bytes;
    lastAt = at;
    if (!start)
        return;
    ++length;
    if (kept.size() < kKeptBytes)
        kept.push_back(static_cast<char>(byte));
    xorAll ^= byte;
    lastThree[0] = lastThree[1];
    lastThree[1] = lastThree[2];
    lastThree[2] = byte;
    if (byte == kFrameEnd) {
        complete = true;
        endAt = at;
    }
}

// A port that hands every call to the port the link would have made, and tells the tap the time
// of each byte read and of each write, and how late each read came back.
class TimedPort final : public SerialPort {
  public:
    TimedPort(std::unique_ptr<SerialPort> port, WireTap& tap) : port_(std::move(port)), tap_(tap) {}
    ~TimedPort() override { Forget(); }

    using SerialPort::Open;
    using SerialPort::ReadByte;

    PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line,
                    const OpenWait& wait) override {
        PortResult opened = port_->Open(devicePath, line, wait);
        // Only a port that did open is registered, so CountWaiting does not read from one that
        // failed.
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
        const SteadyTime called = tap_.Now();
        const ReadResult r = port_->ReadByte(byte, timeout, lost);
        const SteadyTime now = tap_.Now();
        WireCapture& c = tap_.capture_;
        // Lateness counts only once a request is out. With a 20 ms timeout, a read that returns
        // after 35 ms is 15 ms late; a byte that comes before the timeout gives a negative figure,
        // held at 0.
        if (c.sent) {
            // Late: back well after the read's timeout, or called long after the last read of
            // the wait came back.
            double late = std::max(0.0, Ms(now - called) - Ms(timeout));
            if (tap_.lastCall_)
                late = std::max(late, Ms(called - *tap_.lastCall_));
            c.lateMs = std::max(c.lateMs, late);
            tap_.lastCall_ = now;
        }
        if (r == ReadResult::Byte) {
            if (c.sent)
                c.answer.Take(byte, now);
            else
                ++c.before;
        } else if (r == ReadResult::DeviceLost) {
            c.lost = true;
        }
        return r;
    }
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        PortResult written = port_->Write(bytes, count);
        if (written == PortError::DeviceLost) {
            tap_.capture_.lost = true;
        } else {
            tap_.capture_.sent = tap_.Now();
            // The wait starts here, so a delay before the first read after the request counts as
            // lateness too.
            tap_.lastCall_ = tap_.capture_.sent;
        }
        return written;
    }
    std::string OpenNotice() const override { return port_->OpenNotice(); }
    std::chrono::microseconds QuietTime() const override { return port_->QuietTime(); }
    // What is thrown away goes unseen by any capture.
    PortResult DiscardInput() override { return port_->DiscardInput(); }

    // The port underneath, for reads no capture should see.
    SerialPort& Untimed() { return *port_; }

  private:
    void Forget() {
        // Another port may have registered since; closing or destroying this one must not clear
        // that one's entry.
        if (tap_.open_ == this)
            tap_.open_ = nullptr;
    }

    std::unique_ptr<SerialPort> port_;
    WireTap& tap_;
};

WireTap::WireTap(SteadyClockFunction clock)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

// With sent empty again, reads count as before the request until the next write.
void WireTap::Begin() {
    capture_ = {};
    lastCall_.reset();
}

std::function<std::unique_ptr<SerialPort>(const std::string& device)> WireTap::PortFactory() {
    return [this](const std::string& device) -> std::unique_ptr<SerialPort> {
        return std::make_unique<TimedPort>(CreatePortFor(device), *this);
    };
}

std::size_t WireTap::CountWaiting(std::string* bytes) {
    std::size_t count = 0;
    std::uint8_t byte = 0;
    // Bounded as the link's drain is.
    for (int i = 0; open_ != nullptr && i < SerialLink::kMaxDrainReads; ++i) {
        // Reads the port underneath with a zero timeout, so neither the capture nor its lateness
        // changes. Any result but a byte, a lost device included, ends the count, and the loop's
        // bound stops it on a line that keeps sending.
        if (open_->Untimed().ReadByte(byte, std::chrono::microseconds(0)) != ReadResult::Byte)
            break;
        ++count;
        if (bytes != nullptr)
            bytes->push_back(static_cast<char>(byte));
    }
    return count;
}

}  // namespace torven::qualify
