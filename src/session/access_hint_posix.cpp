/*
 * Turns the group that owns a device into advice for a user who was denied access.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session/failure_text.h"

namespace torven {

std::string AccessHint(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    const group* owner = ::getgrgid(st.st_gid);
    // Without a group entry there is no name to show, and group 0 is root's own.
    if (owner == nullptr || st.st_gid == 0)
        return {};
    const std::string name = owner->gr_name;
    return device + " belongs to the group " + name + ": join it (sudo adduser $USER " + name +
           ") and log in again";
}

}  // namespace torven
