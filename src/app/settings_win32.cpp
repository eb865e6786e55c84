// The stored settings on Windows: values of the key Software\MALDO\TORVEN_Test, in three places of
// the registry, each value read from the first place that holds it:
//
//   1. HKEY_CURRENT_USER\Software\MALDO\TORVEN_Test: the user's own settings, which this tool
//      writes. Every account may write there, administrator or not.
//   2.
//   HKEY_CURRENT_USER\Software\Classes\VirtualStore\MACHINE\SOFTWARE\WOW6432Node\MALDO\TORVEN_Test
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
//
// A run with settings of its own (torven-m1-try.exe, the window with a simulated reader) names
// their key below HKEY_CURRENT_USER in the environment variable TORVEN_SETTINGS_KEY: then that key
// is the only place, read and written, and the three above are neither; keys created in it are
// volatile, as the launcher makes it, so that nothing of the run outlives the user's session.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session/settings_store.h"
#include "serial/port.h"
#include "serial/text.h"

namespace torven {
namespace {

// One place of the settings key; keys created there are volatile or not as `options` says.
struct Place {
    HKEY root;
    std::string path;
    REGSAM view;
    DWORD options = REG_OPTION_NON_VOLATILE;
};

const Place kUser{HKEY_CURRENT_USER, "Software\\MALDO\\TORVEN_Test", 0};
const Place kVirtualStore{
    HKEY_CURRENT_USER,
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\MALDO\\TORVEN_Test", 0};
const Place kMachine{HKEY_LOCAL_MACHINE, "Software\\MALDO\\TORVEN_Test", KEY_WOW64_32KEY};

// The key of a run with settings of its own, when TORVEN_SETTINGS_KEY names one (empty: none).
std::optional<Place> RunPlace() {
    const DWORD size = ::GetEnvironmentVariableA(kSettingsKeyVariable, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::string path(size, '\0');
    path.resize(::GetEnvironmentVariableA(kSettingsKeyVariable, path.data(), size));
    if (path.empty())
        return std::nullopt;
    return Place{HKEY_CURRENT_USER, path, 0, REG_OPTION_VOLATILE};
}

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
        return ::RegOpenKeyExA(place.root, KeyPath(place, subkey).c_str(), 0, KEY_READ | place.view,
                               &handle_) == ERROR_SUCCESS;
    }

    // Opens the key for setting values, creating it and any missing parent keys. Fails where the
    // account may not set values in it.
    bool OpenForWriting(const Place& place, const char* subkey) {
        return ::RegCreateKeyExA(place.root, KeyPath(place, subkey).c_str(), 0, nullptr,
                                 place.options, KEY_SET_VALUE | place.view, nullptr, &handle_,
                                 nullptr) == ERROR_SUCCESS;
    }

    HKEY Handle() const { return handle_; }

  private:
    HKEY handle_ = nullptr;
};

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value `name` of the settings key (or its subkey) from the first of `places` that holds it;
// nothing when none does. What the first holder stores counts, whatever its type.
std::optional<StoredValue> FindValue(const std::vector<Place>& places, const char* subkey,
                                     const char* name) {
    for (const Place& place : places) {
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
std::string ReadText(const std::vector<Place>& places, const char* subkey, const char* name,
                     const std::string& fallback) {
    const auto value = FindValue(places, subkey, name);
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
    // The user's places, or the key of a run with settings of its own alone.
    explicit RegistrySettingsStore(const std::optional<Place>& run)
        : places_(run ? std::vector<Place>{*run}
                      : std::vector<Place>{kUser, kVirtualStore, kMachine}),
          machineToo_(!run) {}

    std::int32_t LoadCommPort() override {
        // A 32-bit integer, 4 bytes of data; any other type or size leaves the default.
        const auto value = FindValue(places_, nullptr, kPortValue);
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
    // A run with settings of its own stores it there alone.
    void SaveCommPort(std::int32_t portNumber) override {
        const auto value = static_cast<std::uint32_t>(portNumber);
        if (machineToo_)
            WriteValue(kMachine, nullptr, kPortValue, REG_DWORD, &value, sizeof value);
        WriteValue(places_.front(), nullptr, kPortValue, REG_DWORD, &value, sizeof value);
    }

    // A mapping is the text as stored, except that "COM<n>" is that port's device path.
    std::string DevicePath(int number) override {
        const std::string path = ReadText(places_, kPortsKey, PortValueName(number).c_str(), "");
        return path.empty() ? DefaultDevicePath(number) : DeviceFromName(path);
    }

    // The user's own mapping, which an account without administrator rights may store too.
    bool SaveDevicePath(int number, const std::string& path) override {
        return WriteValue(places_.front(), kPortsKey, PortValueName(number).c_str(), REG_SZ,
                          path.c_str(), static_cast<DWORD>(path.size() + 1));
    }

    std::vector<int> MappedPorts() override {
        std::set<int> numbers;
        for (const Place& place : places_) {
            RegistryKey key;
            if (!key.OpenForReading(place, kPortsKey))
                continue;
            char name[256];
            for (DWORD index = 0;; ++index) {
                DWORD length = sizeof name;
                const LSTATUS status = ::RegEnumValueA(key.Handle(), index, name, &length, nullptr,
                                                       nullptr, nullptr, nullptr);
                if (status == ERROR_MORE_DATA)
                    continue;  // a name longer than any port's
                if (status != ERROR_SUCCESS)
                    break;
                if (const auto number = ComPortNumber(std::string_view(name, length)))
                    numbers.insert(*number);
            }
        }
        return {numbers.begin(), numbers.end()};
    }

    bool RemoveDevicePath(int number) override {
        RegistryKey key;
        if (!key.OpenForWriting(places_.front(), kPortsKey))
            return false;
        const LSTATUS status = ::RegDeleteValueA(key.Handle(), PortValueName(number).c_str());
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }

    std::string JournalFile() override { return ReadText(places_, nullptr, kJournalValue, ""); }

    std::string KeyA() override { return ReadText(places_, nullptr, kKeyAValue, kDefaultKey); }
    std::string KeyB() override { return ReadText(places_, nullptr, kKeyBValue, kDefaultKey); }

  private:
    // In the order they are read; the first is the one written.
    std::vector<Place> places_;
    bool machineToo_;
};

}  // namespace

std::unique_ptr<SettingsStore> CreateSettingsStore() {
    return std::make_unique<RegistrySettingsStore>(RunPlace());
}

}  // namespace torven
