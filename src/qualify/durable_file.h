// Files that must be on the disk before what they guard happens (the recovery journal): written
// whole beside their place, flushed, renamed into place and their folder flushed, so that a power
// cut leaves the old file or the new one, never neither. One implementation per platform
// (durable_file_posix.cpp, durable_file_win32.cpp).
#pragma once

#include <optional>
#include <string>

namespace torven::qualify {

// Replaces `file` with `bytes` durably. Nothing on success, else why not.
std::optional<std::string> ReplaceDurably(const std::string& file, const std::string& bytes);
// Removes `file` durably (its folder flushed). Nothing on success or when there was no file, else
// why not.
std::optional<std::string> RemoveDurably(const std::string& file);

}  // namespace torven::qualify
