// The host watch on Windows: its own wake-ups only. The system's serial drivers hand their bytes
// to the reader of a port without a worker of their own that a program could time.
#include "qualify/host_watch.h"

namespace torven::qualify {

std::unique_ptr<HostWatch::Path> HostWatch::OpenPath() {
    return nullptr;
}

}  // namespace torven::qualify
