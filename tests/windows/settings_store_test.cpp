// The registry store on Wine's registry: the user's own key over the VirtualStore's copy over
// HKEY_LOCAL_MACHINE\Software\MALDO\TORVEN_Test in the 32-bit view, where the 32-bit tool this one
// replaces keeps it on 64-bit Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/settings_store.h"
#include "windows_test_support.h"

namespace torven {
namespace {

using test::Bytes;
using test::KeyExists;
using test::kMachine;
using test::kMachine64;
using test::kStoreKey;
using test::kVendorKey;
using test::ReadValue;
using test::RemoveVendorKeys;
using test::kUser;
using test::kVirtualStore;
using test::ReadOnlyStoreKey;
using test::StoreValue;
using test::Text;

void CreateStoreKey() {
    StoreValue(nullptr, REG_NONE, {});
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
            StoreValue("ScanCommNo", REG_DWORD, Bytes(*c.in64, 4), kMachine64);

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
            const auto other = ReadValue("ScanCommNo", kMachine64);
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
        EXPECT_FALSE(KeyExists(kVendorKey, test::k64));  // the 64-bit view is left alone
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


// One value as a test plants it: in which place, in the store key or its subkey Ports.
struct Planted {
    const test::Place* place;
    const char* subkey;
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

void Plant(const std::vector<Planted>& values) {
    for (const Planted& v : values)
        ASSERT_NO_FATAL_FAILURE(StoreValue(v.name, v.type, v.data, *v.place, v.subkey));
}

// Each value comes from the first place that holds it: the user's own key, then what a 32-bit
// program stored for the user in the VirtualStore, then the machine's key. A key without the
// value passes the reading on; the first value found counts, whatever it holds.
TEST_F(RegistryStore, EachValueComesFromTheFirstPlaceThatHoldsIt) {
    const auto dword = [](std::uint32_t v) { return Bytes(v, 4); };
    struct Case {
        const char* name;
        std::vector<Planted> values;
        std::int32_t port;
        std::string keyA;
        std::string keyB;
        std::string journal;
        std::string com3;
    };
    const std::string com3 = "\\\\.\\COM3";
    const Case cases[] = {
        {"machine only",
         {{&kMachine, nullptr, "ScanCommNo", REG_DWORD, dword(7)},
          {&kMachine, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")},
          {&kMachine, nullptr, "JournalFile", REG_SZ, Text("C:\\journal.jsonl")},
          {&kMachine, "Ports", "COM3", REG_SZ, Text("COM7")}},
         7, "A0A1A2A3A4A5", kDefaultKey, "C:\\journal.jsonl", "\\\\.\\COM7"},
        {"the VirtualStore over the machine",
         {{&kMachine, nullptr, "ScanCommNo", REG_DWORD, dword(7)},
          {&kVirtualStore, nullptr, "ScanCommNo", REG_DWORD, dword(5)},
          {&kMachine, nullptr, "KeyB", REG_SZ, Text("B0B1B2B3B4B5")},
          {&kVirtualStore, nullptr, "KeyB", REG_SZ, Text("B9B9B9B9B9B9")}},
         5, kDefaultKey, "B9B9B9B9B9B9", "", com3},
        {"the user over both",
         {{&kMachine, nullptr, "ScanCommNo", REG_DWORD, dword(7)},
          {&kVirtualStore, nullptr, "ScanCommNo", REG_DWORD, dword(5)},
          {&kUser, nullptr, "ScanCommNo", REG_DWORD, dword(3)},
          {&kMachine, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")},
          {&kUser, nullptr, "KeyA", REG_SZ, Text("FFFFFFFFFFFF")},
          {&kMachine, nullptr, "JournalFile", REG_SZ, Text("C:\\all.jsonl")},
          {&kUser, nullptr, "JournalFile", REG_SZ, Text("C:\\mine.jsonl")},
          {&kMachine, "Ports", "COM3", REG_SZ, Text("COM7")},
          {&kVirtualStore, "Ports", "COM3", REG_SZ, Text("socket://bench:4001")},
          {&kUser, "Ports", "COM3", REG_SZ, Text("rfc2217://reader-2:4001")}},
         3, "FFFFFFFFFFFF", kDefaultKey, "C:\\mine.jsonl", "rfc2217://reader-2:4001"},
        {"each value on its own",
         {{&kUser, nullptr, "KeyB", REG_SZ, Text("B0B1B2B3B4B5")},
          {&kMachine, nullptr, "ScanCommNo", REG_DWORD, dword(12)},
          {&kVirtualStore, "Ports", "COM3", REG_SZ, Text("socket://bench:4001")},
          {&kMachine, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")}},
         12, "A0A1A2A3A4A5", "B0B1B2B3B4B5", "", "socket://bench:4001"},
        {"the user's keys without these values",
         {{&kUser, nullptr, "KeyB", REG_SZ, Text("B0B1B2B3B4B5")},
          {&kUser, "Ports", "COM4", REG_SZ, Text("COM8")},
          {&kVirtualStore, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")},
          {&kMachine, nullptr, "ScanCommNo", REG_DWORD, dword(2)},
          {&kMachine, "Ports", "COM3", REG_SZ, Text("\\\\.\\COM9")}},
         2, "A0A1A2A3A4A5", "B0B1B2B3B4B5", "", "\\\\.\\COM9"},
        {"the user's values unreadable",
         {{&kUser, nullptr, "ScanCommNo", REG_SZ, Text("3")},
          {&kMachine, nullptr, "ScanCommNo", REG_DWORD, dword(7)},
          {&kUser, nullptr, "KeyA", REG_DWORD, dword(1)},
          {&kMachine, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")},
          {&kUser, "Ports", "COM3", REG_SZ, Text("")},
          {&kMachine, "Ports", "COM3", REG_SZ, Text("COM7")}},
         1, kDefaultKey, kDefaultKey, "", com3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(RemoveVendorKeys());
        ASSERT_NO_FATAL_FAILURE(Plant(c.values));
        EXPECT_EQ(store_->LoadCommPort(), c.port);
        EXPECT_EQ(store_->KeyA(), c.keyA);
        EXPECT_EQ(store_->KeyB(), c.keyB);
        EXPECT_EQ(store_->JournalFile(), c.journal);
        EXPECT_EQ(store_->DevicePath(3), c.com3);
    }
}

// The port of a successful link is stored for the user, and machine-wide where the account may
// write there: an administrator's link still sets the machine's port and starts with it next time
// even with an older port of their own; a user who may not write under HKEY_LOCAL_MACHINE keeps
// theirs, and the machine's stays as it was. Nothing is reported either way.
TEST_F(RegistryStore, LinkStoresThePortForTheUserAndForTheMachineWhereItMay) {
    const struct {
        const char* name;
        bool administrator;
        std::vector<Planted> before;
        std::uint32_t machineAfter;
    } cases[] = {
        {"administrator with a port of their own",
         true,
         {{&kMachine, nullptr, "ScanCommNo", REG_DWORD, Bytes(7, 4)},
          {&kUser, nullptr, "ScanCommNo", REG_DWORD, Bytes(5, 4)}},
         2},
        {"user without administrator rights, a port in the VirtualStore",
         false,
         {{&kMachine, nullptr, "ScanCommNo", REG_DWORD, Bytes(7, 4)},
          {&kMachine, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")},
          {&kVirtualStore, nullptr, "ScanCommNo", REG_DWORD, Bytes(4, 4)}},
         7},
        {"user without administrator rights, nothing of their own",
         false,
         {{&kMachine, nullptr, "KeyA", REG_SZ, Text("A0A1A2A3A4A5")}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(RemoveVendorKeys());
        ASSERT_NO_FATAL_FAILURE(Plant(c.before));
        {
            std::optional<ReadOnlyStoreKey> readOnly;
            if (!c.administrator)
                readOnly.emplace(kMachine);
            store_->SaveCommPort(2);
            EXPECT_EQ(CreateSettingsStore()->LoadCommPort(), 2);
            EXPECT_EQ(CreateSettingsStore()->KeyA(),
                      c.administrator ? kDefaultKey : "A0A1A2A3A4A5");
        }
        const auto user = ReadValue("ScanCommNo", kUser);
        ASSERT_TRUE(user.has_value());
        EXPECT_EQ(user->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(user->data, Bytes(2, 4));
        const auto machine = ReadValue("ScanCommNo", kMachine);
        EXPECT_EQ(machine.has_value(), c.machineAfter != 0);
        if (machine) {
            EXPECT_EQ(machine->data, Bytes(c.machineAfter, 4));
        }
        // What a 32-bit program stored stays as it was.
        for (const Planted& v : c.before) {
            if (v.place == &kVirtualStore) {
                EXPECT_EQ(test::StoredData(v.name, kVirtualStore), v.data);
            }
        }
    }
}

// COM port N is \\.\COM<N> unless the subkey Ports maps it: "COM<n>" there is that port's device,
// any other text (a device path, a network address) is the device as it stands. A mapping is
// stored for the user, also where the machine's key may not be written.
TEST_F(RegistryStore, PortsAreTheComDevicesUnlessMapped) {
    EXPECT_EQ(store_->DevicePath(1), "\\\\.\\COM1");
    EXPECT_EQ(store_->DevicePath(20), "\\\\.\\COM20");
    const struct {
        std::string stored;
        std::string device;
    } cases[] = {
        {"COM7", "\\\\.\\COM7"},
        {"com12", "\\\\.\\COM12"},
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"rfc2217://reader-2:4001", "rfc2217://reader-2:4001"},
        {"socket://192.0.2.7:4001", "socket://192.0.2.7:4001"},
        {"COM", "COM"},
        {"COM1234", "COM1234"},
        {"COMX", "COMX"},
    };
    ASSERT_NO_FATAL_FAILURE(StoreValue("ScanCommNo", REG_DWORD, Bytes(7, 4)));
    ReadOnlyStoreKey readOnly(kMachine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store_->SaveDevicePath(3, c.stored));
        EXPECT_EQ(store_->DevicePath(3), c.device);
        const auto stored = ReadValue("COM3", kUser, "Ports");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored->data, Text(c.stored));
        EXPECT_EQ(store_->DevicePath(4), "\\\\.\\COM4");
    }
    EXPECT_FALSE(KeyExists(kMachine, kMachine.StoreKey("Ports")));
}

// With TORVEN_SETTINGS_KEY naming a key below HKEY_CURRENT_USER (the settings of a run with a
// simulated reader), that key alone is read and written: what the user's key, the VirtualStore and
// the machine's key hold is neither seen nor changed. Set but empty, it names nothing.
TEST_F(RegistryStore, ARunsOwnKeyIsTheOnlyPlace) {
    ASSERT_NO_FATAL_FAILURE(StoreValue("ScanCommNo", REG_DWORD, Bytes(7, 4), kUser));
    ASSERT_NO_FATAL_FAILURE(StoreValue("KeyA", REG_SZ, Text("A0A1A2A3A4A5"), kUser));
    ASSERT_NO_FATAL_FAILURE(StoreValue("COM2", REG_SZ, Text("COM8"), kUser, "Ports"));
    ASSERT_NO_FATAL_FAILURE(StoreValue("JournalFile", REG_SZ, Text("C:\\j.jsonl"), kVirtualStore));
    ASSERT_NO_FATAL_FAILURE(StoreValue("ScanCommNo", REG_DWORD, Bytes(9, 4)));
    ASSERT_NO_FATAL_FAILURE(StoreValue("COM3", REG_SZ, Text("COM6"), kMachine, "Ports"));
    const test::Place run{HKEY_CURRENT_USER, "Software\\MALDO\\Runs", 0};
    struct Variable {
        explicit Variable(const char* value) { ::SetEnvironmentVariableA(kSettingsKeyVariable, value); }
        ~Variable() { ::SetEnvironmentVariableA(kSettingsKeyVariable, nullptr); }
    };

    {
        const Variable named(run.StoreKey().c_str());
        const auto store = CreateSettingsStore();
        EXPECT_EQ(store->LoadCommPort(), 1);
        EXPECT_EQ(store->KeyA(), kDefaultKey);
        EXPECT_EQ(store->JournalFile(), "");
        EXPECT_EQ(store->DevicePath(2), "\\\\.\\COM2");
        EXPECT_EQ(store->DevicePath(3), "\\\\.\\COM3");

        store->SaveCommPort(4);
        ASSERT_TRUE(store->SaveDevicePath(1, "socket://127.0.0.1:4000"));
        EXPECT_EQ(store->LoadCommPort(), 4);
        EXPECT_EQ(store->DevicePath(1), "socket://127.0.0.1:4000");
        EXPECT_EQ(test::StoredData("ScanCommNo", run), Bytes(4, 4));
        EXPECT_EQ(test::StoredData("COM1", run, "Ports"), Text("socket://127.0.0.1:4000"));
    }
    EXPECT_EQ(test::StoredData("ScanCommNo", kUser), Bytes(7, 4));
    EXPECT_EQ(test::StoredData("ScanCommNo", kMachine), Bytes(9, 4));
    EXPECT_FALSE(ReadValue("COM1", kUser, "Ports").has_value());
    EXPECT_FALSE(ReadValue("COM1", kMachine, "Ports").has_value());

    const Variable empty("");
    EXPECT_EQ(CreateSettingsStore()->LoadCommPort(), 7);
}

}  // namespace
}  // namespace torven
