// Refusal codes pinned by a file (`qualify --codes FILE`): the reader protocol leaves the status
// codes of a refusal to the reader, so a refusal passes with any status other than "00" unless
// its rule's code is pinned. One line per rule: its id and the two characters of its status;
// '#' starts a comment.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace torven::qualify {

using Codes = std::map<std::string, std::string, std::less<>>;

// The codes of `file`; nothing, with the reason in `error`, for a file that cannot be read, a
// line that names no refusal rule, or a code that is not two printable characters other than
// "00".
std::optional<Codes> ReadCodes(const std::string& file, std::string& error);

}  // namespace torven::qualify
