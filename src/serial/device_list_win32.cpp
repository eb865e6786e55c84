// The serial devices of a Windows system: the COM ports in the registry's serial device map,
// which each serial driver fills for the ports it has, and the COM names of the DOS device
// namespace where that map lists nothing.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "serial/device_list.h"

namespace torven {
namespace {

constexpr int kLastComPort = 255;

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

// The COM port number in "COM<n>" (any case), or 0 when `name` is no such name.
int ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || ::_strnicmp(name.c_str(), "COM", 3) != 0 ||
        name[3] == '0') {
        return 0;
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number <= kLastComPort ? number : 0;
}

}  // namespace

std::vector<SerialDeviceInfo> ListSerialDevices() {
    std::vector<SerialDeviceInfo> devices = SerialDeviceMap();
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
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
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
    return ComNumber(name) != 0 && DosDeviceTarget(name).has_value();
}

}  // namespace torven
