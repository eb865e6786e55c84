// Feeds any byte stream, with any gaps between its bytes, to the receiving side of the serial
// link. The link must stay inside its buffer (the sanitizers watch), take a frame only when its
// checksum is right, and end within the idle rule once the bytes stop.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "serial/frame.h"
#include "serial/link.h"

namespace {

using namespace torven;

// Input layout: four bytes of clock start, then the stream. 0xFF n is a gap of n + 1 idle
// reads (n = 0xFF escapes a literal 0xFF byte).
struct Script {
    std::uint32_t clock = 0;
    std::vector<int> events;  // a byte (0..255), or -(gap length)
};

Script Parse(const std::uint8_t* data, std::size_t size) {
    Script s;
    for (std::size_t i = 0; i < 4 && i < size; ++i) s.clock = (s.clock << 8) | data[i];
    for (std::size_t i = 4; i < size; ++i) {
        if (data[i] != 0xFF) {
            s.events.push_back(data[i]);
        } else if (i + 1 < size) {
            ++i;
            if (data[i] == 0xFF) {
                s.events.push_back(0xFF);
            } else {
                s.events.push_back(-(data[i] + 1));
            }
        }
    }
    return s;
}

struct Wire {
    Script script;
    std::size_t next = 0;
    int gapLeft = 0;
    std::uint32_t clock = 0;
    long idleReadsAfterEnd = 0;
    std::vector<std::uint8_t> sinceStart;  // what arrived since the last 0x02
};

class ScriptedPort final : public SerialPort {
public:
    explicit ScriptedPort(Wire& wire) : wire_(wire) {}
    PortError Open(const std::string&, const std::string&) override { return PortError::None; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    ReadResult ReadByte(std::uint8_t& byte, int timeoutMs) override {
        if (timeoutMs == 0) return ReadResult::NoByte;  // nothing is waiting before the request
        if (wire_.gapLeft > 0) {
            --wire_.gapLeft;
            ++wire_.clock;
            return ReadResult::NoByte;
        }
        while (wire_.next < wire_.script.events.size()) {
            const int e = wire_.script.events[wire_.next++];
            if (e < 0) {
                wire_.gapLeft = -e - 1;
                ++wire_.clock;
                return ReadResult::NoByte;
            }
            byte = static_cast<std::uint8_t>(e);
            if (byte == kResponseStart) wire_.sinceStart.clear();
            wire_.sinceStart.push_back(byte);
            return ReadResult::Byte;
        }
        ++wire_.clock;
        if (++wire_.idleReadsAfterEnd > 400) abort();  // the idle rule must have ended the wait
        return ReadResult::NoByte;
    }
    PortError Write(const std::uint8_t*, std::size_t) override { return PortError::None; }
    std::string LastOsMessage() const override { return {}; }

private:
    Wire& wire_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Wire wire;
    wire.script = Parse(data, size);
    wire.clock = wire.script.clock;
    LinkHooks hooks;
    hooks.clock = [&wire] { return wire.clock; };
    hooks.devicePath = [](int) { return std::string("scripted"); };
    hooks.makePort = [&wire] { return std::make_unique<ScriptedPort>(wire); };
    SerialLink link(std::move(hooks));
    if (!link.OpenCommPort(1, "115200,n,8,1")) abort();
    const bool ok = link.TransactFrame("J603C9E51D7B28405");
    if (ok) {
        // Only a frame whose checksum is right is taken, and it is the frame that just ended.
        const auto& frame = wire.sinceStart;
        if (frame.size() < 4 || frame.front() != kResponseStart || frame.back() != kFrameEnd) abort();
        if (frame.size() >= SerialLink::kBufferSize) abort();
        if (!ResponseFrameChecksumValid(frame.data(), frame.size())) abort();
        if (static_cast<std::size_t>(link.RxLength()) != frame.size()) abort();
        if (link.ResponseText().size() > frame.size() ||
            std::memcmp(link.ResponseText().data(), frame.data(), link.ResponseText().size()) != 0) {
            abort();
        }
    }
    if (link.RxLength() < 0 || link.RxLength() >= static_cast<int>(SerialLink::kBufferSize)) abort();
    return 0;
}
