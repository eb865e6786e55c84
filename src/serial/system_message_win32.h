// The text Windows gives for an error code, shared by the Win32 serial port and sockets.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace torven {

// The operating system's text for an error code, without the trailing line break.
inline std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) {
        message.assign(text, length);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
    }
    if (text != nullptr)
        ::LocalFree(text);
    char code_text[32];
    std::snprintf(code_text, sizeof code_text, "error %lu", static_cast<unsigned long>(code));
    return message.empty() ? std::string(code_text) : message + " (" + code_text + ")";
}

}  // namespace torven
