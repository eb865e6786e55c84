// The serial devices present on this machine, so that a technician can find the adapter a reader
// hangs on. One implementation per platform (device_list_posix.cpp, device_list_win32.cpp),
// picked by the build; the order of device names (device_list.cpp) is shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torven {

// One serial device. Fields that the platform does not know, or that do not apply to the
// device, are empty.
struct SerialDeviceInfo {
    std::string device;                // "/dev/ttyUSB0"; on Windows "COM3"
    std::vector<std::string> aliases;  // Linux: the /dev/serial/by-id and by-path links to it
    std::string driver;                // Linux: kernel driver ("ftdi_sio", "cdc_acm", "serial")
    std::string usbVendorId;           // USB adapters, in lower-case hex digits: "0403"
    std::string usbProductId;          // "6001"
    std::string manufacturer;          // "FTDI"
    std::string product;               // "FT232R USB UART"
    std::string serialNumber;          // "A50285BI"
    std::string description;           // Windows: its device object ("\Device\Serial0")
    std::string friendlyName;          // Windows: the name the system shows for the port
                                       // ("USB-SERIAL CH340 (COM3)")

    bool operator==(const SerialDeviceInfo&) const = default;
};

// The serial devices present on this machine, sorted by device name (SerialDeviceNameLess).
// Linux: the ttys in /sys/class/tty that belong to a device, except the ports that a serial
// driver reserves without any hardware behind them. Windows: the COM ports among the system's
// devices (the Ports class of its device information, with their friendly names and USB ids),
// and those that only the registry's serial device map lists; when neither lists any, the
// COM1..COM255 names the system knows.
std::vector<SerialDeviceInfo> ListSerialDevices();

// True when `path` names a serial device that is there now. Linux: `path`, links followed, is a
// character device. Windows: `path` is "COM<n>" or "\\.\COM<n>" (1 <= n <= 255, any case) and the
// system knows that name.
bool SerialDevicePresent(const std::string& path);

// The order of device names for people: runs of digits compare by their value, so "COM2" comes
// before "COM10" and "ttyS9" before "ttyS10"; everything else compares byte by byte.
bool SerialDeviceNameLess(const std::string& a, const std::string& b);

struct UsbIds {
    std::string vendor;   // four lower-case hex digits: "1a86"
    std::string product;  // "7523"

    bool operator==(const UsbIds&) const = default;
};

// The USB vendor and product ids in a Windows hardware id: "VID_xxxx&PID_xxxx" (four hex digits
// each, any case) as parts of it, as in "USB\VID_1A86&PID_7523&REV_0264" or
// "FTDIBUS\COMPORT&VID_0403&PID_6001"; nothing when it names none.
std::optional<UsbIds> UsbIdsOfHardwareId(std::string_view hardwareId);

#ifndef _WIN32
// ListSerialDevices() on a sysfs tree mounted at `sysRoot` and a device tree at `devRoot`
// (normally "/sys" and "/dev"): device paths and aliases are given below `devRoot`.
std::vector<SerialDeviceInfo> ListSerialDevices(const std::string& sysRoot,
                                                const std::string& devRoot);
#endif

}  // namespace torven
