// Appending whole lines to a file that other programs may append to at the same time (a journal):
// each line goes out with one write at the file's end, so lines never interleave or tear. One
// implementation per platform (append_file_posix.cpp, append_file_win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace torven {

// Appends `line` and a line break to the file at `path`, creating it (readable by its owner only
// where the platform has such modes) when it is missing. False, with the reason in `error`, when
// the line could not be written whole.
bool AppendLine(const std::string& path, std::string_view line, std::string& error);

}  // namespace torven
