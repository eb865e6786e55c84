// The registry store on Wine's registry: HKEY_LOCAL_MACHINE\Software\MALDO\TORVEN_Test in the
// 32-bit view, where the 32-bit tool this one replaces keeps it on 64-bit Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>  // after windows.h

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "windows_test_support.h"

namespace torven {
namespace {

using test::Bytes;
using test::k32;
using test::k64;
using test::KeyExists;
using test::kStoreKey;
using test::kVendorKey;
using test::ReadValue;
using test::RemoveVendorKeys;
using test::StoreValue;
using test::Text;

void CreateStoreKey() {
    StoreValue(nullptr, REG_NONE, {});
}

// Lets every account read the store key and none write it, as HKEY_LOCAL_MACHINE is for an
// account without administrator rights.
void MakeReadOnly() {
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStoreKey, 0, WRITE_DAC | k32, &key),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    ::LocalFree(descriptor);
    ::RegCloseKey(key);
    HKEY probe = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStoreKey, 0, KEY_WRITE | k32, &probe),
              ERROR_ACCESS_DENIED);
}

class RegistryStore : public testing::Test {
  protected:
    void SetUp() override { RemoveVendorKeys(); }
    void TearDown() override { RemoveVendorKeys(); }
    std::unique_ptr<SettingsStore> store_ = CreateSettingsStore();
};

TEST_F(RegistryStore, LoadsTheStoredPortOrOne) {
    enum class Setup { NoKey, KeyOnly, Value };
    struct Case {
        const char* name;
        Setup setup;
        DWORD type;
        std::vector<BYTE> data;
        std::int32_t expected;
        std::optional<std::uint32_t> in64 = std::nullopt;  // a REG_DWORD in the 64-bit view as well
    };
    const Case cases[] = {
        {"no key", Setup::NoKey, REG_NONE, {}, 1},
        {"key without value", Setup::KeyOnly, REG_NONE, {}, 1},
        {"32-bit integer 5", Setup::Value, REG_DWORD, Bytes(5, 4), 5},
        {"32-bit integer 0", Setup::Value, REG_DWORD, Bytes(0, 4), 0},
        {"32-bit integer 99", Setup::Value, REG_DWORD, Bytes(99, 4), 99},
        {"32-bit integer -1", Setup::Value, REG_DWORD, Bytes(0xFFFFFFFF, 4), -1},
        {"text \"5\"", Setup::Value, REG_SZ, Text("5"), 1},
        {"64-bit integer 5", Setup::Value, REG_QWORD, Bytes(5, 8), 1},
        {"REG_DWORD with 8 bytes", Setup::Value, REG_DWORD, Bytes(7, 8), 1},
        {"binary 4 bytes", Setup::Value, REG_BINARY, Bytes(6, 4), 1},
        {"5 in the 64-bit view only", Setup::NoKey, REG_NONE, {}, 1, 5},
        {"5 in the 32-bit view, 8 in the 64-bit one", Setup::Value, REG_DWORD, Bytes(5, 4), 5, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveVendorKeys();
        if (c.setup == Setup::KeyOnly)
            CreateStoreKey();
        if (c.setup == Setup::Value)
            StoreValue("ScanCommNo", c.type, c.data);
        if (c.in64)
            StoreValue("ScanCommNo", REG_DWORD, Bytes(*c.in64, 4), k64);

        EXPECT_EQ(store_->LoadCommPort(), c.expected);

        // The read changed nothing: no key appeared, the stored value is as it was.
        EXPECT_EQ(KeyExists(kVendorKey), c.setup != Setup::NoKey);
        const auto after = ReadValue("ScanCommNo");
        ASSERT_EQ(after.has_value(), c.setup == Setup::Value);
        if (after) {
            EXPECT_EQ(after->type, c.type);
            EXPECT_EQ(after->data, c.data);
        }
        if (c.in64) {
            const auto other = ReadValue("ScanCommNo", k64);
            ASSERT_TRUE(other.has_value());
            EXPECT_EQ(other->data, Bytes(*c.in64, 4));
        }
    }
}

TEST_F(RegistryStore, SaveCreatesTheKeyWithItsParentsAndStoresA32BitInteger) {
    const struct {
        const char* name;
        bool textFirst;  // a text value of that name is there before
        std::int32_t port;
    } cases[] = {{"fresh", false, 7}, {"over a text value", true, 20}, {"zero", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveVendorKeys();
        if (c.textFirst)
            StoreValue("ScanCommNo", REG_SZ, Text("3"));

        store_->SaveCommPort(c.port);

        ASSERT_TRUE(KeyExists(kStoreKey));
        EXPECT_FALSE(KeyExists(kVendorKey, k64));  // the 64-bit view is left alone
        const auto stored = ReadValue("ScanCommNo");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(stored->data, Bytes(static_cast<std::uint32_t>(c.port), 4));
        EXPECT_EQ(store_->LoadCommPort(), c.port);
    }
}

TEST_F(RegistryStore, KeysAreTextValuesBesideThePortWithTheDefaultKey) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::pair<DWORD, std::vector<BYTE>>>> values;
        std::string keyA;
        std::string keyB;
    };
    const Case cases[] = {
        {"no key", {}, kDefaultKey, kDefaultKey},
        {"port only", {{"ScanCommNo", {REG_DWORD, Bytes(2, 4)}}}, kDefaultKey, kDefaultKey},
        {"both stored",
         {{"KeyA", {REG_SZ, Text("A0A1A2A3A4A5")}}, {"KeyB", {REG_SZ, Text("B0B1B2B3B4B5")}}},
         "A0A1A2A3A4A5",
         "B0B1B2B3B4B5"},
        {"key B only", {{"KeyB", {REG_SZ, Text("FFFFFFFFFFFF")}}}, kDefaultKey, "FFFFFFFFFFFF"},
        {"as stored, not checked", {{"KeyA", {REG_SZ, Text("12ab")}}}, "12ab", kDefaultKey},
        {"not text", {{"KeyA", {REG_DWORD, Bytes(1, 4)}}}, kDefaultKey, kDefaultKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveVendorKeys();
        for (const auto& [name, value] : c.values) StoreValue(name, value.first, value.second);
        EXPECT_EQ(store_->KeyA(), c.keyA);
        EXPECT_EQ(store_->KeyB(), c.keyB);
        EXPECT_EQ(KeyExists(kVendorKey), !c.values.empty());
    }
}

// An account that may read the key but not write it: the stored settings are still read, and a
// save stores nothing and reports nothing. (Wine does not refuse creating a key under a parent
// that forbids it, so only the refusal of the store key itself is shown here.)
TEST_F(RegistryStore, ReadOnlyAccessReadsTheStoreAndSavesNothing) {
    StoreValue("ScanCommNo", REG_DWORD, Bytes(5, 4));
    StoreValue("KeyA", REG_SZ, Text("A0A1A2A3A4A5"));
    MakeReadOnly();

    EXPECT_EQ(store_->LoadCommPort(), 5);
    EXPECT_EQ(store_->KeyA(), "A0A1A2A3A4A5");
    store_->SaveCommPort(9);
    EXPECT_EQ(store_->LoadCommPort(), 5);
}

TEST_F(RegistryStore, DevicePathIsTheComDevice) {
    EXPECT_EQ(store_->DevicePath(1), "\\\\.\\COM1");
    EXPECT_EQ(store_->DevicePath(20), "\\\\.\\COM20");
}

}  // namespace
}  // namespace torven
