// The serial devices of a Windows system: the COM ports among the devices of the system's device
// information (the Ports class, as Device Manager lists them), with their friendly names and the
// USB ids of their hardware ids; the ports that only the registry's serial device map lists, which
// each serial driver fills for the ports it has; and the COM names of the DOS device namespace
// where neither lists any.
#include <windows.h>

#include <devguid.h>
#include <initguid.h>  // GUID_DEVCLASS_PORTS defined here, after windows.h
#include <setupapi.h>

#include <algorithm>
#include <optional>

#include "serial/device_list.h"
#include "serial/text.h"

namespace torven {
namespace {

// The device object the DOS device name `name` stands for ("\Device\Serial0"); nullopt when the
// system does not know the name.
std::optional<std::string> DosDeviceTarget(const std::string& name) {
    char target[1024];
    if (::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0)
        return std::string(target);  // the first of the targets is the current one
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return std::string();  // known, with a target too long to show
    return std::nullopt;
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: value name the device object, data the COM name.
std::vector<SerialDeviceInfo> SerialDeviceMap() {
    std::vector<SerialDeviceInfo> devices;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &key) != ERROR_SUCCESS) {
        return devices;
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        char data[64];
        DWORD dataLength = sizeof data;
        DWORD type = 0;
        const LONG result = ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataLength);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // A value too long for a COM name, or not text, is no port entry.
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        SerialDeviceInfo info;
        info.device.assign(data, dataLength);
        info.device.erase(info.device.find_last_not_of('\0') + 1);  // the stored terminator
        info.description.assign(name, nameLength);
        if (!info.device.empty())
            devices.push_back(std::move(info));
    }
    ::RegCloseKey(key);
    return devices;
}

// A text property of a device; empty when it has none. Several texts (REG_MULTI_SZ) come back
// separated by zeros.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    std::string text(size, '\0');
    if (!::SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(text.data()), size, &size)) {
        return {};
    }
    text.resize(size);
    text.erase(text.find_last_not_of('\0') + 1);  // the terminators
    return text;
}

// The COM name a port device has (the value PortName of its device key); empty for a device of
// the class that is no COM port (a printer port) or has none.
std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    char name[64] = {};
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG result =
        ::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(name) : std::string();
}

// The COM ports among the devices present of the Ports class.
std::vector<SerialDeviceInfo> PortDevices() {
    std::vector<SerialDeviceInfo> devices;
    const HDEVINFO set =
        ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        SerialDeviceInfo info;
        info.device = PortName(set, device);
        if (!ComPortNumber(info.device))
            continue;
        info.friendlyName = DeviceProperty(set, device, SPDRP_FRIENDLYNAME);
        const std::string ids = DeviceProperty(set, device, SPDRP_HARDWAREID);
        for (std::size_t at = 0; at < ids.size();) {
            const std::size_t end = std::min(ids.find('\0', at), ids.size());
            if (const auto usb = UsbIdsOfHardwareId(std::string_view(ids).substr(at, end - at))) {
                info.usbVendorId = usb->vendor;
                info.usbProductId = usb->product;
                break;
            }
            at = end + 1;
        }
        info.description = DosDeviceTarget(info.device).value_or("");
        devices.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices() {
    // The devices first, so that of two entries for one port the device's stays.
    std::vector<SerialDeviceInfo> devices = PortDevices();
    for (SerialDeviceInfo& mapped : SerialDeviceMap()) devices.push_back(std::move(mapped));
    if (devices.empty()) {
        for (int number = 1; number <= kLastComPort; ++number) {
            SerialDeviceInfo info;
            info.device = "COM" + std::to_string(number);
            if (const auto target = DosDeviceTarget(info.device)) {
                info.description = *target;
                devices.push_back(std::move(info));
            }
        }
    }
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return SerialDeviceNameLess(a.device, b.device);
    });
    // One entry per port, should two device objects claim the same name.
    devices.erase(std::unique(devices.begin(), devices.end(),
                              [](const auto& a, const auto& b) { return a.device == b.device; }),
                  devices.end());
    return devices;
}

bool SerialDevicePresent(const std::string& path) {
    constexpr char kDevicePrefix[] = "\\\\.\\";
    std::string name = path;
    if (name.rfind(kDevicePrefix, 0) == 0)
        name.erase(0, sizeof kDevicePrefix - 1);
    return ComPortNumber(name).has_value() && DosDeviceTarget(name).has_value();
}

}  // namespace torven
