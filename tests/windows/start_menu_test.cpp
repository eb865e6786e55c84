// The installed Start-menu entry "TORVEN-M1 Value Test (simulated reader)" under Wine, after the
// installer ran (tests/windows/installer.sh, on a display of its own). The entry is the shortcut
// that TORVEN_SHORTCUT names; its target is started as the shell starts it (its arguments, working
// folder and show command, read through IShellLink), and then:
//  - the window comes up linked to a simulated reader on COM1: the link's status lines, a value
//    written and read back, driven through the window's own messages;
//  - the user's settings and the machine's are as they were, although the window stored the port
//    of its link, and nothing of the run is left under the vendor key or in the temporary folder;
//  - no reader runs once the window is closed, nor once the launcher is killed.
#include <gtest/gtest.h>
#include <windows.h>

// after windows.h
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/win32/frm_main_form.h"
#include "support/cli_command_table.h"
#include "window_messages.h"
#include "windows_test_support.h"

namespace torven {
namespace {

namespace fm = torven::form;
using test::Send;
using test::Text;
using test::WaitFor;

constexpr char kWindowTitle[] = "TORVEN-M1 Value Test 0150";

// What the shortcut starts.
struct Shortcut {
    std::wstring target;
    std::wstring arguments;
    std::wstring folder;
    int showCommand = SW_SHOWNORMAL;
};

std::optional<Shortcut> ReadShortcut(const std::wstring& path) {
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link)))) {
        ADD_FAILURE() << "no IShellLink";
        return std::nullopt;
    }
    Shortcut shortcut;
    IPersistFile* file = nullptr;
    bool loaded =
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ));
    if (loaded) {
        wchar_t text[MAX_PATH * 4] = {};
        loaded = SUCCEEDED(link->GetPath(text, MAX_PATH * 4, nullptr, SLGP_RAWPATH));
        shortcut.target = text;
        text[0] = L'\0';
        link->GetArguments(text, MAX_PATH * 4);
        shortcut.arguments = text;
        text[0] = L'\0';
        link->GetWorkingDirectory(text, MAX_PATH * 4);
        shortcut.folder = text;
        link->GetShowCmd(&shortcut.showCommand);
    }
    if (file != nullptr)
        file->Release();
    link->Release();
    if (!loaded)
        return std::nullopt;
    return shortcut;
}

// Environment strings in a shortcut's paths, expanded as the shell expands them.
std::wstring Expand(const std::wstring& text) {
    std::wstring expanded(32768, L'\0');
    expanded.resize(::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), 32768));
    if (!expanded.empty())
        expanded.pop_back();  // the terminating zero
    return expanded;
}

// The full path of `path` (".\" and "..\" resolved), in lower case: Windows paths compare so.
std::wstring FullPathNoCase(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    full.resize(::GetFullPathNameW(path.c_str(), 32768, full.data(), nullptr));
    ::CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

// The running processes, one name (lower case) and process id each.
std::vector<std::pair<std::string, DWORD>> Processes() {
    std::vector<std::pair<std::string, DWORD>> processes;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return processes;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot, &entry); more;
         more = ::Process32Next(snapshot, &entry)) {
        std::string name = entry.szExeFile;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        processes.emplace_back(name, entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return processes;
}

std::size_t Running(const std::string& name) {
    const auto processes = Processes();
    return static_cast<std::size_t>(std::count_if(processes.begin(), processes.end(),
                                                  [&](const auto& p) { return p.first == name; }));
}

// The names of the subkeys of HKEY_CURRENT_USER\Software\MALDO.
std::set<std::string> VendorSubkeys() {
    std::set<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, test::kVendorKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.insert(name);
    }
    ::RegCloseKey(key);
    return names;
}

// The names in the user's temporary folder.
std::set<std::wstring> TemporaryFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((std::wstring(temp) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        names.insert(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

class StartMenuEntry : public testing::Test {
  protected:
    static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void SetUp() override {
        const char* path = std::getenv("TORVEN_SHORTCUT");
        ASSERT_NE(path, nullptr) << "TORVEN_SHORTCUT is not set";
        const std::wstring wide(path, path + std::string(path).size());
        const std::optional<Shortcut> read = ReadShortcut(wide);
        ASSERT_TRUE(read.has_value()) << path << " is no shortcut";
        shortcut_ = *read;
        std::wcout << L"shortcut: " << shortcut_.target << L" [" << shortcut_.arguments << L"] in "
                   << shortcut_.folder << std::endl;
        // It starts the installed launcher, without arguments, in the installation folder.
        const std::wstring installed = Expand(L"%ProgramFiles%\\TORVEN-M1 Value Test");
        EXPECT_EQ(FullPathNoCase(Expand(shortcut_.target)),
                  FullPathNoCase(installed + L"\\torven-m1-try.exe"));
        EXPECT_EQ(shortcut_.arguments, L"");
        EXPECT_EQ(FullPathNoCase(Expand(shortcut_.folder)), FullPathNoCase(installed));
        EXPECT_EQ(shortcut_.showCommand, SW_SHOWNORMAL);

        // The user's settings and the machine's, which the run must leave as they are.
        ASSERT_NO_FATAL_FAILURE(test::RemoveVendorKeys());
        ASSERT_NO_FATAL_FAILURE(
            test::StoreValue("ScanCommNo", REG_DWORD, test::Bytes(7, 4), test::kUser));
        ASSERT_NO_FATAL_FAILURE(
            test::StoreValue("COM1", REG_SZ, test::Text("COM5"), test::kUser, "Ports"));
        ASSERT_NO_FATAL_FAILURE(test::StoreValue("ScanCommNo", REG_DWORD, test::Bytes(9, 4)));
        vendorKeys_ = VendorSubkeys();
        temporary_ = TemporaryFolder();
        ASSERT_EQ(Running("torven-m1-sim.exe"), 0u);
    }

    void TearDown() override {
        if (launcher_.hProcess != nullptr) {
            ::TerminateProcess(launcher_.hProcess, 1);
            ::CloseHandle(launcher_.hProcess);
            ::CloseHandle(launcher_.hThread);
        }
        test::RemoveVendorKeys();
    }

    // Starts the shortcut's target as the shell does, and finds the window.
    void Start() {
        const std::wstring target = Expand(shortcut_.target);
        std::wstring commandLine = L"\"" + target + L"\"";
        if (!shortcut_.arguments.empty())
            commandLine += L" " + Expand(shortcut_.arguments);
        const std::wstring folder = Expand(shortcut_.folder);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(shortcut_.showCommand);
        ASSERT_TRUE(::CreateProcessW(target.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, folder.empty() ? nullptr : folder.c_str(), &startup,
                                     &launcher_))
            << "error " << ::GetLastError();
        ASSERT_TRUE(WaitFor([this] {
            window_ = ::FindWindowA(nullptr, kWindowTitle);
            return window_ != nullptr && ::IsWindowVisible(window_);
        })) << "no window \""
            << kWindowTitle << "\"";
    }

    HWND Control(const char* name) const { return test::FormControl(window_, name); }
    std::vector<std::string> Lines() const { return test::Items(Control("lstStatus"), true); }
    void Click(const char* name) { test::Click(window_, name); }

    // Once the launcher has ended: it ended by itself, with the window's exit code, and the
    // settings and the temporary folder are as before the run.
    void ExpectNothingOfTheRunLeft() {
        EXPECT_EQ(test::StoredData("ScanCommNo", test::kUser), test::Bytes(7, 4));
        EXPECT_EQ(test::StoredData("COM1", test::kUser, "Ports"), test::Text("COM5"));
        EXPECT_EQ(test::StoredData("ScanCommNo"), test::Bytes(9, 4));
        EXPECT_EQ(VendorSubkeys(), vendorKeys_);
        EXPECT_EQ(TemporaryFolder(), temporary_);
    }

    Shortcut shortcut_;
    PROCESS_INFORMATION launcher_{};
    HWND window_ = nullptr;
    std::set<std::string> vendorKeys_;
    std::set<std::wstring> temporary_;
};

// Linked to the simulated reader, a value written and read back; closed, the window takes the
// reader with it, and the settings are as they were.
TEST_F(StartMenuEntry, OpensTheWindowLinkedToASimulatedReader) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Running("torven-m1-sim.exe"), 1u);

    // COM1, selected at start, is the simulated reader.
    Click("btnLink");
    ASSERT_EQ(Lines(), test::LinkLines("1"));
    Send(Control("edWrite"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1234"));
    Click("btnWrite");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Value = [ 1234 ] ..... OK"});
    Click("btnRead");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Value = [ 1234 ] ..... OK"});
    EXPECT_EQ(Text(Control("edRead")), "1234");

    // Closed as its close button closes it.
    ::PostMessageA(window_, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(launcher_.hProcess, test::kPatienceMs), WAIT_OBJECT_0)
        << "the launcher did not end with the window";
    DWORD exitCode = 1;
    ::GetExitCodeProcess(launcher_.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Running("torven-m1-sim.exe"), 0u) << "a reader outlived the window";
    EXPECT_EQ(Running("torven-m1.exe"), 0u);
    ExpectNothingOfTheRunLeft();
}

// A launcher killed outright leaves neither the reader nor the window running.
TEST_F(StartMenuEntry, KilledLauncherLeavesNoReader) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Running("torven-m1-sim.exe"), 1u);
    ASSERT_TRUE(::TerminateProcess(launcher_.hProcess, 9));
    ASSERT_EQ(::WaitForSingleObject(launcher_.hProcess, test::kPatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitFor([] {
        return Running("torven-m1-sim.exe") == 0 && Running("torven-m1.exe") == 0;
    })) << "still running: "
        << Running("torven-m1-sim.exe") << " reader(s), " << Running("torven-m1.exe")
        << " window(s)";
    // The user's settings were never written.
    EXPECT_EQ(test::StoredData("ScanCommNo", test::kUser), test::Bytes(7, 4));
    EXPECT_EQ(test::StoredData("ScanCommNo"), test::Bytes(9, 4));
}

}  // namespace
}  // namespace torven
