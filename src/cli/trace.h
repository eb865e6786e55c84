// The trace of the command line: every frame sent and received, with the time, in hex and as
// text, every key in it replaced by '*'.
#pragma once

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "serial/link.h"

namespace torven::cli {

// "HH:MM:SS.mmmZ -> 01 53 35 32 0D  |.S52.|": the time of day (UTC), the direction, the bytes in
// hex and as text (bytes that are not printable as '.').
std::string TraceLine(LinkTrace kind, std::string_view maskedBytes);

// Writes the trace of a link to a stream, keys masked.
//
// A request frame comes whole: key A, and the new key A and key B of a trailer write ("I"), are
// masked at their places, with the checksum digits (from which a part of a key could be worked
// out). Received bytes are masked by their place in the response frame they belong to, however
// they come: in a complete frame, drained before a later request, or left incomplete when a wait
// ended. Places count from the frame's last 0x02 across these events, and a frame answers the
// oldest request whose answer has not yet been closed by its 0x0D (the last request when every
// answer has been). The answer to a trailer write carries key A's place and key B read back.
class Tracer {
  public:
    explicit Tracer(std::ostream& out) : out_(out) {}
    void operator()(LinkTrace kind, std::string_view bytes);
    // Writes a line of text among the frames: "HH:MM:SS.mmmZ -- <text>".
    void Note(std::string_view text);

    // The bytes as the trace shows them, every key replaced by '*'; takes note of the requests
    // and of the place in the response frame.
    std::string Mask(LinkTrace kind, std::string_view bytes);

  private:
    std::ostream& out_;
    std::deque<char> awaiting_;  // the letters of the requests not answered yet, oldest first
    char lastRequest_ = 0;
    // In a response frame: the place of the next byte (the 0x02 is at 0), the letter of the
    // request it answers, and whether that request is the first of awaiting_.
    std::optional<std::size_t> place_;
    char answering_ = 0;
    bool answeringAwaited_ = false;
};

}  // namespace torven::cli
