// The serial devices of a Linux system, read from sysfs: each tty in class/tty that belongs to a
// device, its driver, the USB device above it and the /dev/serial links udev made for it. Nothing
// is opened, so listing never disturbs a port (an open raises DTR and RTS, which resets some
// devices) and never waits on one that another program holds.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "serial/device_list.h"

namespace torven {
namespace {

namespace fs = std::filesystem;

// The entries of a folder; none when it is missing or unreadable.
std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// The first line of a sysfs attribute without trailing blanks; empty when it cannot be read.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    line.erase(line.find_last_not_of(" \t\r\n") + 1);
    return line;
}

// The last part of what the link `link` points to: the name of a driver or of a bus. Empty when
// `link` is not a link.
std::string LinkName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The device whose driver drives the tty on `device`. Since Linux 6.5 the serial core puts a
// controller and a port device of its own (bus "serial-base", drivers "ctrl" and "port") between
// a UART's device and its tty; the driver that tells the technician something is above them.
fs::path DriverDevice(fs::path device) {
    while (LinkName(device / "subsystem") == "serial-base") device = device.parent_path();
    return device;
}

// The USB device `device` belongs to (the first device above it that reports a vendor id), or
// an empty path when there is none below `sysRoot`.
fs::path UsbDevice(fs::path device, const fs::path& sysRoot) {
    for (; device != sysRoot && device.has_relative_path(); device = device.parent_path()) {
        std::error_code ec;
        if (fs::exists(device / "idVendor", ec))
            return device;
    }
    return {};
}

// The device `path` stands for, links followed as far as they go.
fs::path Resolved(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices(const std::string& sysRoot,
                                                const std::string& devRoot) {
    const fs::path sys = Resolved(sysRoot);
    // udev's stable names, each with the device it points to: by-id from the adapter's own
    // strings, by-path from where it is plugged in.
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const char* folder : {"by-id", "by-path"}) {
        std::vector<fs::path> entries = Entries(fs::path(devRoot) / "serial" / folder);
        std::sort(entries.begin(), entries.end());
        for (const fs::path& link : entries) links.emplace_back(link, Resolved(link));
    }

    std::vector<SerialDeviceInfo> devices;
    for (const fs::path& tty : Entries(sys / "class" / "tty")) {
        std::error_code ec;
        // Virtual consoles, the console and the pseudo-terminal multiplexer have no device.
        const fs::path device = fs::canonical(tty / "device", ec);
        if (ec)
            continue;
        // The serial core sets up a fixed number of ports per driver (the 8250 driver: ttyS0 to
        // ttyS3 or ttyS31, as the kernel is built), found or not; a port without a UART behind it
        // has type 0, PORT_UNKNOWN. Ttys of other drivers have no type.
        if (Attribute(tty / "type") == "0")
            continue;

        SerialDeviceInfo info;
        // A '/' in a device name is a '!' in sysfs.
        std::string name = tty.filename().string();
        std::replace(name.begin(), name.end(), '!', '/');
        info.device = (fs::path(devRoot) / name).string();
        const fs::path node = Resolved(info.device);
        for (const auto& [link, target] : links) {
            if (target == node)
                info.aliases.push_back(link.string());
        }
        info.driver = LinkName(DriverDevice(device) / "driver");
        if (const fs::path usb = UsbDevice(device, sys); !usb.empty()) {
            info.usbVendorId = Attribute(usb / "idVendor");
            info.usbProductId = Attribute(usb / "idProduct");
            info.manufacturer = Attribute(usb / "manufacturer");
            info.product = Attribute(usb / "product");
            info.serialNumber = Attribute(usb / "serial");
        }
        devices.push_back(std::move(info));
    }
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return SerialDeviceNameLess(a.device, b.device);
    });
    return devices;
}

std::vector<SerialDeviceInfo> ListSerialDevices() {
    return ListSerialDevices("/sys", "/dev");
}

bool SerialDevicePresent(const std::string& path) {
    std::error_code ec;
    return fs::is_character_file(path, ec);
}

}  // namespace torven
