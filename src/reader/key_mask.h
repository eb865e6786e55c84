// The masking of keys in what a trace of the serial line shows: every front end's trace (the
// command line's --trace, the window's exchange trace, the reports of a qualification run) shows
// the bytes through one KeyMask, so none of them ever shows a key, whatever the line sends back.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "serial/link.h"

namespace torven {

// What stands in a trace for a masked byte.
inline constexpr char kMaskedByte = '*';

// Follows the frames of one link's trace and masks the keys in them, at the places the command
// builders put them (reader/commands.h):
//  - a request the tool sends: key A of every card command; key A, the new key A and key B of a
//    trailer write; and the checksum digits, from which a part of a key could be worked out;
//  - the answer to a trailer write: key A's place and key B read back, with the checksum digits;
//  - a request-shaped frame that comes back from the line (an echoing half-duplex adapter, a
//    loopback plug, a server that echoes), or a response frame that carries a card command's text:
//    everything after its command's "60";
//  - for a trace opened after requests went out (a frame may be on its way): the bytes before the
//    first frame byte it sees, all of them.
// Received bytes are followed across events in their order (the link tells every byte once): a
// frame answers the oldest request whose answer has not yet been closed by its 0x0D, or the last
// request when every answer has been.
class KeyMask {
  public:
    // `requestsBefore`: requests may have gone out on the line before the trace began.
    explicit KeyMask(bool requestsBefore = false)
        : in_(requestsBefore ? In::Unknown : In::Outside) {}

    // The bytes as a trace may show them, every masked byte replaced by kMaskedByte.
    std::string operator()(LinkTrace kind, std::string_view bytes);

  private:
    enum class In { Unknown, Outside, Request, Response };

    std::string Request(std::string_view frame);
    bool Masked(char byte);

    std::deque<char> awaiting_;  // the letters of the requests not answered yet, oldest first
    char lastRequest_ = 0;
    In in_;
    std::size_t place_ = 0;  // of the next byte in the frame, its start byte at 0
    bool answeringTrailer_ = false;  // a response frame may answer a trailer write
    bool answeringAwaited_ = false;
    bool commandText_ = false;  // a response frame whose payload reads "<letter>60"
};

}  // namespace torven
