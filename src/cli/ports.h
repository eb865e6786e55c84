// The ports command: the COM port numbers with the devices they map to, the serial devices
// present, and the storing of a mapping.
#pragma once

#include <iosfwd>
#include <string>

#include "session/settings_store.h"

namespace torven::cli {

// COM1 to COM20 and every COM port mapped beyond them, with the device each maps to and whether
// it is there, then the serial devices present; as one JSON object with `json`. Returns the exit
// status.
int ListPorts(SettingsStore& store, bool json, std::ostream& out);

// Stores COM<number> = device where the window reads it. Returns the exit status.
int MapPort(SettingsStore& store, const std::string& number, const std::string& device,
            std::ostream& out, std::ostream& err);

// Removes this user's mapping of COM<number>. Returns the exit status.
int UnmapPort(SettingsStore& store, const std::string& number, std::ostream& out,
              std::ostream& err);

}  // namespace torven::cli
