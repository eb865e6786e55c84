// Serial port on POSIX systems: termios raw mode, exclusive use through TIOCEXCL and flock (the
// lock holds for root as well), the previous terminal settings restored at close.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "serial/line_settings.h"
#include "serial/link.h"
#include "serial/port.h"
#include "serial/wait_posix.h"

namespace torven {
namespace {

speed_t BaudConstant(unsigned baud, bool& known) {
    struct Entry {
        unsigned baud;
        speed_t constant;
    };
    static constexpr Entry kTable[] = {
        {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& e : kTable) {
        if (e.baud == baud) {
            known = true;
            return e.constant;
        }
    }
    known = false;
    return B0;
}

// Raw mode with the line settings; unknown values leave the port's own setting in place.
void ApplyLineSettings(termios& tio, const LineSettings& s) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[s.dataBits - 5];
    switch (s.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            tio.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            tio.c_cflag |= PARENB;
            break;
#ifdef CMSPAR
        case Parity::Mark:
            tio.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case Parity::Space:
            tio.c_cflag |= PARENB | CMSPAR;
            break;
#else
        case Parity::Mark:
        case Parity::Space:
            break;
#endif
    }
    // 1.5 stop bits exist only with 5 data bits; termios names it two stop bits.
    if (s.stopBits != StopBits::One)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    bool known = false;
    const speed_t speed = BaudConstant(s.baud, known);
    if (known)
        cfsetspeed(&tio, speed);
}

PortError ErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return PortError::NotFound;
        case EBUSY:
        case EWOULDBLOCK:
            return PortError::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortError::AccessDenied;
        case EISDIR:
        case ENOTTY:
            return PortError::NotATerminal;
        default:
            return PortError::Io;
    }
}

bool IsDeviceGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

class PosixSerialPort final : public SerialPort {
  public:
    using SerialPort::Open;
    using SerialPort::ReadByte;
    ~PosixSerialPort() override { Close(); }

    PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line,
                    const OpenWait&) override {
        Close();
        const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return Fail(ErrorFromErrno(errno), devicePath);
        if (!::isatty(fd)) {
            const int err = errno;
            ::close(fd);
            return Fail(
                err == ENOTTY || err == EINVAL ? PortError::NotATerminal : ErrorFromErrno(err),
                devicePath, err);
        }
        // Exclusive use: the advisory lock keeps out other instances of this tool (also when
        // run as root), TIOCEXCL keeps out every other unprivileged open.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return Fail(err == EWOULDBLOCK ? PortError::Busy : ErrorFromErrno(err), devicePath,
                        err);
        }
        if (::tcgetattr(fd, &saved_) != 0) {
            const int err = errno;
            ::flock(fd, LOCK_UN);
            ::close(fd);
            return Fail(PortError::NotATerminal, devicePath, err);
        }
        ::ioctl(fd, TIOCEXCL);
        fd_ = fd;
        head_ = tail_ = 0;

        termios tio = saved_;
        if (line) {
            ApplyLineSettings(tio, *line);
        } else {
            // No settings: raw mode all the same, speed as the port has it.
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            tio.c_cc[VMIN] = 0;
            tio.c_cc[VTIME] = 0;
        }
        ::tcsetattr(fd, TCSANOW, &tio);
        return {};
    }

    void Close() override {
        if (fd_ < 0)
            return;
        ::tcsetattr(fd_, TCSANOW, &saved_);
        // The exclusive flag lives on the terminal, not on this descriptor: clear it, or the
        // next open of the device fails while someone else still holds it open.
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
        head_ = tail_ = 0;
    }

    bool IsOpen() const override { return fd_ >= 0; }

    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                        PortResult& lost) override {
        if (fd_ < 0)
            return ReadResult::NoByte;
        if (head_ == tail_) {
            const ReadResult r = Fill(timeout, lost);
            if (r != ReadResult::Byte)
                return r;
        }
        byte = buffer_[head_++];
        return ReadResult::Byte;
    }

    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        if (fd_ < 0)
            return {PortError::NotOpen, {}};
        const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The output queue is full: wait for room until the write's time is up. (A wait
                // that ends with an error condition is followed by a write that reports it.)
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd_, POLLOUT, 0};
                if (left.count() > 0 && WaitFor(p, left) > 0)
                    continue;
                return {PortError::Io, WriteTimedOutMessage()};
            }
            const int err = n < 0 ? errno : EIO;
            return {IsDeviceGone(err) ? PortError::DeviceLost : PortError::Io, std::strerror(err)};
        }
        return {};
    }

    // The terminal's input queue flushed, and the bytes read ahead into the port's own buffer
    // dropped.
    PortResult DiscardInput() override {
        head_ = tail_ = 0;
        if (fd_ < 0 || ::tcflush(fd_, TCIFLUSH) == 0)
            return {};
        const int err = errno;
        return {IsDeviceGone(err) ? PortError::DeviceLost : PortError::Io, std::strerror(err)};
    }

  private:
    static PortResult Fail(PortError error, const std::string& path, int err = errno) {
        return {error, path + ": " + std::strerror(err)};
    }

    // Reads what is waiting (at most the buffer's size), waiting up to `timeout` for the first
    // byte.
    // A read that fails for any other reason than a lost device counts as a read that brought no
    // byte.
    ReadResult Fill(std::chrono::microseconds timeout, PortResult& lost) {
        head_ = tail_ = 0;
        pollfd p{fd_, POLLIN, 0};
        const int ready = WaitFor(p, timeout);
        if (ready <= 0)
            return ReadResult::NoByte;
        if (p.revents & POLLNVAL)
            return Lost(EBADF, lost);
        ssize_t n;
        do {
            n = ::read(fd_, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            tail_ = static_cast<std::size_t>(n);
            return ReadResult::Byte;
        }
        if (n == 0)
            return Lost(EIO, lost);  // end of file on a terminal: the far side hung up
        if (IsDeviceGone(errno))
            return Lost(errno, lost);
        return ReadResult::NoByte;
    }

    static ReadResult Lost(int err, PortResult& lost) {
        lost = {PortError::DeviceLost, std::strerror(err)};
        return ReadResult::DeviceLost;
    }

    int fd_ = -1;
    termios saved_{};
    std::uint8_t buffer_[256];
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace

std::uint32_t SystemMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

std::unique_ptr<SerialPort> CreateSerialPort() {
    return std::make_unique<PosixSerialPort>();
}

std::string DefaultDevicePath(int number) {
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::string DeviceFromName(const std::string& name) {
    return name;
}

}  // namespace torven
