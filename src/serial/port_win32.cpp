// Serial port on Windows: the COM port opened without sharing for plain blocking access, read
// timeouts that make a one-byte read return within 1 ms, the line settings applied through the
// port's DCB, and the previous timeouts given back at close.
#include <windows.h>

#include <cstdio>

#include "serial/link.h"
#include "serial/port.h"
#include "serial/system_message_win32.h"
#include "serial/text.h"

namespace torven {
namespace {

PortError OpenError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
        case ERROR_DEV_NOT_EXIST:
            return PortError::NotFound;
        // A COM port opened without sharing by someone else answers with access denied.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return PortError::Busy;
        default:
            return PortError::Io;
    }
}

// Errors of a read or write on an open port that mean the device has gone (an adapter pulled
// out, a driver that gave up on it).
bool IsDeviceGone(DWORD code) {
    switch (code) {
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_OPERATION_ABORTED:
        case ERROR_INVALID_HANDLE:
        case ERROR_ACCESS_DENIED:
            return true;
        default:
            return false;
    }
}

class Win32SerialPort final : public SerialPort {
  public:
    using SerialPort::Open;
    using SerialPort::ReadByte;
    ~Win32SerialPort() override { Close(); }

    PortResult Open(const std::string& devicePath, const std::optional<LineSettings>& line,
                    const OpenWait&) override {
        Close();
        const HANDLE handle = ::CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            return {OpenError(code), devicePath + ": " + SystemMessage(code)};
        }
        handle_ = handle;
        // The read timeouts and the millisecond clock follow the system timer, which ticks every
        // 15.6 ms unless asked for 1 ms; while a port is open the link polls once a millisecond.
        ::timeBeginPeriod(1);

        // Once the handle is valid the port is used whatever the timeouts and line settings end up
        // as; a port that refuses them still counts as open.
        savedTimeouts_ = {};
        ::GetCommTimeouts(handle_, &savedTimeouts_);
        SetReadTimeout(1);

        // The settings as the system's own mode text ("115200,n,8,1"), so that what it leaves as
        // the port has it stays.
        if (line) {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            ::GetCommState(handle_, &dcb);
            ::BuildCommDCBA(LineSettingsText(*line).c_str(), &dcb);
            ::SetCommState(handle_, &dcb);
        }
        return {};
    }

    void Close() override {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        ::SetCommTimeouts(handle_, &savedTimeouts_);
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        ::timeEndPeriod(1);
    }

    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    ReadResult ReadByte(std::uint8_t& byte, std::chrono::microseconds timeout,
                        PortResult& lost) override {
        if (handle_ == INVALID_HANDLE_VALUE)
            return ReadResult::NoByte;
        if (timeout.count() <= 0) {
            // Only what is already waiting: ask the driver how much that is, so that an empty
            // input costs no read timeout.
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(handle_, &errors, &status))
                return Failed(::GetLastError(), lost);
            if (status.cbInQue == 0)
                return ReadResult::NoByte;
        } else {
            // The port's timeouts count in whole milliseconds: rounded up, never cut.
            const auto ms = static_cast<DWORD>((timeout.count() + 999) / 1000);
            if (ms != readTimeoutMs_)
                SetReadTimeout(ms);
        }
        DWORD count = 0;
        const BOOL ok = ::ReadFile(handle_, &byte, 1, &count, nullptr);
        if (count == 1)
            return ReadResult::Byte;
        return ok ? ReadResult::NoByte : Failed(::GetLastError(), lost);
    }

    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        if (handle_ == INVALID_HANDLE_VALUE)
            return {PortError::NotOpen, {}};
        while (count > 0) {
            const DWORD chunk = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes, chunk, &written, nullptr)) {
                const DWORD code = ::GetLastError();
                return {IsDeviceGone(code) ? PortError::DeviceLost : PortError::Io,
                        SystemMessage(code)};
            }
            // The write's time ran out before all of it went out.
            if (written < chunk)
                return {PortError::Io, WriteTimedOutMessage()};
            bytes += written;
            count -= written;
        }
        return {};
    }

    // The driver's input buffer purged (the port keeps no bytes of its own: it reads one at a
    // time).
    PortResult DiscardInput() override {
        if (handle_ == INVALID_HANDLE_VALUE || ::PurgeComm(handle_, PURGE_RXCLEAR))
            return {};
        const DWORD code = ::GetLastError();
        return {IsDeviceGone(code) ? PortError::DeviceLost : PortError::Io, SystemMessage(code)};
    }

  private:
    // ReadTotalTimeoutConstant is the longest a one-byte read waits; the interval and multiplier
    // stay 0. Writes are bounded on purpose, unlike a COM port's default of none: a port whose
    // flow control holds the bytes back, or whose driver takes none, would otherwise hang the
    // tool in the write. A write may take kWriteTimeout and a millisecond per byte (the time a
    // byte takes on the wire down to about 10000 baud); one that takes longer fails.
    void SetReadTimeout(DWORD ms) {
        COMMTIMEOUTS applied{};
        applied.ReadIntervalTimeout = 0;
        applied.ReadTotalTimeoutMultiplier = 0;
        applied.ReadTotalTimeoutConstant = ms;
        applied.WriteTotalTimeoutMultiplier = 1;
        applied.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteTimeout.count());
        ::SetCommTimeouts(handle_, &applied);
        readTimeoutMs_ = ms;
    }

    // A failed read brought no byte, unless the device has gone. An aborted read is also what a
    // line error gives on a port that aborts on errors; that port is still there once the error
    // is cleared.
    ReadResult Failed(DWORD code, PortResult& lost) {
        if (!IsDeviceGone(code))
            return ReadResult::NoByte;
        if (code == ERROR_OPERATION_ABORTED) {
            DWORD errors = 0;
            COMSTAT status{};
            if (::ClearCommError(handle_, &errors, &status))
                return ReadResult::NoByte;
        }
        lost = {PortError::DeviceLost, SystemMessage(code)};
        return ReadResult::DeviceLost;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS savedTimeouts_{};
    DWORD readTimeoutMs_ = 0;
};

}  // namespace

std::uint32_t SystemMilliseconds() {
    return ::timeGetTime();
}

std::unique_ptr<SerialPort> CreateSerialPort() {
    return std::make_unique<Win32SerialPort>();
}

std::string DefaultDevicePath(int number) {
    return "\\\\.\\COM" + std::to_string(number);
}

std::string DeviceFromName(const std::string& name) {
    if (const auto number = ComPortNumber(name))
        return DefaultDevicePath(*number);
    return name;
}

}  // namespace torven
