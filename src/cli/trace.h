// The trace of the command line: every frame sent and received, with the time, in hex and as
// text, every key in it replaced by '*'.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "reader/key_mask.h"
#include "serial/link.h"

namespace torven::cli {

// "HH:MM:SS.mmmZ -> 01 53 35 32 0D  |.S52.|": the time of day (UTC), the direction, the bytes in
// hex and as text (bytes that are not printable as '.').
std::string TraceLine(LinkTrace kind, std::string_view maskedBytes);

// Writes the trace of a link to a stream, keys masked (reader/key_mask.h).
class Tracer {
  public:
    explicit Tracer(std::ostream& out) : out_(out) {}
    void operator()(LinkTrace kind, std::string_view bytes);

    // The bytes as the trace shows them, every key replaced by '*'.
    std::string Mask(LinkTrace kind, std::string_view bytes) { return mask_(kind, bytes); }

  private:
    std::ostream& out_;
    KeyMask mask_;
};

}  // namespace torven::cli
