/*
 * Appends one line through a handle opened and closed within the call, and reports a failure as
 * the path plus the Windows error number.
 */
#include <windows.h>

#include <cstdio>

#include "session/append_file.h"

namespace torven {

bool AppendLine(const std::string& path, std::string_view line, std::string& error) {
    // With FILE_APPEND_DATA alone every write goes to the end of the file, whoever else appends.
    const HANDLE file =
        ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        char code[48];
        std::snprintf(code, sizeof code, ": cannot open (error %lu)",
                      static_cast<unsigned long>(::GetLastError()));
        error = path + code;
        return false;
    }
    std::string whole(line);
    // The break joins the text before the write, so that both go out in a single WriteFile.
    whole += "\r\n";
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr);
    // Taken before CloseHandle, which may change the last error; a write that succeeds but falls
    // short is reported as error 0.
    const DWORD code = ok ? 0 : ::GetLastError();
    ::CloseHandle(file);
    if (!ok || written != whole.size()) {
        // With a ten-digit error number the text takes 34 bytes including its terminator.
        char text[48];
        std::snprintf(text, sizeof text, ": cannot write (error %lu)",
                      static_cast<unsigned long>(code));
        error = path + text;
        return false;
    }
    return true;
}

}  // namespace torven
