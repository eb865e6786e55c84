#include "serial/link.h"

#include <algorithm>
#include <string>

#include "serial/frame.h"
#include "serial/line_settings.h"

namespace torven {

namespace {

std::string_view Bytes(const std::uint8_t* bytes, std::size_t count) {
    return {reinterpret_cast<const char*>(bytes), count};
}

std::string_view Bytes(const std::uint8_t* bytes, int count) {
    return Bytes(bytes, static_cast<std::size_t>(count));
}

}  // namespace

const char* ExchangeFailureText(ExchangeFailure failure) {
    switch (failure) {
        case ExchangeFailure::None:
            return "";
        case ExchangeFailure::NoAnswer:
            return "no answer";
        case ExchangeFailure::BadChecksum:
            return "bad checksum";
        case ExchangeFailure::DeviceLost:
            return "device lost";
        case ExchangeFailure::NotOpen:
            return "port not open";
        case ExchangeFailure::NotSent:
            return "request not sent";
        case ExchangeFailure::NoFrameInBytes: {
            static const std::string text =
                "no frame in " + std::to_string(SerialLink::kMaxAnswerBytes) + " bytes";
            return text.c_str();
        }
        case ExchangeFailure::NoFrameInTime: {
            static const std::string text =
                "no frame in " + std::to_string(SerialLink::kAnswerTimeLimitMs) + " ms";
            return text.c_str();
        }
    }
    return "";
}

std::chrono::microseconds SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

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
    const std::string device = hooks_.devicePath(number);
    auto port = hooks_.makePort(device);
    opening_ = true;
    openGivenUp_ = false;
    // The settings cross to the port typed; a text that is not settings leaves the line as the
    // device has it.
    PortResult opened = port->Open(device, ParseLineSettings(lineSettings), [this] {
        hooks_.processMessages();
        return !openGivenUp_;
    });
    opening_ = false;
    if (opened.ok() && openGivenUp_) {
        port->Close();
        opened = {PortError::NotOpen, {}};
    }
    lastError_ = opened.error;
    lastOsMessage_ = std::move(opened.message);
    if (lastError_ != PortError::None)
        return false;
    port_ = std::move(port);
    openPortNumber_ = number;
    // Whatever the line carried before the open is waiting in the port's input; the quiet time
    // counts from here.
    quietSince_ = hooks_.quietClock();
    if (hooks_.notice) {
        if (const std::string notice = port_->OpenNotice(); !notice.empty())
            hooks_.notice(notice);
    }
    return true;
}

void SerialLink::CloseCommPort() {
    if (opening_)
        openGivenUp_ = true;
    if (port_)
        port_->Close();
    port_.reset();
    openPortNumber_ = 0;
}

std::string SerialLink::LastOsMessage() const {
    return lastOsMessage_;
}

// An exchange without an open port (never opened, or closed meanwhile) has failed.
bool SerialLink::NotOpen() {
    lastError_ = PortError::NotOpen;
    lastExchange_ = ExchangeFailure::NotOpen;
    return false;
}

// A port whose device has gone is closed and forgotten, so that the next OpenCommPort opens the
// device afresh instead of reusing a dead handle. The exchange has failed.
bool SerialLink::DropLostDevice(const PortResult& lost) {
    lastError_ = PortError::DeviceLost;
    lastExchange_ = ExchangeFailure::DeviceLost;
    lastOsMessage_ = lost.message;
    CloseCommPort();
    return false;
}

// A request that could not go out fails the exchange at once, with the port's reason: waiting
// for an answer to it would only end at the idle limit. The port stays open: a full output queue
// may drain, and a port that has gone says so at the next exchange.
bool SerialLink::NotSent(const PortResult& written) {
    lastError_ = written.error;
    lastExchange_ = ExchangeFailure::NotSent;
    lastOsMessage_ = written.message;
    return false;
}

bool SerialLink::MessagesDue(std::uint32_t messagesAt) const {
    return hooks_.clock() - messagesAt >= kMessagesEveryMs;
}

bool SerialLink::ProcessMessages(std::uint32_t& messagesAt) {
    hooks_.processMessages();
    messagesAt = hooks_.clock();
    return port_ != nullptr;
}

// Throws away what is waiting from before (bytes after the last frame, noise) and what still
// arrives, until the line has been quiet for the port's quiet time: a frame that trails an answer
// by less (a stray frame, the tail of a split answer) is thrown away here, never taken for the
// answer to the next request. Each read waits for what is left of the quiet time, at most the poll
// interval, so after a long pause nothing is waited for but the bytes already there. At most 1024
// reads and 1 s, so a line that never falls quiet holds the request back for a second at most;
// pending messages are processed every 10 ms meanwhile.
SerialLink::Drained SerialLink::DrainUntilQuiet(PortResult& lost) {
    const std::chrono::microseconds longestRead = hooks_.pollInterval;
    const std::chrono::microseconds quietTime = port_->QuietTime();
    std::uint8_t byte = 0;
    std::string drained;  // kept only for a trace
    const auto tell = [&] {
        if (hooks_.trace && !drained.empty())
            hooks_.trace(LinkTrace::Drained, drained);
        drained.clear();
    };
    const std::uint32_t drainFrom = hooks_.clock();
    std::uint32_t messagesAt = drainFrom;
    for (int i = 0; i < kMaxDrainReads && hooks_.clock() - drainFrom <= kMaxDrainMs; ++i) {
        // The quiet time is taken before the read, and the line counts as quiet only when a read
        // that began on a line already quiet that long finds nothing: a thread held up after a
        // read (messages, a busy machine) never sends the request over a byte that came meanwhile.
        // A read that comes back empty a little early is followed by another.
        const auto quiet = hooks_.quietClock() - quietSince_;
        const auto wait = quiet >= quietTime ? std::chrono::microseconds(0)
                                             : std::min(quietTime - quiet, longestRead);
        const ReadResult r = port_->ReadByte(byte, wait, lost);
        if (r == ReadResult::DeviceLost) {
            tell();
            return Drained::DeviceLost;
        }
        if (r == ReadResult::Byte) {
            quietSince_ = hooks_.quietClock();
            if (hooks_.trace)
                drained.push_back(static_cast<char>(byte));
        } else if (quiet >= quietTime) {
            break;
        }
        // The bytes drained so far are told before the messages run.
        if (MessagesDue(messagesAt)) {
            tell();
            if (!ProcessMessages(messagesAt))
                return Drained::Closed;
        }
    }
    tell();
    return Drained::Quiet;
}

bool SerialLink::NoFrame(ExchangeFailure failure) {
    if (hooks_.trace && rxLength_ > 0)
        hooks_.trace(LinkTrace::Incomplete, Bytes(rxBuffer_.data(), rxLength_));
    lastExchange_ = failure;
    return false;
}

bool SerialLink::DiscardInput() {
    if (!port_)
        return NotOpen();
    const PortResult discarded = port_->DiscardInput();
    if (discarded == PortError::DeviceLost)
        return DropLostDevice(discarded);
    quietSince_ = hooks_.quietClock();
    return true;
}

bool SerialLink::TransactFrame(std::string_view command, FrameChecksum checksum) {
    rxBuffer_.fill(0);
    rxLength_ = 0;
    if (!port_)
        return NotOpen();
    lastError_ = PortError::None;
    lastExchange_ = ExchangeFailure::None;

    PortResult lost;
    switch (DrainUntilQuiet(lost)) {
        case Drained::Quiet:
            break;
        case Drained::DeviceLost:
            return DropLostDevice(lost);
        case Drained::Closed:
            return NotOpen();
    }
    if (hooks_.stopRequested && hooks_.stopRequested()) {
        CloseCommPort();
        return NotOpen();
    }

    // SOH, the command text, the two checksum digits and CR. The frame goes out with one write:
    // the bytes on the wire are the same as with one write per part, and the reader gets the
    // request whole instead of in five pieces.
    RequestFrameBuffer frame;
    const std::size_t length = EncodeRequestFrame(command, frame);
    if (checksum == FrameChecksum::Wrong) {
        // The digits of the right checksum with some bits flipped: never the right pair.
        char digits[2];
        ByteToHexPair(RequestChecksum(frame.data() + 1, length - 4) ^ 0x5A, digits);
        frame[length - 3] = static_cast<std::uint8_t>(digits[0]);
        frame[length - 2] = static_cast<std::uint8_t>(digits[1]);
    }
    if (hooks_.trace)
        hooks_.trace(LinkTrace::Sent, Bytes(frame.data(), length));
    if (const PortResult written = port_->Write(frame.data(), length); !written.ok())
        return written == PortError::DeviceLost ? DropLostDevice(written) : NotSent(written);

    // Collect bytes until a frame from 0x02 to 0x0D is complete. The wait ends without one when a
    // read that began more than 300 ms after the last byte (or the request) brings nothing: the
    // time is taken before the read, so a thread held up elsewhere (messages, a busy machine)
    // never ends the wait while the answer is waiting in the port. It ends too once 4096 bytes
    // came, or more than 15 s passed since the request, without a complete frame: a line that
    // never stops sending cannot hold it. Times are computed modulo 2^32 so that the clock's
    // wrap neither stretches nor cuts the wait. Every byte counts, a 0x02 restarts only the frame.
    std::uint8_t byte = 0;
    const std::uint32_t sentAt = hooks_.clock();
    std::uint32_t lastByteAt = sentAt;
    std::uint32_t messagesAt = sentAt;
    std::size_t received = 0;
    for (;;) {
        // One read waits at most the poll interval, and never past the idle limit or the bound:
        // the read that follows one begun on the limit finds it passed.
        const std::uint32_t readAt = hooks_.clock();
        const std::uint32_t idle = readAt - lastByteAt;
        const std::uint32_t elapsed = readAt - sentAt;
        const std::uint32_t untilLimit =
            std::min(idle > kIdleLimitMs ? 0u : kIdleLimitMs + 1 - idle,
                     elapsed > kAnswerTimeLimitMs ? 0u : kAnswerTimeLimitMs + 1 - elapsed);
        const auto wait = std::min<std::chrono::milliseconds>(
            hooks_.pollInterval, std::chrono::milliseconds(std::max<std::uint32_t>(untilLimit, 1)));
        const ReadResult r = port_->ReadByte(byte, wait, lost);
        if (r == ReadResult::DeviceLost)
            return DropLostDevice(lost);
        if (r == ReadResult::NoByte) {
            if (readAt - lastByteAt > kIdleLimitMs)
                return NoFrame(ExchangeFailure::NoAnswer);
            if (readAt - sentAt > kAnswerTimeLimitMs)
                return NoFrame(ExchangeFailure::NoFrameInTime);
            if (!ProcessMessages(messagesAt))
                return NotOpen();
            continue;
        }
        lastByteAt = hooks_.clock();
        quietSince_ = hooks_.quietClock();
        if (byte == kResponseStart) {
            if (hooks_.trace && rxLength_ > 0)
                hooks_.trace(LinkTrace::Skipped, Bytes(rxBuffer_.data(), rxLength_));
            rxLength_ = 0;
        }
        rxBuffer_[static_cast<std::size_t>(rxLength_)] = byte;
        if (++rxLength_ == static_cast<int>(kBufferSize)) {
            if (hooks_.trace)
                hooks_.trace(LinkTrace::Skipped, Bytes(rxBuffer_.data(), kBufferSize));
            rxLength_ = 0;
        }
        if (byte == kFrameEnd && rxBuffer_[0] == kResponseStart) {
            const auto* first = reinterpret_cast<const char*>(rxBuffer_.data());
            std::size_t n = 0;
            while (n < static_cast<std::size_t>(rxLength_) && first[n] != '\0') ++n;
            responseText_.assign(first, n);
            if (hooks_.trace)
                hooks_.trace(LinkTrace::Received, Bytes(rxBuffer_.data(), rxLength_));
            const bool valid =
                ResponseFrameChecksumValid(rxBuffer_.data(), static_cast<std::size_t>(rxLength_));
            if (!valid)
                lastExchange_ = ExchangeFailure::BadChecksum;
            return valid;
        }
        if (++received >= kMaxAnswerBytes)
            return NoFrame(ExchangeFailure::NoFrameInBytes);
        if (lastByteAt - sentAt > kAnswerTimeLimitMs)
            return NoFrame(ExchangeFailure::NoFrameInTime);
        if (MessagesDue(messagesAt) && !ProcessMessages(messagesAt))
            return NotOpen();
    }
}

}  // namespace torven
