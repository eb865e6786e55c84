// One line of a trace of the serial line, as the command line's --trace and the window's exchange
// trace show it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "session/record.h"

namespace torven {

// "HH:MM:SS.mmmZ -> 01 53 35 32 0D  |.S52.|": the time of day (UTC, as the records give it), the
// direction ("->", "<-", "<- drained", "<- incomplete", "<- skipped"), the bytes in hex and as
// text (bytes that are not printable as '.'); a masked byte is "**" and '*'.
std::string TraceLine(const TracedBytes& bytes);

// "HH:MM:SS.mmmZ -- <text>": a note among the lines (what the port noticed at the open).
std::string TraceNote(std::chrono::system_clock::time_point time, std::string_view text);

}  // namespace torven
