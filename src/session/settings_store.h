// The tool's stored settings: the COM port of the last successful link, the device behind each
// COM port number, and the keys. On Windows they live in the registry, the user's own over the
// machine's; elsewhere in an INI file in the user's configuration folder over the system's.
// Reading never fails: anything missing or unreadable gives the default. Storing the port never
// reports a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torven {

inline constexpr char kDefaultKey[] = "3C9E51D7B284";
// On Windows, the environment variable that names the registry key below HKEY_CURRENT_USER of a
// run with settings of its own (torven-m1-try.exe): the store then reads and writes that key alone.
inline constexpr char kSettingsKeyVariable[] = "TORVEN_SETTINGS_KEY";
// The port number used when none is stored.
inline constexpr std::int32_t kDefaultCommPort = 1;

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    // The stored port number ("ScanCommNo"), taken unchanged; 1 when it is missing, unreadable
    // or not a 32-bit integer. Creates nothing.
    virtual std::int32_t LoadCommPort() = 0;
    // Stores the port number, creating the store when it is missing; failures are swallowed.
    virtual void SaveCommPort(std::int32_t portNumber) = 0;

    // The device that COM port `number` names: a configured mapping, or the platform's default.
    virtual std::string DevicePath(int number) = 0;
    // Stores the device that COM port `number` names ("Ports/COM<N>") for this user. False when
    // nothing could be stored.
    virtual bool SaveDevicePath(int number, const std::string& path) = 0;
    // The COM port numbers that have a mapping, in any place the settings are read from, in
    // ascending order.
    virtual std::vector<int> MappedPorts() = 0;
    // Removes this user's mapping of COM port `number` (a mapping set for every user stays).
    // False when the settings could not be written.
    virtual bool RemoveDevicePath(int number) = 0;

    // The file that the window appends a line to for every operation ("Journal/File"); empty
    // when no journal is kept.
    virtual std::string JournalFile() = 0;

    // The initial text of both key boxes ("Keys/KeyA"), and key B of every trailer the tool
    // writes ("Keys/KeyB"). Both default to kDefaultKey; the text is returned as stored.
    virtual std::string KeyA() = 0;
    virtual std::string KeyB() = 0;
};

// The store of this platform.
std::unique_ptr<SettingsStore> CreateSettingsStore();

}  // namespace torven
