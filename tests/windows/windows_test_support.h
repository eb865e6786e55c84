// What the Windows tests share: the COM port of each simulated reader, a port entered among the
// system's devices, reading files, and the settings store's key in Wine's registry, in each of its
// places: the machine's (HKEY_LOCAL_MACHINE\Software\MALDO\TORVEN_Test in the 32-bit view, where
// the 32-bit tool this one replaces keeps it on 64-bit Windows), the user's own (the same path
// below HKEY_CURRENT_USER), and the copy of the machine's that Windows keeps for a 32-bit program
// run by a user who may not write there (the VirtualStore).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

// after windows.h
#include <initguid.h>  // GUID_DEVCLASS_PORTS defined here
#include <devguid.h>
#include <sddl.h>
#include <setupapi.h>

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

// A place of the store key: the vendor key Software\MALDO there holds the store key TORVEN_Test.
struct Place {
    HKEY root;
    const char* vendorKey;
    REGSAM view;

    // The store key there, or its subkey `subkey`.
    std::string StoreKey(const char* subkey = nullptr) const {
        return std::string(vendorKey) + "\\TORVEN_Test" +
               (subkey == nullptr ? "" : std::string("\\") + subkey);
    }
};
inline const Place kMachine{HKEY_LOCAL_MACHINE, kVendorKey, k32};
inline const Place kMachine64{HKEY_LOCAL_MACHINE, kVendorKey, k64};
inline const Place kUser{HKEY_CURRENT_USER, kVendorKey, 0};
inline const Place kVirtualStore{
    HKEY_CURRENT_USER, "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\MALDO", 0};

inline bool KeyExists(const Place& place, const std::string& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(place.root, path.c_str(), 0, KEY_READ | place.view, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

inline bool KeyExists(const char* path, REGSAM view = k32) {
    return KeyExists(Place{HKEY_LOCAL_MACHINE, kVendorKey, view}, path);
}

inline void RemoveVendorKey(const Place& place) {
    HKEY vendor = nullptr;
    const LONG r =
        ::RegOpenKeyExA(place.root, place.vendorKey, 0, KEY_ALL_ACCESS | place.view, &vendor);
    ASSERT_TRUE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) << r;
    if (r == ERROR_SUCCESS) {
        const LONG tree = ::RegDeleteTreeA(vendor, nullptr);  // its subkeys and values
        ::RegCloseKey(vendor);
        ASSERT_EQ(tree, ERROR_SUCCESS);
        ASSERT_EQ(::RegDeleteKeyExA(place.root, place.vendorKey, place.view, 0), ERROR_SUCCESS);
    }
    ASSERT_FALSE(KeyExists(place, place.vendorKey));
}

// The store key in every place, so that a test starts from nothing stored.
inline void RemoveVendorKeys() {
    for (const Place& place : {kMachine, kMachine64, kUser, kVirtualStore})
        ASSERT_NO_FATAL_FAILURE(RemoveVendorKey(place));
}

// Creates the store key (or its subkey) with its parents in `place` and, given a name, stores
// that value in it.
inline void StoreValue(const char* name, DWORD type, const std::vector<BYTE>& data,
                       const Place& place = kMachine, const char* subkey = nullptr) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(place.root, place.StoreKey(subkey).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS | place.view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LONG r = name == nullptr ? ERROR_SUCCESS
                                   : ::RegSetValueExA(key, name, 0, type, data.data(),
                                                      static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(r, ERROR_SUCCESS);
}

// Makes the store key in `place` one that every account may read and none may write in, as
// HKEY_LOCAL_MACHINE is for an account without administrator rights, while it lives: setting a
// value or creating a subkey there fails with ERROR_ACCESS_DENIED. The key's own security comes
// back when it goes.
class ReadOnlyStoreKey {
  public:
    explicit ReadOnlyStoreKey(const Place& place) : place_(place) {
        HKEY key = Open(READ_CONTROL | WRITE_DAC);
        if (key == nullptr)
            return;
        DWORD size = 0;
        ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
        original_.resize(size);
        if (size == 0 || ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, original_.data(),
                                             &size) != ERROR_SUCCESS) {
            ADD_FAILURE() << "the key's security cannot be read";
            original_.clear();
        }
        // Everyone: setting values and creating subkeys denied, reading granted; nothing
        // inherited from the parent.
        PSECURITY_DESCRIPTOR readOnly = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(
                "D:P(D;;0x6;;;WD)(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly, nullptr)) {
            ADD_FAILURE() << "no security descriptor";
        } else {
            EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readOnly),
                      ERROR_SUCCESS);
            ::LocalFree(readOnly);
        }
        ::RegCloseKey(key);
        HKEY probe = nullptr;
        EXPECT_EQ(::RegCreateKeyExA(place_.root, place_.StoreKey().c_str(), 0, nullptr, 0,
                                    KEY_WRITE | place_.view, nullptr, &probe, nullptr),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(::RegOpenKeyExA(place_.root, place_.StoreKey().c_str(), 0,
                                  KEY_READ | place_.view, &probe),
                  ERROR_SUCCESS);
        ::RegCloseKey(probe);
    }
    ReadOnlyStoreKey(const ReadOnlyStoreKey&) = delete;
    ReadOnlyStoreKey& operator=(const ReadOnlyStoreKey&) = delete;

    // The owner may always change the key's security, whatever it says.
    ~ReadOnlyStoreKey() {
        HKEY key = Open(WRITE_DAC);
        if (key == nullptr || original_.empty())
            return;
        EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, original_.data()),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
        HKEY probe = nullptr;
        EXPECT_EQ(::RegOpenKeyExA(place_.root, place_.StoreKey().c_str(), 0,
                                  KEY_WRITE | place_.view, &probe),
                  ERROR_SUCCESS);
        ::RegCloseKey(probe);
    }

  private:
    HKEY Open(REGSAM access) const {
        HKEY key = nullptr;
        const LONG r = ::RegOpenKeyExA(place_.root, place_.StoreKey().c_str(), 0,
                                       access | place_.view, &key);
        EXPECT_EQ(r, ERROR_SUCCESS) << "the store key cannot be opened to change its security";
        return r == ERROR_SUCCESS ? key : nullptr;
    }

    Place place_;
    std::vector<BYTE> original_;
};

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

inline std::optional<StoredValue> ReadValue(const char* name, const Place& place = kMachine,
                                            const char* subkey = nullptr) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(place.root, place.StoreKey(subkey).c_str(), 0, KEY_QUERY_VALUE | place.view,
                        &key) != ERROR_SUCCESS) {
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

// The data of a value of the store key; empty when it is missing.
inline std::vector<BYTE> StoredData(const char* name, const Place& place = kMachine,
                                    const char* subkey = nullptr) {
    const auto value = ReadValue(name, place, subkey);
    return value ? value->data : std::vector<BYTE>();
}

// Wine reaches Unix paths through drive Z:.
inline std::string WindowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
}

// A COM port entered among the system's devices (the Ports class) as the driver of a USB adapter
// enters its port: a friendly name, hardware ids and the port's name in its device key. Wine
// enters none of its own COM ports there. Removed again when it goes.
class PortDevice {
  public:
    // `hardwareIds`: the ids one after another, each with its terminating zero.
    PortDevice(const std::string& portName, const std::string& friendlyName,
               const std::string& hardwareIds)
        : set_(::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) {
        data_.cbSize = sizeof data_;
        if (!::SetupDiCreateDeviceInfoA(set_, "Ports", &GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                        DICD_GENERATE_ID, &data_)) {
            ADD_FAILURE() << "no device: error " << ::GetLastError();
            return;
        }
        created_ = true;
        const std::string ids = hardwareIds + '\0';  // the list ends with an empty id
        EXPECT_TRUE(::SetupDiSetDeviceRegistryPropertyA(
            set_, &data_, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
            static_cast<DWORD>(ids.size())));
        EXPECT_TRUE(::SetupDiSetDeviceRegistryPropertyA(
            set_, &data_, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(friendlyName.c_str()),
            static_cast<DWORD>(friendlyName.size() + 1)));
        EXPECT_TRUE(::SetupDiRegisterDeviceInfo(set_, &data_, 0, nullptr, nullptr, nullptr));
        const HKEY key =
            ::SetupDiCreateDevRegKeyA(set_, &data_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no device key: error " << ::GetLastError();
            return;
        }
        EXPECT_EQ(::RegSetValueExA(key, "PortName", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(portName.c_str()),
                                   static_cast<DWORD>(portName.size() + 1)),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;
    ~PortDevice() {
        if (created_) {
            EXPECT_TRUE(::SetupDiRemoveDevice(set_, &data_)) << "error " << ::GetLastError();
        }
        ::SetupDiDestroyDeviceInfoList(set_);
    }

  private:
    HDEVINFO set_;
    SP_DEVINFO_DATA data_{};
    bool created_ = false;
};

}  // namespace torven::test
