// The stored settings on Windows: values of the key HKEY_LOCAL_MACHINE\Software\MALDO\TORVEN_Test.
// "ScanCommNo" (REG_DWORD) holds the COM port of the last successful link, "KeyA" and "KeyB"
// (REG_SZ) the keys, "JournalFile" (REG_SZ) the journal the window keeps, if any. Every call opens
// the key and closes it again before it returns.
//
// The key is always reached through the 32-bit view of the registry: the settings are shared with
// the 32-bit tool this one replaces, whose values on 64-bit Windows live under
// Software\Wow6432Node. On 32-bit Windows there is one view only and the flag changes nothing.
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/settings_store.h"
#include "serial/port.h"

namespace torven {
namespace {

constexpr char kKeyPath[] = "Software\\MALDO\\TORVEN_Test";
constexpr char kPortValue[] = "ScanCommNo";
constexpr char kKeyAValue[] = "KeyA";
constexpr char kKeyBValue[] = "KeyB";
constexpr char kJournalValue[] = "JournalFile";
constexpr REGSAM kView = KEY_WOW64_32KEY;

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

    // Opens the key for reading only, so that an account that may not write under
    // HKEY_LOCAL_MACHINE still reads what is stored. Never creates it.
    bool OpenForReading() {
        return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | kView, &handle_) ==
               ERROR_SUCCESS;
    }

    // Opens the key for writing, creating it and any missing parent keys.
    bool OpenForWriting() {
        return ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITE | kView, nullptr, &handle_, nullptr) == ERROR_SUCCESS;
    }

    HKEY Handle() const { return handle_; }

  private:
    HKEY handle_ = nullptr;
};

// A text value, or `fallback` when the key or the value is missing or the value is not text.
std::string ReadText(const char* name, const std::string& fallback) {
    RegistryKey key;
    if (!key.OpenForReading())
        return fallback;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExA(key.Handle(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return fallback;
    }
    std::string text(size, '\0');
    if (size != 0 &&
        ::RegQueryValueExA(key.Handle(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                           &size) != ERROR_SUCCESS) {
        return fallback;
    }
    text.resize(size);
    // Stored text carries its terminating zero (sometimes more than one); it is not part of it.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

class RegistrySettingsStore final : public SettingsStore {
  public:
    std::int32_t LoadCommPort() override {
        RegistryKey key;
        if (!key.OpenForReading())
            return kDefaultCommPort;
        // A 32-bit integer, at most 4 bytes of data; any other type, longer data or a failed
        // query leaves the default.
        DWORD type = 0;
        std::uint32_t value = 0;
        DWORD size = sizeof value;
        if (::RegQueryValueExA(key.Handle(), kPortValue, nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return kDefaultCommPort;
        }
        return static_cast<std::int32_t>(value);
    }

    void SaveCommPort(std::int32_t portNumber) override {
        RegistryKey key;
        if (!key.OpenForWriting())
            return;  // no right to write here: nothing is stored
        const auto value = static_cast<std::uint32_t>(portNumber);
        ::RegSetValueExA(key.Handle(), kPortValue, 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    std::string DevicePath(int number) override { return DefaultDevicePath(number); }
    bool SaveDevicePath(int, const std::string&) override { return false; }

    std::string JournalFile() override { return ReadText(kJournalValue, ""); }

    std::string KeyA() override { return ReadText(kKeyAValue, kDefaultKey); }
    std::string KeyB() override { return ReadText(kKeyBValue, kDefaultKey); }
};

}  // namespace

std::unique_ptr<SettingsStore> CreateSettingsStore() {
    return std::make_unique<RegistrySettingsStore>();
}

}  // namespace torven
