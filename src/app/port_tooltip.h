// What a window's port list shows of each COM port when the pointer rests on its number. Shared by
// the Qt window and the Win32 window.
#pragma once

#include <string>
#include <vector>

#include "serial/device_list.h"

namespace torven {

class SettingsStore;

// The tooltip of COM port `number`: the device it opens (a mapping's text, such as a network
// address, or the platform's device), followed by the name the system gives that device where it
// has one among `present` (ListSerialDevices()): "\\.\COM3 - USB-SERIAL CH340 (COM3)".
std::string PortToolTip(SettingsStore& store, int number,
                        const std::vector<SerialDeviceInfo>& present);

}  // namespace torven
