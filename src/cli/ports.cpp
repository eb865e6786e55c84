/*
 * Lists COM ports with the serial devices behind them, and stores or removes the device that a COM
 * number stands for. The listing, the map and the unmap share one SettingsStore: a port's device
 * is whatever DevicePath returns, and it counts as mapped when that differs from
 * DefaultDevicePath. Map and unmap check their arguments before they touch the store, then read
 * the path back from it to report the result. Results go to `out`, refusals and notes to `err`,
 * and the return value is the exit status.
 */
#include "cli/ports.h"

#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <vector>

#include "session/record_json.h"
#include "cli/cli.h"
#include "reader/convert.h"
#include "serial/device_list.h"
#include "serial/network_device.h"
#include "serial/port.h"

namespace torven::cli {
namespace {

constexpr int kListedPorts = 20;  // the window's port list
// Bounds the number that map and unmap accept; the listing does not apply it to what the store
// returns.
constexpr int kHighestPort = 255;

// COM1 to COM20, as the window lists them, and every COM port mapped beyond them.
std::vector<int> ListedPorts(SettingsStore& store) {
    std::vector<int> numbers;
    for (int n = 1; n <= kListedPorts; ++n) numbers.push_back(n);
    // Mapped numbers up to 20 are skipped because the loop above has already added them: with COM3
    // and COM25 mapped, the list is 1 to 20, then 25.
    for (const int n : store.MappedPorts()) {
        if (n > kListedPorts)
            numbers.push_back(n);
    }
    return numbers;
}

}  // namespace

int ListPorts(SettingsStore& store, bool json, std::ostream& out) {
    const std::vector<SerialDeviceInfo> devices = ListSerialDevices();
    if (json) {
        nlohmann::json ports = nlohmann::json::array();
        for (const int n : ListedPorts(store)) {
            const std::string device = store.DevicePath(n);
            // The strings are converted because dump() throws on a string that is not valid UTF-8;
            // the text listing below writes the same bytes as they stand.
            ports.push_back({{"port", n},
                             {"device", Latin1ToUtf8(device)},
                             {"mapped", device != DefaultDevicePath(n)},
                             {"present", SerialDevicePresent(device)},
                             {"network", IsNetworkDeviceName(device)}});
        }
        // Made an array explicitly, so that with no devices it prints as [] and not as null.
        nlohmann::json present = nlohmann::json::array();
        for (const SerialDeviceInfo& d : devices) {
            nlohmann::json aliases = nlohmann::json::array();
            for (const std::string& alias : d.aliases) aliases.push_back(Latin1ToUtf8(alias));
            present.push_back({{"device", Latin1ToUtf8(d.device)},
                               {"friendly_name", Latin1ToUtf8(d.friendlyName)},
                               {"aliases", std::move(aliases)},
                               {"driver", Latin1ToUtf8(d.driver)},
                               {"usb_vendor_id", Latin1ToUtf8(d.usbVendorId)},
                               {"usb_product_id", Latin1ToUtf8(d.usbProductId)},
                               {"manufacturer", Latin1ToUtf8(d.manufacturer)},
                               {"product", Latin1ToUtf8(d.product)},
                               {"serial_number", Latin1ToUtf8(d.serialNumber)},
                               {"description", Latin1ToUtf8(d.description)}});
        }
        // dump() without an indent keeps the whole object on one line.
        out << nlohmann::json{{"ports", std::move(ports)}, {"devices", std::move(present)}}.dump()
            << '\n';
        return kExitOk;
    }

    for (const int n : ListedPorts(store)) {
        const std::string device = store.DevicePath(n);
        const bool present = SerialDevicePresent(device);
        // A server on the network is not looked for: only an open tells whether it answers.
        const char* state = IsNetworkDeviceName(device) ? "network"
                            : present                   ? "present"
                                                        : "absent";
        // setw holds for the next item alone, so the COM name is joined into one string before it
        // is padded. A path longer than 40 characters is not cut, and the space after it still
        // separates it from the state.
        out << std::left << std::setw(6) << ("COM" + std::to_string(n)) << std::setw(40) << device
            << ' ';
        // Seven is the length of "present" and "network"; padding "absent" to it keeps the
        // "(mapped)" column straight.
        if (device != DefaultDevicePath(n))
            out << std::setw(7) << state << "  (mapped)";
        else
            out << state;
        out << '\n';
    }
    out << "\nSerial devices present:";
    if (devices.empty())
        out << " none";
    out << '\n';
    for (const SerialDeviceInfo& d : devices) {
        out << d.device;
        for (const std::string* field : {&d.friendlyName, &d.driver, &d.description})
            if (!field->empty())
                out << "  " << *field;
        // The product ID is shown only along with a vendor ID.
        if (!d.usbVendorId.empty())
            out << "  USB " << d.usbVendorId << ':' << d.usbProductId;
        for (const std::string* field : {&d.manufacturer, &d.product})
            if (!field->empty())
                out << "  " << *field;
        if (!d.serialNumber.empty())
            out << "  serial " << d.serialNumber;
        out << '\n';
        for (const std::string& alias : d.aliases) out << "    " << alias << '\n';
    }
    return kExitOk;
}

namespace {

// The COM port number of `ports map` and `ports unmap`; nothing, with the reason on `err`, when it
// is not one.
std::optional<int> PortNumberArgument(const char* command, const std::string& number,
                                      std::ostream& err) {
    // Converted as --sector is, so hexadecimal works too: 0x10 names COM16. The empty result is
    // tested first, since the range checks dereference it.
    const auto n = StrToInt(number);
    if (!n || *n < 1 || *n > kHighestPort) {
        err << "torven-m1-cli: ports " << command << ": " << number
            << " is not a COM port number (1 to " << kHighestPort << ")\n";
        return std::nullopt;
    }
    return *n;
}

}  // namespace

int MapPort(SettingsStore& store, const std::string& number, const std::string& device,
            std::ostream& out, std::ostream& err) {
    const auto n = PortNumberArgument("map", number, err);
    if (!n)
        return kExitUsage;
    if (device.empty()) {
        err << "torven-m1-cli: ports map: the device is empty\n";
        return kExitUsage;
    }
    // What --device refuses is never stored, for the same reason.
    if (const std::string problem = DeviceNameProblem(device); !problem.empty()) {
        err << "torven-m1-cli: ports map: " << device << ": " << problem << '\n';
        return kExitUsage;
    }
    // A failed write returns a different status from the refusals above, so a script can tell it
    // from a bad argument.
    if (!store.SaveDevicePath(*n, device)) {
        err << "torven-m1-cli: ports map: the settings could not be written\n";
        return kExitReader;
    }
    out << "COM" << *n << " = " << store.DevicePath(*n) << '\n';
    // An absent device earns a note, not a failure: the mapping stays stored, and the device may
    // be plugged in later. Network names are left out, as presence is not looked up for them.
    if (!IsNetworkDeviceName(device) && !SerialDevicePresent(device))
        err << "torven-m1-cli: note: " << device << " is not there now\n";
    return kExitOk;
}

int UnmapPort(SettingsStore& store, const std::string& number, std::ostream& out,
              std::ostream& err) {
    const auto n = PortNumberArgument("unmap", number, err);
    if (!n)
        return kExitUsage;
    if (!store.RemoveDevicePath(*n)) {
        err << "torven-m1-cli: ports unmap: the settings could not be written\n";
        return kExitReader;
    }
    // Read after the removal, because a mapping outside this user's settings can still apply; the
    // path then differs from the default and the note below says why.
    const std::string device = store.DevicePath(*n);
    out << "COM" << *n << " = " << device << '\n';
    if (device != DefaultDevicePath(*n))
        err << "torven-m1-cli: note: COM" << *n << " is mapped for every user of this machine\n";
    return kExitOk;
}

}  // namespace torven::cli
