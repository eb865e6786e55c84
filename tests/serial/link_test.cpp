// The serial link against a real pseudo-terminal whose far side the test drives.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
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

// Bytes within the idle limit keep the wait going far beyond it, up to the bound on the whole
// time: a frame that completes before the bound is taken, a trickle that goes on is cut at it. The
// link's clock runs 4 times as fast as the line here (a byte every 10 ms is one every 40 ms to
// the link, whose idle limit is then 75 ms of the line's), so the 15 s bound comes after 3.75 s.
TEST_F(LinkTest, BytesWithinTheIdleLimitKeepTheWaitGoingUpToTheTimeBound) {
    constexpr int kSpeed = 4;
    struct Case {
        const char* name;
        int frameAfterMs;  // of the line's time, a byte every 10 ms before it; 0: none
        bool taken;
    };
    const Case cases[] = {
        {"a frame after 1.2 s of the link's clock", 300, true},
        {"a frame after 12 s of the link's clock", 3000, true},
        {"a trickle past the time bound", 0, false},
    };
    const auto origin = Clock::now();
    link_->Hooks().clock = [origin] {
        return static_cast<std::uint32_t>(kSpeed * MillisecondsSince(origin));
    };
    PtyPeer& peer = OpenPeer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            peer.Receive(5);
            const auto start = Clock::now();
            const auto frameAt = start + std::chrono::milliseconds(c.frameAfterMs);
            for (int i = 1; !stop; ++i) {
                const auto next = start + std::chrono::milliseconds(10 * i);
                if (c.frameAfterMs > 0 && next > frameAt) {
                    std::this_thread::sleep_until(frameAt);
                    peer.Send(kFrame00);
                    break;
                }
                std::this_thread::sleep_until(next);
                peer.Send("x");
            }
        });
        const std::uint32_t start = link_->Hooks().clock();
        const int roundsBefore = messageRounds_;
        EXPECT_EQ(link_->TransactFrame("S"), c.taken);
        const std::uint32_t elapsed = link_->Hooks().clock() - start;
        stop = true;
        reader.join();
        // Pending messages were processed all along.
        EXPECT_GT(messageRounds_ - roundsBefore, 100);
        if (c.taken) {
            EXPECT_EQ(link_->ResponseText(), kFrame00);
            EXPECT_GE(elapsed, static_cast<std::uint32_t>(kSpeed * c.frameAfterMs));
        } else {
            EXPECT_EQ(link_->LastExchangeFailure(), ExchangeFailure::NoFrameInTime);
            EXPECT_GT(elapsed, SerialLink::kAnswerTimeLimitMs);
            EXPECT_LT(elapsed, SerialLink::kAnswerTimeLimitMs + 2000);
        }
    }
}

// The idle limit is judged only by a read that began after it had passed and found nothing: a
// thread held up for 340 ms while messages were processed (a busy machine) still takes the answer
// that came meanwhile and waits in the port. Without an answer the read begun past the limit ends
// the wait, and no round of messages follows it.
TEST_F(LinkTest, TheIdleLimitIsJudgedByAReadBegunPastIt) {
    PtyPeer& peer = OpenPeer();
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the answer waits in the port" : "nothing came");
        std::uint32_t now = 5000;
        int rounds = 0;
        link_->Hooks().clock = [&now] { return now; };
        link_->Hooks().processMessages = [&] {
            if (++rounds == 3) {
                if (answered) {
                    EXPECT_EQ(peer.Receive(5), EncodeRequestFrame("S"));
                    peer.Send(kFrame00);
                    // Until the answer is in the port's input.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                now += 340;
            }
        };
        EXPECT_EQ(link_->TransactFrame("S"), answered);
        if (answered) {
            EXPECT_EQ(link_->ResponseText(), kFrame00);
        } else {
            EXPECT_EQ(link_->LastExchangeFailure(), ExchangeFailure::NoAnswer);
            EXPECT_EQ(rounds, 3);
            peer.Receive(5);
        }
    }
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

// DiscardInput throws away what waits in the open port unseen: a stale answer is gone before the
// next exchange, whose drain finds nothing of it. Without an open port it fails as an exchange
// does.
TEST_F(LinkTest, DiscardInputThrowsAwayWhatWaitsUnseen) {
    EXPECT_FALSE(link_->DiscardInput());
    EXPECT_EQ(link_->LastExchangeFailure(), ExchangeFailure::NotOpen);

    PtyPeer& peer = OpenPeer();
    std::string drained;
    link_->Hooks().trace = [&](LinkTrace kind, std::string_view bytes) {
        if (kind == LinkTrace::Drained)
            drained += bytes;
    };
    peer.Send(WithStart("SSTALE000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(link_->DiscardInput());
    EXPECT_TRUE(link_->IsOpen());
    std::thread reader = AnswerNextRequest(peer, WithStart("SFRESH000"));
    EXPECT_TRUE(link_->TransactFrame("S"));
    reader.join();
    EXPECT_EQ(link_->ResponseText(), WithStart("SFRESH000"));
    EXPECT_EQ(drained, "");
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
    std::chrono::microseconds quietTime = kSerialQuietTime;  // the port's
    std::deque<std::pair<std::chrono::microseconds, char>> input;
    std::vector<std::chrono::microseconds> drainTimeouts;  // the reads before the request
    std::optional<std::chrono::microseconds> requestAt;
    std::string answer;
    // Called after each read of the drain that brought nothing.
    std::function<void()> afterEmptyDrainRead;

    void Arrive(std::chrono::microseconds at, std::string_view bytes) {
        for (char c : bytes) input.emplace_back(at, c);
    }
    // `count` bytes, one every `every`, the first at `from`; the pattern repeats.
    void Stream(std::chrono::microseconds from, std::chrono::microseconds every, std::size_t count,
                std::string_view pattern) {
        for (std::size_t i = 0; i < count; ++i)
            input.emplace_back(from + every * static_cast<long>(i), pattern[i % pattern.size()]);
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
        if (!line_.requestAt && line_.afterEmptyDrainRead)
            line_.afterEmptyDrainRead();
        return ReadResult::NoByte;
    }
    PortResult Write(const std::uint8_t*, std::size_t) override {
        line_.requestAt = line_.now;
        line_.Arrive(line_.now + 100us, line_.answer);
        return {};
    }
    std::chrono::microseconds QuietTime() const override { return line_.quietTime; }

  private:
    TimedLine& line_;
};

// A link on the timed line, its clocks the line's.
std::unique_ptr<SerialLink> TimedLink(TimedLine& line, std::function<void()> processMessages = {}) {
    LinkHooks hooks;
    hooks.clock = [&line] { return static_cast<std::uint32_t>(line.now.count() / 1000); };
    hooks.quietClock = [&line] { return line.now; };
    hooks.makePort = [&line](const std::string&) { return std::make_unique<TimedLinePort>(line); };
    if (processMessages)
        hooks.processMessages = std::move(processMessages);
    auto link = std::make_unique<SerialLink>(std::move(hooks));
    EXPECT_TRUE(link->OpenCommPort(1, kLineSettings));
    return link;
}

// A request goes out only once the line has been quiet for the port's quiet time (1 ms on a local
// port, longer through a network hop): a stray frame that trails an answer is thrown away, never
// taken for the next answer; a pause already long enough is not waited for again. No read of the
// drain waits longer than 1 ms.
TEST(LinkQuietLine, ARequestWaitsForAQuietLine) {
    using std::chrono::microseconds;
    const std::string stray = EncodeResponseFrame("?00999999");
    // Times count from the last byte the line carried (or from the open, when none came).
    struct Case {
        const char* name;
        int quietUs;              // the port's quiet time
        bool answerFirst;         // an exchange right before, whose answer ends the line's bytes
        int strayAfterUs;         // a stray frame this long after that answer (-1: none)
        int pauseUs;              // time that passes before the next exchange starts
        int firstDrainTimeoutUs;  // what the drain's first read waits at most
        int requestAtUs;          // when the next request goes out
    };
    const Case cases[] = {
        {"right after the open", 1000, false, -1, 0, 1000, 1000},
        {"long after the open", 1000, false, -1, 300000, 0, 300000},
        {"right after an answer", 1000, true, -1, 0, 1000, 1000},
        {"400 us after an answer", 1000, true, -1, 400, 600, 1000},
        {"300 ms after an answer", 1000, true, -1, 300000, 0, 300000},
        {"a stray frame 100 us after an answer", 1000, true, 100, 0, 1000, 1100},
        {"a stray frame 300 us after an answer", 1000, true, 300, 0, 1000, 1300},
        {"a stray frame 800 us after an answer", 1000, true, 800, 0, 1000, 1800},
        {"a quiet time of 12 ms, right after an answer", 12000, true, -1, 0, 1000, 12000},
        {"a quiet time of 12 ms, 4 ms after an answer", 12000, true, -1, 4000, 1000, 12000},
        {"a quiet time of 12 ms, a stray frame 9 ms after an answer", 12000, true, 9000, 0, 1000,
         21000},
        {"a quiet time of 12 ms, 20 ms after an answer", 12000, true, -1, 20000, 0, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line;
        line.quietTime = microseconds(c.quietUs);
        auto link = TimedLink(line);
        if (c.answerFirst) {
            line.answer = EncodeResponseFrame("SSIM00150");
            ASSERT_TRUE(link->TransactFrame("S"));
            if (c.strayAfterUs >= 0)
                line.Arrive(line.now + microseconds(c.strayAfterUs), stray);
        }
        const microseconds start = line.now;
        line.now += microseconds(c.pauseUs);
        line.requestAt.reset();
        line.drainTimeouts.clear();
        line.answer = EncodeResponseFrame("VTORVEN-M1 SIM1.0");

        EXPECT_TRUE(link->TransactFrame("V"));
        EXPECT_EQ(link->ResponseText(), line.answer);
        ASSERT_FALSE(line.drainTimeouts.empty());
        EXPECT_EQ(line.drainTimeouts.front(), microseconds(c.firstDrainTimeoutUs));
        for (const microseconds timeout : line.drainTimeouts) EXPECT_LE(timeout, 1000us);
        ASSERT_TRUE(line.requestAt.has_value());
        EXPECT_EQ(*line.requestAt - start, microseconds(c.requestAtUs));
        EXPECT_TRUE(line.input.empty());
    }
}

// The line counts as quiet only when a read that began on a line quiet for the whole quiet time
// finds nothing: a thread held up for 5 ms right after an empty read of the drain (a busy
// machine), while a stray frame came, drains the stray before the request goes out.
TEST(LinkQuietLine, TheQuietLineIsJudgedByAReadBegunOnIt) {
    using std::chrono::microseconds;
    TimedLine line;
    auto link = TimedLink(line);
    line.answer = EncodeResponseFrame("SSIM00150");
    ASSERT_TRUE(link->TransactFrame("S"));
    const microseconds answeredAt = line.now;
    const std::string stray = EncodeResponseFrame("?00999999");
    line.afterEmptyDrainRead = [&] {
        if (line.now - answeredAt < 2ms) {
            line.Arrive(line.now + 3ms, stray);
            line.now += 5ms;
        }
    };
    line.requestAt.reset();
    line.answer = EncodeResponseFrame("VTORVEN-M1 SIM1.0");
    EXPECT_TRUE(link->TransactFrame("V"));
    EXPECT_EQ(link->ResponseText(), line.answer);
    ASSERT_TRUE(line.requestAt.has_value());
    // The stray drained 6 ms after the answer, the line quiet for 1 ms after it.
    EXPECT_EQ(*line.requestAt - answeredAt, 7ms);
}

// Every exchange ends: 4096 bytes after the request without a complete frame end it (a 0x02
// restarts the frame, not the count), and so does the first byte more than 15 s after the
// request that completes none; a frame that completes within both is taken. On the timed line.
TEST(LinkBounds, ALineThatNeverStopsSendingEndsTheExchange) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const std::string frame = EncodeResponseFrame("00");  // 6 bytes
    // The line's bytes after the request: `count` of `pattern`, the first `first` after the line
    // starts and one every `every`, then, unless `frameAt` is zero, the frame.
    const auto sends = [&frame](std::size_t count, microseconds first, microseconds every,
                                const char* pattern, milliseconds frameAt = 0ms) {
        return [=](TimedLine& l, microseconds at) {
            l.Stream(at + first, every, count, pattern);
            if (frameAt > 0ms)
                l.Arrive(at + frameAt, frame);
        };
    };
    struct Case {
        const char* name;
        std::function<void(TimedLine&, microseconds start)> line;
        bool taken;
        ExchangeFailure failure;
        std::size_t bytesTaken;  // of the line's bytes after the request
        int endsAtMs;            // after the request, on the link's clock
    };
    const Case cases[] = {
        {"noise without pause", sends(10000, 0us, 87us, "noise"), false,
         ExchangeFailure::NoFrameInBytes, 4096, 356},
        {"start bytes without pause", sends(10000, 0us, 87us, "\x02"), false,
         ExchangeFailure::NoFrameInBytes, 4096, 356},
        {"4090 bytes of noise, then a frame that ends at byte 4096",
         sends(4090, 0us, 87us, "n", 400ms), true, ExchangeFailure::None, 4096, 400},
        {"4091 bytes of noise, then a frame that would end at byte 4097",
         sends(4091, 0us, 87us, "n", 400ms), false, ExchangeFailure::NoFrameInBytes, 4096, 400},
        // The 75th byte comes at 15 s; the first read begun more than 15 s after the request
        // brings nothing.
        {"a byte every 200 ms", sends(200, 200ms, 200ms, "x"), false,
         ExchangeFailure::NoFrameInTime, 75, 15002},
        {"a byte every 200 ms, a frame at 15 s", sends(74, 200ms, 200ms, "x", 15000ms), true,
         ExchangeFailure::None, 80, 15000},
        // Each byte comes to the read begun 300 ms after the last: the idle limit is not passed.
        {"a byte every 300 ms", sends(100, 300ms, 300ms, "x"), false,
         ExchangeFailure::NoFrameInTime, 50, 15002},
        // The read begun 301 ms after the request brings nothing.
        {"a byte every 303 ms", sends(100, 303ms, 303ms, "x"), false, ExchangeFailure::NoAnswer, 0,
         302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line;
        line.now = 7s;
        auto link = TimedLink(line);
        // The request goes out once the line has been quiet for 1 ms after the open; the line's
        // bytes start 100 us after it, where the timed port's answer would.
        line.answer.clear();
        const microseconds requestAt = line.now + kSerialQuietTime;
        c.line(line, requestAt + 100us);
        const std::size_t before = line.input.size();
        EXPECT_EQ(link->TransactFrame("S"), c.taken);
        ASSERT_EQ(line.requestAt, requestAt);
        EXPECT_EQ(link->LastExchangeFailure(), c.failure);
        EXPECT_EQ(before - line.input.size(), c.bytesTaken);
        EXPECT_EQ((line.now - requestAt).count() / 1000, c.endsAtMs);
        if (c.taken) {
            EXPECT_EQ(link->ResponseText(), frame);
        }
    }
    EXPECT_STREQ(ExchangeFailureText(ExchangeFailure::NoFrameInBytes), "no frame in 4096 bytes");
    EXPECT_STREQ(ExchangeFailureText(ExchangeFailure::NoFrameInTime), "no frame in 15000 ms");
}

// While bytes keep coming, before the request and after it, pending messages are processed at
// least every 10 ms of the link's clock, never only after a read that found nothing: a cancel
// (the session closes the port) ends the drain before anything is sent, and the wait for an
// answer within 10 ms. On the timed line, a byte every 100 us.
TEST(LinkBounds, MessagesAreProcessedWhileBytesPourIn) {
    using std::chrono::microseconds;
    for (const bool beforeTheRequest : {true, false}) {
        SCOPED_TRACE(beforeTheRequest ? "in the drain" : "in the wait for the answer");
        TimedLine line;
        std::vector<std::uint32_t> rounds;  // the link's clock at each round of messages
        std::unique_ptr<SerialLink> link;
        link = TimedLink(line, [&] {
            rounds.push_back(static_cast<std::uint32_t>(line.now.count() / 1000));
            if (line.now >= 80ms)
                link->CloseCommPort();
        });
        line.Stream(beforeTheRequest ? 0us : 1100us, 100us, 100000, "n");
        line.answer.clear();
        EXPECT_FALSE(link->TransactFrame("S"));
        EXPECT_EQ(link->LastExchangeFailure(), ExchangeFailure::NotOpen);
        EXPECT_EQ(line.requestAt.has_value(), !beforeTheRequest);
        ASSERT_GE(rounds.size(), 7u);
        EXPECT_LE(rounds.front(), 1 + SerialLink::kMessagesEveryMs);
        for (std::size_t i = 1; i < rounds.size(); ++i)
            EXPECT_LE(rounds[i] - rounds[i - 1], SerialLink::kMessagesEveryMs) << rounds[i];
        EXPECT_LE(line.now, 90ms);
    }
}

}  // namespace
}  // namespace torven
