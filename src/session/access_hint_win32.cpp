#include "session/failure_text.h"

namespace torven {

// A COM port refuses an open only when another program holds it; the port's own message says so.
std::string AccessHint(const std::string&) {
    return {};
}

}  // namespace torven
