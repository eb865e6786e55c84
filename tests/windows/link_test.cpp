// The Windows serial port and the serial link under Wine, against simulated readers behind Wine's
// COM ports. Which COM port carries which reader comes from TORVEN_COM_<ROLE> (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/commands.h"
#include "serial/frame.h"
#include "serial/link.h"
#include "serial/port.h"
#include "sim/reader_protocol.h"
#include "windows_test_support.h"

namespace torven {
namespace {

constexpr char kLineSettings[] = "115200,n,8,1";
constexpr char kKey[] = "3C9E51D7B284";

using test::Com;

// A handle of the COM port opened by the test itself, to look at the port from outside the
// link's own port object.
class RawPort {
  public:
    explicit RawPort(int number)
        : handle_(::CreateFileA(DefaultDevicePath(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~RawPort() {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    DCB State() const {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(::GetCommState(handle_, &dcb));
        return dcb;
    }
    void SetSpeed(DWORD baud, BYTE stopBits) {
        DCB dcb = State();
        dcb.BaudRate = baud;
        dcb.StopBits = stopBits;
        ASSERT_TRUE(::SetCommState(handle_, &dcb));
    }

  private:
    HANDLE handle_;
};

// Reads bytes with the given timeout per read until a 0x0D or until `maxPolls` reads brought none.
std::string ReadFrame(SerialPort& port, int timeoutMs, int maxPolls) {
    std::string bytes;
    std::uint8_t byte = 0;
    for (int idle = 0; idle < maxPolls;) {
        const ReadResult r = port.ReadByte(byte, std::chrono::milliseconds(timeoutMs));
        if (r == ReadResult::DeviceLost)
            break;
        if (r == ReadResult::NoByte) {
            ++idle;
            if (timeoutMs == 0)
                ::Sleep(1);
            continue;
        }
        bytes.push_back(static_cast<char>(byte));
        if (byte == kFrameEnd)
            break;
    }
    return bytes;
}

TEST(WindowsPort, OpensWithTheLineSettingsAndReadsWithinItsTimeout) {
    const int com = Com("NORMAL");
    {
        // Start from other line settings, so that the open has something to change.
        RawPort raw(com);
        ASSERT_TRUE(raw.ok());
        raw.SetSpeed(9600, TWOSTOPBITS);
    }

    auto port = CreateSerialPort();
    const PortResult opened = port->Open(DefaultDevicePath(com), ParseLineSettings(kLineSettings));
    ASSERT_EQ(opened, PortError::None) << opened.message;
    EXPECT_TRUE(port->IsOpen());

    // Nothing waiting: both a read that only takes what is there and a 1 ms read come back
    // empty. (A read on a port whose timeouts were left all zero would wait for a byte forever.)
    std::uint8_t byte = 0;
    for (int timeoutMs : {0, 1}) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(port->ReadByte(byte, std::chrono::milliseconds(timeoutMs)),
                      ReadResult::NoByte)
                << timeoutMs;
        }
    }

    // A request, and its answer read byte by byte with both kinds of read.
    for (int timeoutMs : {1, 0}) {
        const std::string request = EncodeRequestFrame("S");
        ASSERT_EQ(
            port->Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()),
            PortError::None);
        EXPECT_EQ(ReadFrame(*port, timeoutMs, 1000),
                  EncodeResponseFrame("S" + std::string(sim::kDefaultSerial)))
            << "read timeout " << timeoutMs;
    }

    port->Close();
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->ReadByte(byte, std::chrono::milliseconds(1)), ReadResult::NoByte);
    EXPECT_EQ(port->Write(&byte, 1), PortError::NotOpen);

    // The line settings stay on the port after it is closed (only the timeouts are given back).
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked, so the speed and the
    // stop bits are what shows the settings were applied.
    RawPort raw(com);
    ASSERT_TRUE(raw.ok());
    const DCB dcb = raw.State();
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
}

TEST(WindowsPort, OpenOfAMissingPortReportsNotFoundWithTheSystemMessage) {
    auto port = CreateSerialPort();
    const PortResult opened =
        port->Open(DefaultDevicePath(Com("MISSING")), ParseLineSettings(kLineSettings));
    EXPECT_EQ(opened, PortError::NotFound);
    EXPECT_FALSE(port->IsOpen());
    EXPECT_NE(opened.message.find("COM"), std::string::npos) << opened.message;
    EXPECT_NE(opened.message.find("error 2)"), std::string::npos) << opened.message;
}

TEST(WindowsPort, DefaultDevicePathIsTheComDevice) {
    EXPECT_EQ(DefaultDevicePath(3), "\\\\.\\COM3");
    EXPECT_EQ(DefaultDevicePath(12), "\\\\.\\COM12");
}

class WindowsLink : public testing::Test {
  protected:
    SerialLink link_;  // the platform's port, clock and "\\.\COM<n>" paths
};

TEST_F(WindowsLink, ExchangesEveryCommandWithTheReader) {
    ASSERT_TRUE(link_.OpenCommPort(Com("NORMAL"), kLineSettings)) << link_.LastOsMessage();

    ASSERT_TRUE(link_.TransactFrame("S"));
    EXPECT_EQ(link_.RxLength(), kSerialResponseLength);
    EXPECT_EQ(ResponseField(link_.ResponseText(), 3, 8), sim::kDefaultSerial);
    ASSERT_TRUE(link_.TransactFrame("V"));
    EXPECT_EQ(ResponseField(link_.ResponseText(), 3, 16), sim::kDefaultVersion);

    // Sector 1 block 1 (address "05"): write, read, increment, decrement, in this order.
    struct ValueStep {
        ValueCommand command;
        const char* valueHex;
        std::int32_t expected;
    };
    const ValueStep steps[] = {
        {ValueCommand::Write, "000003E8", 1000},
        {ValueCommand::Read, "", 1000},
        {ValueCommand::Increment, "00000005", 1005},
        {ValueCommand::Decrement, "00000403", -22},
        {ValueCommand::Read, "", -22},
    };
    for (const auto& step : steps) {
        const std::string command = BuildValueCommand(step.command, kKey, "05", step.valueHex);
        const bool exchanged = link_.TransactFrame(command);
        const auto result = ExamineValueResponse(exchanged, link_.ResponseText(), link_.RxLength());
        EXPECT_EQ(result.check, ResponseCheck::Ok) << command;
        EXPECT_EQ(result.value, step.expected) << command;
    }

    // The trailer of sector 1 written with the same key A, so the card stays usable.
    const std::string tail = MakeTrailerTail(kKey);
    const bool exchanged = link_.TransactFrame(BuildTrailerCommand(kKey, "07", kKey, tail));
    EXPECT_EQ(ExamineTrailerResponse(exchanged, link_.ResponseText(), link_.RxLength(), tail).check,
              ResponseCheck::Ok);
    EXPECT_EQ(link_.RxLength(), kTrailerResponseLength);
}

TEST_F(WindowsLink, SilentReaderFailsOnceTheIdleLimitHasPassed) {
    ASSERT_TRUE(link_.OpenCommPort(Com("SILENCE"), kLineSettings)) << link_.LastOsMessage();
    const std::uint32_t start = SystemMilliseconds();
    EXPECT_FALSE(link_.TransactFrame("S"));
    const std::uint32_t elapsed = SystemMilliseconds() - start;
    EXPECT_GT(elapsed, SerialLink::kIdleLimitMs);
    EXPECT_LT(elapsed, 5000u);  // the wait ends; the margin is for a loaded machine
    EXPECT_EQ(link_.RxLength(), 0);
    EXPECT_EQ(link_.ResponseText(), "");
    EXPECT_EQ(link_.LastPortError(), PortError::None);
    EXPECT_EQ(link_.OpenPortNumber(), Com("SILENCE"));  // a silent reader is not a lost device
}

// Readers whose answers come with something around them or spread out in time; each answer is
// still taken, twice in a row: the second exchange first drains what the first left behind, and
// waits for the line to be quiet. The LATE_STRAY reader sends a stray frame shaped like the answer
// 0.3 ms after it; a round counts only when that stray frame went out well inside the quiet time
// (the reader's log says how late it was: a loaded machine may hold the reader up beyond it), and
// rounds are run until two have counted.
TEST_F(WindowsLink, TakesAnswersDespiteNoiseTrailingBytesAndGaps) {
    const char* strayLog = std::getenv("TORVEN_STRAY_LOG");
    ASSERT_NE(strayLog, nullptr);
    const std::string log = test::WindowsPath(strayLog);
    // How late the first stray frame since the log was emptied went out, in microseconds.
    const auto firstStrayLateness = [&]() -> std::optional<long> {
        const std::optional<std::string> text = test::FileText(log);
        if (!text || text->find('\n') == std::string::npos)
            return std::nullopt;
        return std::stol(*text);
    };
    constexpr long kStrayDelayUs = 300;
    for (const char* role : {"NOISE", "TRAILING", "LATE_STRAY", "SPLIT"}) {
        SCOPED_TRACE(role);
        const bool timed = std::string_view(role) == "LATE_STRAY";
        ASSERT_TRUE(link_.OpenCommPort(Com(role), kLineSettings));
        int counted = 0;
        for (int attempt = 0; attempt < (timed ? 20 : 1) && counted < (timed ? 2 : 1); ++attempt) {
            if (timed) {
                // The stray frame of an earlier answer goes out first, then the log starts anew.
                ::Sleep(5);
                ::DeleteFileA(log.c_str());
            }
            bool taken = true;
            for (int round = 0; round < 2; ++round) {
                taken = link_.TransactFrame("S") && taken;
                taken = link_.RxLength() == kSerialResponseLength && taken;
                taken = ResponseField(link_.ResponseText(), 3, 8) == sim::kDefaultSerial && taken;
            }
            if (timed) {
                const std::optional<long> late = firstStrayLateness();
                ASSERT_TRUE(late.has_value()) << "the reader sent no stray frame";
                if (*late >= (1000 - kStrayDelayUs) / 2)
                    continue;
            }
            ++counted;
            EXPECT_TRUE(taken) << link_.ResponseText();
        }
        EXPECT_GE(counted, timed ? 2 : 1) << "the reader never sent its stray frame on time";
    }
}

TEST_F(WindowsLink, SwitchesPortsAndNeverReusesAFailedOpen) {
    const int normal = Com("NORMAL");
    const int noCard = Com("NOCARD");
    const std::string read = BuildValueCommand(ValueCommand::Read, kKey, "05");
    const auto readStatus = [&] {
        EXPECT_TRUE(link_.TransactFrame(read));
        return std::string(ResponseField(link_.ResponseText(), 3, 2));
    };

    ASSERT_TRUE(link_.OpenCommPort(normal, kLineSettings));
    EXPECT_EQ(readStatus(), sim::status::kOk);
    EXPECT_TRUE(link_.OpenCommPort(normal, kLineSettings));  // reused

    // Another port: the reader there has no card, so its answers show which port is in use.
    ASSERT_TRUE(link_.OpenCommPort(noCard, kLineSettings));
    EXPECT_EQ(link_.OpenPortNumber(), noCard);
    EXPECT_EQ(readStatus(), sim::status::kNoCard);

    // Ports that cannot be opened, each asked for twice: a failed open is never counted as open.
    for (int number : {Com("MISSING"), 0}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(link_.OpenCommPort(number, kLineSettings)) << number;
            EXPECT_EQ(link_.LastPortError(), PortError::NotFound) << number;
            EXPECT_FALSE(link_.LastOsMessage().empty());
            EXPECT_EQ(link_.OpenPortNumber(), 0);
            EXPECT_FALSE(link_.TransactFrame("S"));
            EXPECT_EQ(link_.LastPortError(), PortError::NotOpen);
        }
    }

    // Back to the first reader, which was closed on the way and opens again.
    ASSERT_TRUE(link_.OpenCommPort(normal, kLineSettings)) << link_.LastOsMessage();
    EXPECT_EQ(readStatus(), sim::status::kOk);
    link_.CloseCommPort();
    EXPECT_EQ(link_.OpenPortNumber(), 0);
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST_F(WindowsLink, ForgetsAPortWhoseDeviceHasGone) {
    const int com = Com("UNPLUG");
    const char* unplugFile = std::getenv("TORVEN_UNPLUG_FILE");
    ASSERT_NE(unplugFile, nullptr);
    const std::string unplug = test::WindowsPath(unplugFile);

    ASSERT_TRUE(link_.OpenCommPort(com, kLineSettings)) << link_.LastOsMessage();
    ASSERT_TRUE(link_.TransactFrame("S"));

    // Unplug: the reader closes its side of the line and removes its link as it exits; the
    // unplug file goes once it has.
    const HANDLE flag =
        ::CreateFileA(unplug.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(flag, INVALID_HANDLE_VALUE);
    ::CloseHandle(flag);
    for (int i = 0; i < 500 && Exists(unplug); ++i) ::Sleep(10);
    ASSERT_FALSE(Exists(unplug)) << "the reader did not go away";

    EXPECT_FALSE(link_.TransactFrame("S"));
    EXPECT_EQ(link_.LastPortError(), PortError::DeviceLost) << link_.LastOsMessage();
    EXPECT_FALSE(link_.LastOsMessage().empty());
    EXPECT_EQ(link_.OpenPortNumber(), 0);
    // The next open tries the device afresh instead of reporting the dead port as open.
    EXPECT_FALSE(link_.OpenCommPort(com, kLineSettings));
    EXPECT_EQ(link_.LastPortError(), PortError::NotFound);
}

}  // namespace
}  // namespace torven
