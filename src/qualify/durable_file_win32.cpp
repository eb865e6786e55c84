// Durable files on Windows: write a file beside the target and flush it (FlushFileBuffers), then
// move it into place with MOVEFILE_WRITE_THROUGH, which returns once the move is on the disk.
#include <windows.h>

#include "qualify/durable_file.h"
#include "serial/system_message_win32.h"

namespace torven::qualify {
namespace {

// Converts in two calls: the first, given no buffer, tells how many UTF-16 units the text takes,
// and the second fills a string of that size. The length is passed instead of -1, so no terminator
// is counted; the wstring keeps its own for c_str().
std::wstring Wide(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Why(const std::string& what, DWORD err) {
    return what + ": " + SystemMessage(err);
}

}  // namespace

std::optional<std::string> ReplaceDurably(const std::string& file, const std::string& bytes) {
    const std::string temporary = file + ".new";
    // CREATE_ALWAYS empties a ".new" file left by an earlier run that was cut short. Share mode 0
    // keeps others from opening it while it is written.
    const HANDLE h = ::CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Why("cannot write " + temporary, ::GetLastError());
    DWORD written = 0;
    // The flush comes before the move, so that the final name is not given to bytes still in the
    // cache.
    const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                nullptr) &&
                    written == bytes.size() && ::FlushFileBuffers(h);
    // Read before CloseHandle, which may set the last error itself. The handle must be closed
    // before the delete or the move below: with share mode 0 both would fail while it is open.
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        ::DeleteFileW(Wide(temporary).c_str());
        return Why("cannot write " + temporary, err);
    }
    if (!::MoveFileExW(Wide(temporary).c_str(), Wide(file).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveErr = ::GetLastError();
        ::DeleteFileW(Wide(temporary).c_str());
        return Why("cannot rename " + temporary + " to " + file, moveErr);
    }
    return std::nullopt;
}

std::optional<std::string> RemoveDurably(const std::string& file) {
    if (!::DeleteFileW(Wide(file).c_str())) {
        const DWORD err = ::GetLastError();
        // A missing folder counts like a missing file: there is nothing left to remove.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        return Why("cannot remove " + file, err);
    }
    return std::nullopt;
}

}  // namespace torven::qualify
