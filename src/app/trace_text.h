// One line of a trace of the serial line, as the command line's --trace and the window's exchange
// trace show it.
#pragma once

#include <string>

#include "app/record.h"

namespace torven {

// "HH:MM:SS.mmmZ -> 01 53 35 32 0D  |.S52.|": the time of day (UTC, as the records give it), the
// direction ("->", "<-", "<- drained", "<- incomplete", "<- skipped"), the bytes in hex and as
// text (bytes that are not printable as '.'); a masked byte is "**" and '*'.
std::string TraceLine(const TracedBytes& bytes);

}  // namespace torven
