// The trace of the command line: every frame sent and received, with the time, in hex and as
// text, every key in it replaced by '*'.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "serial/link.h"

namespace torven::cli {

// The bytes with every key field replaced by '*' (and the checksum digits of a frame that carried
// a key, from which a part of the key could be worked out). `lastCommand` is the letter of the
// last request sent: the answer to a trailer write ("I") carries key A's place and key B.
std::string MaskKeys(LinkTrace kind, std::string_view bytes, char lastCommand);

// "HH:MM:SS.mmmZ -> 01 53 35 32 0D  |.S52.|": the time of day (UTC), the direction, the bytes in
// hex and as text (bytes that are not printable as '.').
std::string TraceLine(LinkTrace kind, std::string_view maskedBytes);

// Writes the trace of a link to a stream, keys masked.
class Tracer {
  public:
    explicit Tracer(std::ostream& out) : out_(out) {}
    void operator()(LinkTrace kind, std::string_view bytes);

  private:
    std::ostream& out_;
    char lastCommand_ = 0;
};

}  // namespace torven::cli
