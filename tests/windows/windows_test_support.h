// What the Windows tests share: the COM port of each simulated reader, reading files, and the
// settings store's key
// in Wine's registry (HKEY_LOCAL_MACHINE\Software\MALDO\TORVEN_Test in the 32-bit view, where the
// 32-bit tool this one replaces keeps it on 64-bit Windows).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace torven::test {

// The COM port number of the reader with `role` (TORVEN_COM_<ROLE>, see CMakeLists.txt).
inline int Com(const char* role) {
    const char* value = std::getenv((std::string("TORVEN_COM_") + role).c_str());
    if (value == nullptr)
        ADD_FAILURE() << "TORVEN_COM_" << role << " is not set";
    return value == nullptr ? -1 : std::atoi(value);
}

// What can be read from `handle` until its end.
inline std::string ReadAll(HANDLE handle) {
    std::string text;
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0)
        text.append(buffer, count);
    return text;
}

// The text of the file at `path`; nothing when it cannot be opened.
inline std::optional<std::string> FileText(const std::string& path) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string text = ReadAll(file);
    ::CloseHandle(file);
    return text;
}

inline constexpr char kVendorKey[] = "Software\\MALDO";
inline constexpr char kStoreKey[] = "Software\\MALDO\\TORVEN_Test";
// The two views of HKEY_LOCAL_MACHINE\Software on 64-bit Windows: the 32-bit one (under
// Wow6432Node), which the store uses, and the 64-bit one native to this build.
inline constexpr REGSAM k32 = KEY_WOW64_32KEY;
inline constexpr REGSAM k64 = KEY_WOW64_64KEY;

inline bool KeyExists(const char* path, REGSAM view = k32) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

inline void RemoveVendorKey(REGSAM view) {
    HKEY vendor = nullptr;
    const LONG r =
        ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVendorKey, 0, KEY_ALL_ACCESS | view, &vendor);
    ASSERT_TRUE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) << r;
    if (r == ERROR_SUCCESS) {
        const LONG tree = ::RegDeleteTreeA(vendor, nullptr);  // its subkeys and values
        ::RegCloseKey(vendor);
        ASSERT_EQ(tree, ERROR_SUCCESS);
        ASSERT_EQ(::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kVendorKey, view, 0), ERROR_SUCCESS);
    }
    ASSERT_FALSE(KeyExists(kVendorKey, view));
}

inline void RemoveVendorKeys() {
    RemoveVendorKey(k32);
    RemoveVendorKey(k64);
}

// Creates the store key with its parents in `view` and, given a name, stores that value in it.
inline void StoreValue(const char* name, DWORD type, const std::vector<BYTE>& data,
                       REGSAM view = k32) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kStoreKey, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LONG r = name == nullptr ? ERROR_SUCCESS
                                   : ::RegSetValueExA(key, name, 0, type, data.data(),
                                                      static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(r, ERROR_SUCCESS);
}

// The `count` low bytes of `value`, least significant first.
inline std::vector<BYTE> Bytes(std::uint64_t value, std::size_t count) {
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
    return bytes;
}

// A text value's bytes with the terminating zero.
inline std::vector<BYTE> Text(const std::string& text) {
    return std::vector<BYTE>(text.c_str(), text.c_str() + text.size() + 1);
}

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

inline std::optional<StoredValue> ReadValue(const char* name, REGSAM view = k32) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStoreKey, 0, KEY_QUERY_VALUE | view, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    StoredValue v;
    DWORD size = 0;
    LONG r = ::RegQueryValueExA(key, name, nullptr, &v.type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        v.data.resize(size);
        r = ::RegQueryValueExA(key, name, nullptr, &v.type, v.data.data(), &size);
        v.data.resize(size);
    }
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

}  // namespace torven::test
