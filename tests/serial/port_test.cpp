// The POSIX serial port: what it opens, exclusive use, settings restored at close.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "serial/port.h"
#include "support/pty_peer.h"

namespace torven {
namespace {

using namespace std::chrono_literals;

TEST(PosixPort, RefusesWhatIsNotASerialDevice) {
    char dir[] = "/tmp/torven-port-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/plain";
    std::ofstream(file) << "not a tty";
    const std::pair<std::string, PortError> cases[] = {
        {std::string(dir) + "/missing", PortError::NotFound},
        {file, PortError::NotATerminal},
        {dir, PortError::NotATerminal},
    };
    for (const auto& [path, error] : cases) {
        auto port = CreateSerialPort();
        const PortResult opened = port->Open(path, LineSettings{});
        EXPECT_EQ(opened, error) << path;
        EXPECT_FALSE(port->IsOpen());
        EXPECT_NE(opened.message, "") << path;
    }
    unlink(file.c_str());
    rmdir(dir);
}

TEST(PosixPort, ExclusiveUseHoldsForRootAndEndsAtClose) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    auto exclusive = [&peer] {
        int flag = -1;
        EXPECT_EQ(ioctl(peer.slave(), TIOCGEXCL, &flag), 0);
        return flag;
    };
    auto first = CreateSerialPort();
    ASSERT_EQ(first->Open(peer.path(), LineSettings{}), PortError::None);
    // The terminal refuses every other unprivileged open...
    EXPECT_EQ(exclusive(), 1);
    // ...and the lock refuses root as well.
    auto second = CreateSerialPort();
    EXPECT_EQ(second->Open(peer.path(), LineSettings{}), PortError::Busy);
    first->Close();
    EXPECT_EQ(exclusive(), 0);
    EXPECT_EQ(second->Open(peer.path(), LineSettings{}), PortError::None);
}

TEST(PosixPort, AppliesLineSettingsAndRestoresThePreviousOnes) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(peer.slave(), &before), 0);
    auto port = CreateSerialPort();
    // A pseudo-terminal always keeps 8 data bits without parity; speed and stop bits it keeps.
    ASSERT_EQ(port->Open(peer.path(), ParseLineSettings("19200,n,8,2")), PortError::None);
    termios during{};
    ASSERT_EQ(tcgetattr(peer.slave(), &during), 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B19200));
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), static_cast<tcflag_t>(CSTOPB));
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    port->Close();
    termios after{};
    ASSERT_EQ(tcgetattr(peer.slave(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(PosixPort, ReadsWithinTheTimeoutAndReportsALostDevice) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    auto port = CreateSerialPort();
    ASSERT_EQ(port->Open(peer.path(), LineSettings{}), PortError::None);
    std::uint8_t byte = 0;
    EXPECT_EQ(port->ReadByte(byte, 0us), ReadResult::NoByte);
    EXPECT_EQ(port->ReadByte(byte, 1ms), ReadResult::NoByte);
    // An empty read never gives up before its timeout, also below a millisecond.
    for (const auto timeout : {300us, 1000us, 2500us}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port->ReadByte(byte, timeout), ReadResult::NoByte);
        EXPECT_GE(std::chrono::steady_clock::now() - start, timeout) << timeout.count();
    }
    peer.Send("AB");
    EXPECT_EQ(port->ReadByte(byte, 100ms), ReadResult::Byte);
    EXPECT_EQ(byte, 'A');
    EXPECT_EQ(port->ReadByte(byte, 0us), ReadResult::Byte);
    EXPECT_EQ(byte, 'B');
    const std::uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(port->Write(hello, 2), PortError::None);
    EXPECT_EQ(peer.Receive(2), "hi");
    peer.Close();
    EXPECT_EQ(port->ReadByte(byte, 1ms), ReadResult::DeviceLost);
}

// DiscardInput empties what the terminal received and what the port read ahead into its own
// buffer: no byte written before it is read after it; bytes written after it are read as ever.
TEST(PosixPort, DiscardInputThrowsAwayWhatCameBefore) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    auto port = CreateSerialPort();
    ASSERT_EQ(port->Open(peer.path(), LineSettings{}), PortError::None);
    // The bytes waiting in the terminal's input, until there are `count`.
    const auto waiting = [&peer](int count) {
        int n = 0;
        for (int i = 0; i < 400; ++i) {
            EXPECT_EQ(ioctl(peer.slave(), FIONREAD, &n), 0);
            if (n >= count)
                break;
            std::this_thread::sleep_for(5ms);
        }
        return n;
    };
    std::uint8_t byte = 0;

    // Bytes in the terminal's input.
    peer.Send("stale bytes");
    ASSERT_EQ(waiting(11), 11);
    EXPECT_EQ(port->DiscardInput(), PortError::None);
    EXPECT_EQ(waiting(0), 0);
    EXPECT_EQ(port->ReadByte(byte, 20ms), ReadResult::NoByte);

    // Bytes the port read ahead (all ten came with the first read), and more in the terminal's
    // input.
    peer.Send("0123456789");
    ASSERT_EQ(waiting(10), 10);
    ASSERT_EQ(port->ReadByte(byte, 20ms), ReadResult::Byte);
    EXPECT_EQ(byte, '0');
    peer.Send("ABCDE");
    ASSERT_EQ(waiting(5), 5);
    EXPECT_EQ(port->DiscardInput(), PortError::None);
    EXPECT_EQ(port->ReadByte(byte, 20ms), ReadResult::NoByte);

    peer.Send("Z");
    ASSERT_EQ(port->ReadByte(byte, 1s), ReadResult::Byte);
    EXPECT_EQ(byte, 'Z');
}

TEST(PosixPort, DefaultDevicePaths) {
    EXPECT_EQ(DefaultDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(DefaultDevicePath(20), "/dev/ttyS19");
}

}  // namespace
}  // namespace torven
