#include <unistd.h>

#include <climits>

#include "qualify/host_name.h"

namespace torven::qualify {

std::string HostName() {
#if defined(HOST_NAME_MAX)
    char name[HOST_NAME_MAX + 1] = {};
#else
    char name[256] = {};
#endif
    // The name may fill the buffer without a terminating NUL: the last byte stays 0.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace torven::qualify
