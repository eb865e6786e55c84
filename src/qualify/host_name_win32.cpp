/*
 * Asks Windows for the DNS host name in UTF-16 and returns it converted to UTF-8.
 */
#include <windows.h>

#include <iterator>

#include "qualify/host_name.h"

namespace torven::qualify {

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0)
        return {};
    // Two passes: the first returns only the byte count. size leaves out the NUL, so none ends up
    // inside out.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0,
                                            nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), bytes, nullptr,
                              nullptr);
    return out;
}

}  // namespace torven::qualify
