// Feeds any byte stream, with any gaps between its bytes, any time per byte and any amount of
// stale input before the request, to the serial link, and compares the outcome with a plain model
// of the receive rules: the drain takes at most 1024 waiting bytes; every 0x02 restarts the frame;
// a 0x0D completes it only when position 0 holds 0x02; the position wraps at 1024; the wait ends
// when a read begun more than 300 ms after the last byte (or the request) brings nothing, once
// 4096 bytes came without a complete frame, or once more than 15 s passed since the request (on a
// clock that may wrap); the result is the frame's checksum test. Result, the failure, RxLength,
// ResponseText and the number of idle polls must all agree; the request must go out on a line
// that has been quiet for 1 ms (unless the drain ran out); and while the answer is awaited, pending
// messages must be processed at least every 10 ms of the clock, bytes coming or not.
// The sanitizers (and the library's bounds assertions) watch every access.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "serial/frame.h"
#include "serial/link.h"

namespace {

using namespace torven;

// Input: four bytes of clock start, two bytes W, W bytes waiting before the request, one byte
// whose value modulo 4 is the milliseconds each byte of the answer takes, then the answer: bytes,
// where 0xFF n (n below 0xFE) is a gap of n + 1 idle polls, 0xFF 0xFE n b the byte b (n + 1) x 32
// times, and 0xFF 0xFF a literal 0xFF. An idle poll takes 1 ms.
struct Script {
    std::uint32_t clock = 0;
    std::vector<std::uint8_t> waiting;
    std::uint32_t byteMs = 0;
    std::vector<int> events;  // a byte (0..255), or -(gap length)
};

Script Parse(const std::uint8_t* data, std::size_t size) {
    Script s;
    std::size_t i = 0;
    for (; i < 4 && i < size; ++i) s.clock = (s.clock << 8) | data[i];
    std::size_t waiting = 0;
    for (; i < 6 && i < size; ++i) waiting = (waiting << 8) | data[i];
    for (; waiting > 0 && i < size; --waiting, ++i) s.waiting.push_back(data[i]);
    if (i < size)
        s.byteMs = data[i++] % 4;
    for (; i < size; ++i) {
        if (data[i] != 0xFF) {
            s.events.push_back(data[i]);
        } else if (i + 1 < size && data[i + 1] == 0xFE) {
            if (i + 3 < size)
                s.events.insert(s.events.end(), (data[i + 2] + 1) * 32, data[i + 3]);
            i += 3;
        } else if (i + 1 < size) {
            ++i;
            s.events.push_back(data[i] == 0xFF ? 0xFF : -(data[i] + 1));
        }
    }
    return s;
}

// The port: waiting bytes first (the drain's reads take them), then, once the request has been
// written, the answer. Before the request the line is quiet: an empty read there lets the
// microsecond clock run for its whole timeout.
struct Wire {
    const Script* script = nullptr;
    std::size_t nextWaiting = 0;
    std::size_t nextEvent = 0;
    int gapLeft = 0;
    bool requested = false;
    std::uint32_t clock = 0;
    std::uint32_t lastRound = 0;  // the clock at the request or at the last round of messages
    std::chrono::microseconds quietClock{0};
    std::chrono::microseconds lastWaitingByteAt{0};
    long idlePolls = 0;
};

class ScriptedPort final : public SerialPort {
  public:
    explicit ScriptedPort(Wire& wire) : wire_(wire) {}
    using SerialPort::Open;
    using SerialPort::ReadByte;
    PortResult Open(const std::string&, const std::optional<LineSettings>&,
                    const OpenWait&) override {
        return {};
    }
    void Close() override {}
    bool IsOpen() const override { return true; }
    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                        PortResult&) override {
        const Script& s = *wire_.script;
        if (wire_.nextWaiting < s.waiting.size()) {
            byte = s.waiting[wire_.nextWaiting++];
            if (!wire_.requested)
                wire_.lastWaitingByteAt = wire_.quietClock;
            return ReadResult::Byte;
        }
        if (!wire_.requested) {
            wire_.quietClock += timeout;
            return ReadResult::NoByte;
        }
        if (wire_.gapLeft == 0 && wire_.nextEvent < s.events.size()) {
            const int e = s.events[wire_.nextEvent++];
            if (e >= 0) {
                wire_.clock += s.byteMs;
                byte = static_cast<std::uint8_t>(e);
                return ReadResult::Byte;
            }
            wire_.gapLeft = -e;
        }
        if (wire_.gapLeft > 0)
            --wire_.gapLeft;
        ++wire_.clock;
        if (++wire_.idlePolls > 1000000)
            abort();  // the wait never ends
        return ReadResult::NoByte;
    }
    PortResult Write(const std::uint8_t*, std::size_t) override {
        // The request goes out on a line quiet for 1 ms, unless the drain's 1024 reads ran out.
        if (wire_.nextWaiting < SerialLink::kBufferSize &&
            wire_.quietClock - wire_.lastWaitingByteAt < kSerialQuietTime) {
            abort();
        }
        wire_.requested = true;
        wire_.lastRound = wire_.clock;
        return {};
    }

  private:
    Wire& wire_;
};

struct Expected {
    bool result = false;
    ExchangeFailure failure = ExchangeFailure::NoAnswer;
    int rxLength = 0;
    std::string responseText;
    long idlePolls = 0;
};

// The receive rules, written out plainly.
Expected Model(const Script& s) {
    std::vector<int> stream;
    const std::size_t drained = std::min<std::size_t>(s.waiting.size(), SerialLink::kBufferSize);
    for (std::size_t i = drained; i < s.waiting.size(); ++i) stream.push_back(s.waiting[i]);
    stream.insert(stream.end(), s.events.begin(), s.events.end());

    Expected x;
    std::array<std::uint8_t, 1024> buf{};
    std::uint32_t clock = s.clock;
    const std::uint32_t sent = clock;
    std::uint32_t last = clock;
    std::size_t received = 0;
    // An idle poll takes 1 ms; the limits are judged by the time it began. True when it ends the
    // wait.
    auto idlePoll = [&] {
        const std::uint32_t began = clock++;
        ++x.idlePolls;
        if (static_cast<std::uint32_t>(began - last) > 300)
            x.failure = ExchangeFailure::NoAnswer;
        else if (static_cast<std::uint32_t>(began - sent) > 15000)
            x.failure = ExchangeFailure::NoFrameInTime;
        else
            return false;
        return true;
    };
    for (int e : stream) {
        if (e < 0) {
            for (int g = 0; g < -e; ++g) {
                if (idlePoll())
                    return x;
            }
            continue;
        }
        clock += s.byteMs;
        last = clock;
        if (e == kResponseStart)
            x.rxLength = 0;
        buf[static_cast<std::size_t>(x.rxLength)] = static_cast<std::uint8_t>(e);
        if (++x.rxLength == 1024)
            x.rxLength = 0;
        if (e == kFrameEnd && buf[0] == kResponseStart) {
            for (int i = 0; i < x.rxLength && buf[static_cast<std::size_t>(i)] != 0; ++i) {
                x.responseText.push_back(static_cast<char>(buf[static_cast<std::size_t>(i)]));
            }
            x.result = ResponseFrameChecksumValid(buf.data(), static_cast<std::size_t>(x.rxLength));
            x.failure = x.result ? ExchangeFailure::None : ExchangeFailure::BadChecksum;
            return x;
        }
        if (++received == 4096) {
            x.failure = ExchangeFailure::NoFrameInBytes;
            return x;
        }
        if (static_cast<std::uint32_t>(clock - sent) > 15000) {
            x.failure = ExchangeFailure::NoFrameInTime;
            return x;
        }
    }
    while (!idlePoll()) {
    }
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Script script = Parse(data, size);
    Wire wire;
    wire.script = &script;
    wire.clock = script.clock;
    LinkHooks hooks;
    hooks.clock = [&wire] { return wire.clock; };
    hooks.quietClock = [&wire] { return wire.quietClock; };
    hooks.devicePath = [](int) { return std::string("scripted"); };
    // While the answer is awaited, a round of messages at least every 10 ms, a byte's time late.
    hooks.processMessages = [&wire] {
        if (wire.requested) {
            if (wire.clock - wire.lastRound > SerialLink::kMessagesEveryMs + wire.script->byteMs)
                abort();
            wire.lastRound = wire.clock;
        }
    };
    hooks.makePort = [&wire](const std::string&) { return std::make_unique<ScriptedPort>(wire); };
    SerialLink link(std::move(hooks));
    if (!link.OpenCommPort(1, "115200,n,8,1"))
        abort();

    const bool result = link.TransactFrame("J603C9E51D7B28405");
    if (wire.requested &&
        wire.clock - wire.lastRound > SerialLink::kMessagesEveryMs + script.byteMs)
        abort();
    const Expected x = Model(script);
    if (result != x.result || link.LastExchangeFailure() != x.failure ||
        link.RxLength() != x.rxLength || link.ResponseText() != x.responseText ||
        wire.idlePolls != x.idlePolls) {
        abort();
    }
    return 0;
}
