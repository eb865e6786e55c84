// The serial link against a real pseudo-terminal whose far side the test drives.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/frame.h"
#include "serial/link.h"
#include "support/pty_peer.h"

namespace torven {
namespace {

using test::AnswerNextRequest;
using test::PtyPeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kLineSettings[] = "115200,n,8,1";

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class LinkTest : public testing::Test {
  protected:
    LinkTest() {
        LinkHooks hooks;
        hooks.devicePath = [this](int number) {
            const auto it = paths_.find(number);
            return it == paths_.end() ? std::string("/nonexistent/ttyCOM") + std::to_string(number)
                                      : it->second;
        };
        hooks.makePort = [this](const std::string&) {
            ++portsMade_;
            return CreateSerialPort();
        };
        hooks.processMessages = [this] { ++messageRounds_; };
        link_ = std::make_unique<SerialLink>(std::move(hooks));
    }

    // Maps COM `number` to a new pseudo-terminal and returns its far side.
    PtyPeer& Attach(int number) {
        peers_[number] = std::make_unique<PtyPeer>();
        paths_[number] = peers_[number]->path();
        return *peers_[number];
    }

    // Opens COM1 on a new pseudo-terminal.
    PtyPeer& OpenPeer() {
        PtyPeer& peer = Attach(1);
        EXPECT_TRUE(peer.ok());
        EXPECT_TRUE(link_->OpenCommPort(1, kLineSettings));
        return peer;
    }

    std::map<int, std::string> paths_;
    std::map<int, std::unique_ptr<PtyPeer>> peers_;
    int portsMade_ = 0;
    int messageRounds_ = 0;
    std::unique_ptr<SerialLink> link_;
};

TEST_F(LinkTest, SendsTheFrameAndTakesAValidResponse) {
    PtyPeer& peer = OpenPeer();
    peer.Send(EncodeResponseFrame("S12345678"));  // answers before it is asked: drained
    std::thread reader([&] {
        const std::string request = peer.Receive(5);
        EXPECT_EQ(request, EncodeRequestFrame("S"));
        peer.Send(EncodeResponseFrame("SABCDEFGH"));
    });
    // Give the stale answer time to arrive before the exchange drains it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
    EXPECT_EQ(link_->RxLength(), 13);
    EXPECT_EQ(link_->ResponseText(), EncodeResponseFrame("SABCDEFGH"));
}

// Each row: what the reader sends after the request; the result, RxLength and ResponseText.
struct ReceiveCase {
    const char* name;
    std::string input;
    bool result;
    int rxLength;
    std::string responseText;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkReceiveTest : public LinkTest, public testing::WithParamInterface<ReceiveCase> {};

TEST_P(LinkReceiveTest, FrameRules) {
    const ReceiveCase& c = GetParam();
    PtyPeer& peer = OpenPeer();
    std::thread reader = AnswerNextRequest(peer, c.input);
    EXPECT_EQ(link_->TransactFrame("V"), c.result);
    reader.join();
    EXPECT_EQ(link_->RxLength(), c.rxLength);
    EXPECT_EQ(link_->ResponseText(), c.responseText);
}

std::string WithStart(std::string_view payload) {
    return EncodeResponseFrame(payload);
}

const std::string kFrame00 = WithStart("00");
const std::string kLowercase = [] {
    std::string f = EncodeResponseFrame("\x08");  // checksum digits "0A"
    f[3] = 'a';
    return f;
}();
const std::string kZeroInPayload =
    EncodeResponseFrame(std::string("V1\0"
                                    "23",
                                    5));

INSTANTIATE_TEST_SUITE_P(
    Rules, LinkReceiveTest,
    testing::Values(ReceiveCase{"Valid", kFrame00, true, 6, kFrame00},
                    ReceiveCase{"EmptyPayload",
                                "\x02"
                                "02\r",
                                true, 4,
                                "\x02"
                                "02\r"},
                    ReceiveCase{"NoiseWithCarriageReturnBefore", "ab\rcd\r" + kFrame00, true, 6,
                                kFrame00},
                    ReceiveCase{"TwoStartBytes", "\x02xyz" + kFrame00, true, 6, kFrame00},
                    ReceiveCase{"LowercaseChecksum", kLowercase, false, 5, kLowercase},
                    ReceiveCase{"TwoBytes", "\x02\r", false, 2, "\x02\r"},
                    ReceiveCase{"ThreeBytes", "\x02Z\r", false, 3, "\x02Z\r"},
                    ReceiveCase{"ZeroEndsTheTextButNotTheFrame", kZeroInPayload, true, 9,
                                std::string("\x02V1", 3)},
                    // The first complete frame ends the exchange even when its checksum is wrong.
                    ReceiveCase{"BadChecksumThenGood",
                                "\x02"
                                "00"
                                "99\r" +
                                    kFrame00,
                                false, 6,
                                "\x02"
                                "0099\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, MoreThan1024StaleBytesAreDrainedAndTheRestReceived) {
    PtyPeer& peer = OpenPeer();
    // 1024 bytes of noise (thrown away by the drain), then noise and a valid frame that
    // arrive during the wait.
    peer.Send(std::string(1024, 'n') + "zz" + kFrame00);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(link_->TransactFrame("S"));
    EXPECT_EQ(link_->ResponseText(), kFrame00);
}

TEST_F(LinkTest, TheDrainThrowsAwayUpTo1024StaleBytesFrameOrNot) {
    PtyPeer& peer = OpenPeer();
    // A complete, valid answer among the stale bytes is thrown away with them.
    const std::string staleFrame = WithStart("SSTALE000");
    std::string stale = std::string(100, 'n') + staleFrame;
    stale += std::string(1024 - stale.size(), 'n');
    peer.Send(stale);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread reader = AnswerNextRequest(peer, WithStart("SFRESH000"));
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
    EXPECT_EQ(link_->ResponseText(), WithStart("SFRESH000"));
}

// The wait goes on while the idle time is 300 ms or less and ends at 301, also across the
// clock's wrap: a clock that advances 1 ms each time messages are processed makes it exact.
TEST_F(LinkTest, TheIdleLimitEndsTheWaitAt301Milliseconds) {
    OpenPeer();
    for (const std::uint32_t origin : {1000u, 0xFFFFFF00u}) {
        std::uint32_t now = origin;
        int rounds = 0;
        link_->Hooks().clock = [&now] { return now; };
        link_->Hooks().processMessages = [&] {
            ++rounds;
            ++now;
        };
        EXPECT_FALSE(link_->TransactFrame("S"));
        EXPECT_EQ(rounds, 301) << origin;
    }
}

TEST_F(LinkTest, AFrameEndingAtItsByte1024WrapsAndFails) {
    PtyPeer& peer = OpenPeer();
    const std::string longFrame = "\x02" + std::string(1022, 'A') + "\r";  // 1024 bytes
    std::thread reader = AnswerNextRequest(peer, longFrame);
    EXPECT_FALSE(link_->TransactFrame("S"));
    reader.join();
    EXPECT_EQ(link_->RxLength(), 0);
    EXPECT_EQ(link_->ResponseText(), "");
}

TEST_F(LinkTest, AFrameLongerThanTheBufferIsNeverTakenButTheNextOneIs) {
    PtyPeer& peer = OpenPeer();
    // 1030 bytes: after the wrap position 0 no longer holds 0x02, so its CR completes nothing.
    const std::string tooLong = "\x02" + std::string(1028, 'A') + "\r";
    std::thread reader = AnswerNextRequest(peer, tooLong + kFrame00);
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
    EXPECT_EQ(link_->ResponseText(), kFrame00);
}

TEST_F(LinkTest, SilenceEndsAfterTheIdleLimitAndKeepsThePreviousResponse) {
    PtyPeer& peer = OpenPeer();
    std::thread reader = AnswerNextRequest(peer, kFrame00);
    ASSERT_TRUE(link_->TransactFrame("S"));
    reader.join();

    const int roundsBefore = messageRounds_;
    const auto start = Clock::now();
    EXPECT_FALSE(link_->TransactFrame("S"));
    const auto elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(link_->ResponseText(), kFrame00);
    EXPECT_EQ(link_->RxLength(), 0);
    // Pending messages were processed while waiting.
    EXPECT_GT(messageRounds_ - roundsBefore, 10);
}

TEST_F(LinkTest, TheIdleLimitHoldsAcrossTheClockWrap) {
    PtyPeer& peer = OpenPeer();
    // A clock 100 ms before its wrap.
    const auto origin = Clock::now();
    link_->Hooks().clock = [origin] {
        return static_cast<std::uint32_t>(0xFFFFFF9Cu +
                                          static_cast<std::uint32_t>(MillisecondsSince(origin)));
    };
    (void)peer;
    const auto start = Clock::now();
    EXPECT_FALSE(link_->TransactFrame("S"));
    const auto elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 5000);
}

TEST_F(LinkTest, BytesEvery200MillisecondsKeepTheWaitGoing) {
    PtyPeer& peer = OpenPeer();
    std::thread reader([&] {
        peer.Receive(5);
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            peer.Send("x");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peer.Send(kFrame00);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(link_->TransactFrame("S"));
    // Far longer than the idle limit: the trickle never let the wait end.
    EXPECT_GE(MillisecondsSince(start), 1200);
    reader.join();
}

TEST_F(LinkTest, ReusesAnOpenPortWithoutTouchingIt) {
    OpenPeer();
    EXPECT_EQ(portsMade_, 1);
    EXPECT_TRUE(link_->OpenCommPort(1, kLineSettings));
    EXPECT_TRUE(link_->OpenCommPort(1, "garbage"));
    EXPECT_EQ(portsMade_, 1);
    EXPECT_EQ(link_->OpenPortNumber(), 1);
}

TEST_F(LinkTest, SwitchingPortsClosesAndRestoresTheFirst) {
    PtyPeer& first = OpenPeer();
    termios linked{};
    ASSERT_EQ(tcgetattr(first.slave(), &linked), 0);
    EXPECT_EQ(cfgetospeed(&linked), static_cast<speed_t>(B115200));
    EXPECT_EQ(linked.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(linked.c_cflag & (PARENB | CSTOPB), 0u);

    PtyPeer& second = Attach(2);
    EXPECT_TRUE(link_->OpenCommPort(2, kLineSettings));
    EXPECT_EQ(link_->OpenPortNumber(), 2);
    termios restored{};
    ASSERT_EQ(tcgetattr(first.slave(), &restored), 0);
    EXPECT_EQ(cfgetospeed(&restored), static_cast<speed_t>(B9600));

    // The first port is free again for anyone.
    auto other = CreateSerialPort();
    EXPECT_EQ(other->Open(first.path(), ParseLineSettings(kLineSettings)), PortError::None);
    other->Close();

    // Switching to a port that cannot be opened still closes the open one.
    EXPECT_FALSE(link_->OpenCommPort(3, kLineSettings));
    EXPECT_EQ(link_->OpenPortNumber(), 0);
    EXPECT_EQ(link_->LastPortError(), PortError::NotFound);
    ASSERT_EQ(tcgetattr(second.slave(), &restored), 0);
    EXPECT_EQ(cfgetospeed(&restored), static_cast<speed_t>(B9600));
}

TEST_F(LinkTest, AFailedOpenIsNeverReusedAndIsRetried) {
    // Port 0 (or any number) whose open failed must not count as open afterwards.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(link_->OpenCommPort(0, kLineSettings));
        EXPECT_FALSE(link_->TransactFrame("S"));
    }
    EXPECT_EQ(portsMade_, 2);
    // Once the device exists, the next attempt opens it.
    PtyPeer& peer = Attach(0);
    EXPECT_TRUE(link_->OpenCommPort(0, kLineSettings));
    std::thread reader = AnswerNextRequest(peer, kFrame00);
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
}

TEST_F(LinkTest, ALostDeviceIsForgottenAndOpenedAfreshNextTime) {
    PtyPeer& peer = OpenPeer();
    peer.Close();
    const auto start = Clock::now();
    EXPECT_FALSE(link_->TransactFrame("S"));
    EXPECT_LT(MillisecondsSince(start), 5000);
    EXPECT_EQ(link_->LastPortError(), PortError::DeviceLost);
    EXPECT_EQ(link_->OpenPortNumber(), 0);

    // The adapter comes back (under the same number): the next open opens it afresh.
    PtyPeer& back = Attach(1);
    EXPECT_TRUE(link_->OpenCommPort(1, kLineSettings));
    EXPECT_EQ(portsMade_, 2);
    std::thread reader = AnswerNextRequest(back, kFrame00);
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
}

TEST_F(LinkTest, APortClosedWhileMessagesAreProcessedEndsTheWait) {
    OpenPeer();
    link_->Hooks().processMessages = [this] { link_->CloseCommPort(); };
    EXPECT_FALSE(link_->TransactFrame("S"));
    EXPECT_EQ(link_->LastPortError(), PortError::NotOpen);
    EXPECT_EQ(link_->OpenPortNumber(), 0);
}

// A stop asked for while the line was drained (a command line's Ctrl-C): the request does not go
// out, the port is closed.
TEST_F(LinkTest, AStopAskedForBeforeTheRequestSendsNothing) {
    PtyPeer& peer = OpenPeer();
    link_->Hooks().stopRequested = [] { return true; };
    EXPECT_FALSE(link_->TransactFrame("S"));
    EXPECT_EQ(link_->LastExchangeFailure(), ExchangeFailure::NotOpen);
    EXPECT_FALSE(link_->IsOpen());
    EXPECT_EQ(peer.Receive(1, 50), "");
}

// A serial port on a pseudo-terminal whose writes fail with the error a test sets, while that is
// not None: the link's port for a write that fails, everything else as on a wire.
class FailingWritePort final : public SerialPort {
  public:
    FailingWritePort(PortError& error, std::string message)
        : port_(CreateSerialPort()), error_(error), message_(std::move(message)) {}
    using SerialPort::Open;
    using SerialPort::ReadByte;
    PortResult Open(const std::string& path, const std::optional<LineSettings>& line,
                    const OpenWait& wait) override {
        return port_->Open(path, line, wait);
    }
    void Close() override { port_->Close(); }
    bool IsOpen() const override { return port_->IsOpen(); }
    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                        PortResult& lost) override {
        return port_->ReadByte(byte, timeout, lost);
    }
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        if (error_ == PortError::None)
            return port_->Write(bytes, count);
        return {error_, message_};
    }

  private:
    std::unique_ptr<SerialPort> port_;
    PortError& error_;
    std::string message_;
};

// A request that cannot be sent fails the exchange at once, before any wait for an answer, with
// the port's error and message; the port stays open and the next exchange goes out on it. A
// device gone in the write is a lost device, as ever.
TEST_F(LinkTest, ARequestThatCannotBeSentFailsAtOnce) {
    struct Case {
        PortError error;
        ExchangeFailure failure;
        bool stillOpen;
    };
    const Case cases[] = {
        {PortError::Io, ExchangeFailure::NotSent, true},
        {PortError::NotOpen, ExchangeFailure::NotSent, true},
        {PortError::DeviceLost, ExchangeFailure::DeviceLost, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PortErrorName(c.error));
        PortError writeError = PortError::None;
        link_->Hooks().makePort = [&](const std::string&) {
            ++portsMade_;
            return std::make_unique<FailingWritePort>(writeError, "Invalid argument");
        };
        PtyPeer& peer = OpenPeer();
        writeError = c.error;
        const int roundsBefore = messageRounds_;
        EXPECT_FALSE(link_->TransactFrame("S"));
        EXPECT_EQ(messageRounds_, roundsBefore);  // no wait for an answer
        EXPECT_EQ(link_->LastExchangeFailure(), c.failure);
        EXPECT_EQ(link_->LastPortError(), c.error);
        EXPECT_EQ(link_->LastOsMessage(), "Invalid argument");
        EXPECT_EQ(link_->IsOpen(), c.stillOpen);
        EXPECT_EQ(peer.Receive(1, 20), "");

        writeError = PortError::None;
        const int made = portsMade_;
        ASSERT_TRUE(link_->OpenCommPort(1, kLineSettings));
        std::thread reader = AnswerNextRequest(peer, kFrame00);
        EXPECT_TRUE(link_->TransactFrame("S"));
        reader.join();
        EXPECT_EQ(portsMade_, made + (c.stillOpen ? 0 : 1));
        link_->CloseCommPort();
    }
}

// A terminal whose output queue is full (the far side reads nothing): the write gives up after
// 300 ms and the exchange fails as not sent, without waiting for an answer; once the far side
// reads, the next request goes out on the same port.
TEST_F(LinkTest, AFullOutputQueueFailsTheExchangeAsNotSent) {
    PtyPeer& peer = OpenPeer();
    ASSERT_GT(peer.FillOutput(), 0u);
    const int roundsBefore = messageRounds_;
    const auto start = Clock::now();
    EXPECT_FALSE(link_->TransactFrame("S"));
    const auto elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 900);  // the write's bound alone, far below the old second
    EXPECT_EQ(messageRounds_, roundsBefore);
    EXPECT_EQ(link_->LastExchangeFailure(), ExchangeFailure::NotSent);
    EXPECT_EQ(link_->LastPortError(), PortError::Io);
    EXPECT_EQ(link_->LastOsMessage(), WriteTimedOutMessage());
    EXPECT_TRUE(link_->IsOpen());

    while (!peer.Receive(1 << 20, 20).empty()) {
    }
    std::thread reader = AnswerNextRequest(peer, kFrame00);
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
    EXPECT_EQ(portsMade_, 1);
}

TEST_F(LinkTest, ClosingWithoutAnOpenPortIsHarmless) {
    link_->CloseCommPort();
    EXPECT_FALSE(link_->OpenCommPort(5, kLineSettings));
    link_->CloseCommPort();
    EXPECT_EQ(link_->OpenPortNumber(), 0);
}

// A line on a fake microsecond clock: bytes arrive at set times, a read waits on the clock for
// at most its timeout, and every request is answered 100 us after it went out.
struct TimedLine {
    std::chrono::microseconds now{0};
    std::deque<std::pair<std::chrono::microseconds, char>> input;
    std::vector<std::chrono::microseconds> drainTimeouts;  // the reads before the request
    std::optional<std::chrono::microseconds> requestAt;
    std::string answer;

    void Arrive(std::chrono::microseconds at, std::string_view bytes) {
        for (char c : bytes) input.emplace_back(at, c);
    }
};

class TimedLinePort final : public SerialPort {
  public:
    explicit TimedLinePort(TimedLine& line) : line_(line) {}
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
        if (!line_.requestAt)
            line_.drainTimeouts.push_back(timeout);
        if (!line_.input.empty() && line_.input.front().first <= line_.now + timeout) {
            line_.now = std::max(line_.now, line_.input.front().first);
            byte = static_cast<std::uint8_t>(line_.input.front().second);
            line_.input.pop_front();
            return ReadResult::Byte;
        }
        line_.now += timeout;
        return ReadResult::NoByte;
    }
    PortResult Write(const std::uint8_t*, std::size_t) override {
        line_.requestAt = line_.now;
        line_.Arrive(line_.now + 100us, line_.answer);
        return {};
    }

  private:
    TimedLine& line_;
};

// A request goes out only once the line has been quiet for 1 ms: a stray frame that trails an
// answer is thrown away, never taken for the next answer; a pause already long enough is not
// waited for again.
TEST(LinkQuietLine, ARequestWaitsForAQuietLine) {
    using std::chrono::microseconds;
    const std::string stray = EncodeResponseFrame("?00999999");
    // Times count from the last byte the line carried (or from the open, when none came).
    struct Case {
        const char* name;
        bool answerFirst;         // an exchange right before, whose answer ends the line's bytes
        int strayAfterUs;         // a stray frame this long after that answer (-1: none)
        int pauseUs;              // time that passes before the next exchange starts
        int firstDrainTimeoutUs;  // what the drain's first read waits at most
        int requestAtUs;          // when the next request goes out
    };
    const Case cases[] = {
        {"right after the open", false, -1, 0, 1000, 1000},
        {"long after the open", false, -1, 300000, 0, 300000},
        {"right after an answer", true, -1, 0, 1000, 1000},
        {"400 us after an answer", true, -1, 400, 600, 1000},
        {"300 ms after an answer", true, -1, 300000, 0, 300000},
        {"a stray frame 100 us after an answer", true, 100, 0, 1000, 1100},
        {"a stray frame 300 us after an answer", true, 300, 0, 1000, 1300},
        {"a stray frame 800 us after an answer", true, 800, 0, 1000, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line;
        LinkHooks hooks;
        hooks.clock = [&] { return static_cast<std::uint32_t>(line.now.count() / 1000); };
        hooks.quietClock = [&] { return line.now; };
        hooks.makePort = [&](const std::string&) { return std::make_unique<TimedLinePort>(line); };
        SerialLink link(std::move(hooks));
        ASSERT_TRUE(link.OpenCommPort(1, kLineSettings));
        if (c.answerFirst) {
            line.answer = EncodeResponseFrame("SSIM00150");
            ASSERT_TRUE(link.TransactFrame("S"));
            if (c.strayAfterUs >= 0)
                line.Arrive(line.now + microseconds(c.strayAfterUs), stray);
        }
        const microseconds start = line.now;
        line.now += microseconds(c.pauseUs);
        line.requestAt.reset();
        line.drainTimeouts.clear();
        line.answer = EncodeResponseFrame("VTORVEN-M1 SIM1.0");

        EXPECT_TRUE(link.TransactFrame("V"));
        EXPECT_EQ(link.ResponseText(), line.answer);
        ASSERT_FALSE(line.drainTimeouts.empty());
        EXPECT_EQ(line.drainTimeouts.front(), microseconds(c.firstDrainTimeoutUs));
        ASSERT_TRUE(line.requestAt.has_value());
        EXPECT_EQ(*line.requestAt - start, microseconds(c.requestAtUs));
        EXPECT_TRUE(line.input.empty());
    }
}

}  // namespace
}  // namespace torven
