/*
 * Finds the first present device with a friendly name that the port's path opens, by its own name
 * or an alias, and appends that name; without a match the path stands alone.
 */
#include "app/port_tooltip.h"

#include <algorithm>

#include "session/settings_store.h"
#include "serial/port.h"

namespace torven {

std::string PortToolTip(SettingsStore& store, int number,
                        const std::vector<SerialDeviceInfo>& present) {
    const std::string device = store.DevicePath(number);
    for (const SerialDeviceInfo& d : present) {
        const bool opened =
            DeviceFromName(d.device) == device ||
            std::find(d.aliases.begin(), d.aliases.end(), device) != d.aliases.end();
        if (opened && !d.friendlyName.empty())
            return device + " - " + d.friendlyName;
    }
    return device;
}

}  // namespace torven
