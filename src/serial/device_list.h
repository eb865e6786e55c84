// The serial devices present on this machine, so that a technician can find the adapter a reader
// hangs on. One implementation per platform (device_list_posix.cpp, device_list_win32.cpp),
// picked by the build; the order of device names (device_list.cpp) is shared.
#pragma once

#include <string>
#include <vector>

namespace torven {

// One serial device. Fields that the platform does not know, or that do not apply to the
// device, are empty.
struct SerialDeviceInfo {
    std::string device;                // "/dev/ttyUSB0"; on Windows "COM3"
    std::vector<std::string> aliases;  // Linux: the /dev/serial/by-id and by-path links to it
    std::string driver;                // Linux: kernel driver ("ftdi_sio", "cdc_acm", "serial")
    std::string usbVendorId;           // USB adapters, as the device reports them: "0403"
    std::string usbProductId;          // "6001"
    std::string manufacturer;          // "FTDI"
    std::string product;               // "FT232R USB UART"
    std::string serialNumber;          // "A50285BI"
    std::string description;           // Windows: its device object ("\Device\Serial0")

    bool operator==(const SerialDeviceInfo&) const = default;
};

// The serial devices present on this machine, sorted by device name (SerialDeviceNameLess).
// Linux: the ttys in /sys/class/tty that belong to a device, except the ports that a serial
// driver reserves without any hardware behind them. Windows: the COM ports the registry's
// serial device map lists, or, when it lists none, the COM1..COM255 names the system knows.
std::vector<SerialDeviceInfo> ListSerialDevices();

// True when `path` names a serial device that is there now. Linux: `path`, links followed, is a
// character device. Windows: `path` is "COM<n>" or "\\.\COM<n>" (1 <= n <= 255, any case) and the
// system knows that name.
bool SerialDevicePresent(const std::string& path);

// The order of device names for people: runs of digits compare by their value, so "COM2" comes
// before "COM10" and "ttyS9" before "ttyS10"; everything else compares byte by byte.
bool SerialDeviceNameLess(const std::string& a, const std::string& b);

#ifndef _WIN32
// ListSerialDevices() on a sysfs tree mounted at `sysRoot` and a device tree at `devRoot`
// (normally "/sys" and "/dev"): device paths and aliases are given below `devRoot`.
std::vector<SerialDeviceInfo> ListSerialDevices(const std::string& sysRoot,
                                                const std::string& devRoot);
#endif

}  // namespace torven
