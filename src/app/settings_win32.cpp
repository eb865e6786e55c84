// The stored settings on Windows: values of the key Software\MALDO\TORVEN_Test, in three places of
// the registry, each value read from the first place that holds it:
//
//   1. HKEY_CURRENT_USER\Software\MALDO\TORVEN_Test: the user's own settings, which this tool
//      writes. Every account may write there, administrator or not.
//   2. HKEY_CURRENT_USER\Software\Classes\VirtualStore\MACHINE\SOFTWARE\WOW6432Node\MALDO\TORVEN_Test
//      (the VirtualStore): where Windows put what the 32-bit tool this one replaces stored for a
//      user who may not write under HKEY_LOCAL_MACHINE (registry virtualization, which Windows
//      gives 32-bit programs only). Read, never written.
//   3. HKEY_LOCAL_MACHINE\Software\MALDO\TORVEN_Test in the 32-bit view (Software\Wow6432Node on
//      64-bit Windows, where the 32-bit tool keeps it; on 32-bit Windows there is one view only):
//      the machine's settings, which an administrator sets for every user.
//
// "ScanCommNo" (REG_DWORD) holds the COM port of the last successful link, "KeyA" and "KeyB"
// (REG_SZ) the keys, "JournalFile" (REG_SZ) the journal the window keeps, if any; the subkey
// "Ports" holds "COM<N>" (REG_SZ), the device COM port N names. Every call opens the keys it needs
// and closes them again before it returns.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "serial/port.h"

namespace torven {
namespace {

// One place of the settings key.
struct Place {
    HKEY root;
    const char* path;
    REGSAM view;
};

const Place kUser{HKEY_CURRENT_USER, "Software\\MALDO\\TORVEN_Test", 0};
const Place kVirtualStore{
    HKEY_CURRENT_USER,
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\MALDO\\TORVEN_Test", 0};
const Place kMachine{HKEY_LOCAL_MACHINE, "Software\\MALDO\\TORVEN_Test", KEY_WOW64_32KEY};
const Place kReadOrder[] = {kUser, kVirtualStore, kMachine};

constexpr char kPortValue[] = "ScanCommNo";
constexpr char kKeyAValue[] = "KeyA";
constexpr char kKeyBValue[] = "KeyB";
constexpr char kJournalValue[] = "JournalFile";
constexpr char kPortsKey[] = "Ports";

// The path of the settings key in `place`, or of its subkey `subkey` when one is given.
std::string KeyPath(const Place& place, const char* subkey) {
    std::string path = place.path;
    if (subkey != nullptr)
        path += std::string("\\") + subkey;
    return path;
}

// An open registry key, closed when it goes out of scope.
class RegistryKey {
  public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (handle_ != nullptr)
            ::RegCloseKey(handle_);
    }

    // Opens the key for reading only, so that an account that may not write there still reads
    // what is stored. Never creates it.
    bool OpenForReading(const Place& place, const char* subkey) {
        return ::RegOpenKeyExA(place.root, KeyPath(place, subkey).c_str(), 0,
                               KEY_READ | place.view, &handle_) == ERROR_SUCCESS;
    }

    // Opens the key for setting values, creating it and any missing parent keys. Fails where the
    // account may not set values in it.
    bool OpenForWriting(const Place& place, const char* subkey) {
        return ::RegCreateKeyExA(place.root, KeyPath(place, subkey).c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | place.view, nullptr,
                                 &handle_, nullptr) == ERROR_SUCCESS;
    }

    HKEY Handle() const { return handle_; }

  private:
    HKEY handle_ = nullptr;
};

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value `name` of the settings key (or its subkey) from the first place that holds it;
// nothing when none does. What the first holder stores counts, whatever its type.
std::optional<StoredValue> FindValue(const char* subkey, const char* name) {
    for (const Place& place : kReadOrder) {
        RegistryKey key;
        if (!key.OpenForReading(place, subkey))
            continue;
        StoredValue value;
        DWORD size = 0;
        if (::RegQueryValueExA(key.Handle(), name, nullptr, &value.type, nullptr, &size) !=
            ERROR_SUCCESS) {
            continue;
        }
        value.data.resize(size);
        if (size != 0 && ::RegQueryValueExA(key.Handle(), name, nullptr, &value.type,
                                            value.data.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;  // changed or gone between the two queries: unreadable
        }
        value.data.resize(size);
        return value;
    }
    return std::nullopt;
}

// A text value, or `fallback` when no place holds it or the first that does holds no text.
std::string ReadText(const char* subkey, const char* name, const std::string& fallback) {
    const auto value = FindValue(subkey, name);
    if (!value || value->type != REG_SZ)
        return fallback;
    std::string text(value->data.begin(), value->data.end());
    // Stored text carries its terminating zero (sometimes more than one); it is not part of it.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Sets the value in `place`, creating the key where it is missing. False when nothing could be
// stored.
bool WriteValue(const Place& place, const char* subkey, const char* name, DWORD type,
                const void* data, DWORD size) {
    RegistryKey key;
    return key.OpenForWriting(place, subkey) &&
           ::RegSetValueExA(key.Handle(), name, 0, type, static_cast<const BYTE*>(data), size) ==
               ERROR_SUCCESS;
}

std::string PortValueName(int number) {
    return "COM" + std::to_string(number);
}

class RegistrySettingsStore final : public SettingsStore {
  public:
    std::int32_t LoadCommPort() override {
        // A 32-bit integer, 4 bytes of data; any other type or size leaves the default.
        const auto value = FindValue(nullptr, kPortValue);
        if (!value || value->type != REG_DWORD || value->data.size() != sizeof(std::uint32_t))
            return kDefaultCommPort;
        std::uint32_t port = 0;
        std::memcpy(&port, value->data.data(), sizeof port);
        return static_cast<std::int32_t>(port);
    }

    // The machine's value where the account may write it (an administrator's link still sets the
    // port for every user who has none of their own), and always the user's own: it comes first
    // when read, so an administrator who has one would otherwise start with an older port than
    // the one just stored machine-wide.
    void SaveCommPort(std::int32_t portNumber) override {
        const auto value = static_cast<std::uint32_t>(portNumber);
        WriteValue(kMachine, nullptr, kPortValue, REG_DWORD, &value, sizeof value);
        WriteValue(kUser, nullptr, kPortValue, REG_DWORD, &value, sizeof value);
    }

    // A mapping is the text as stored, except that "COM<n>" is that port's device path.
    std::string DevicePath(int number) override {
        const std::string path = ReadText(kPortsKey, PortValueName(number).c_str(), "");
        return path.empty() ? DefaultDevicePath(number) : DeviceFromName(path);
    }

    // The user's own mapping, which an account without administrator rights may store too.
    bool SaveDevicePath(int number, const std::string& path) override {
        return WriteValue(kUser, kPortsKey, PortValueName(number).c_str(), REG_SZ, path.c_str(),
                          static_cast<DWORD>(path.size() + 1));
    }

    std::string JournalFile() override { return ReadText(nullptr, kJournalValue, ""); }

    std::string KeyA() override { return ReadText(nullptr, kKeyAValue, kDefaultKey); }
    std::string KeyB() override { return ReadText(nullptr, kKeyBValue, kDefaultKey); }
};

}  // namespace

std::unique_ptr<SettingsStore> CreateSettingsStore() {
    return std::make_unique<RegistrySettingsStore>();
}

}  // namespace torven
