// The command line's Windows build under Wine, run as a program against a simulated reader behind
// a COM port of its own (role CLI), and against a number with no port behind it: the command table
// the native test runs (tests/support/cli_command_table.h).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_command_table.h"
#include "windows_test_support.h"

namespace {

using torven::test::Com;
using torven::test::Join;

struct Result {
    int status = -1;
    std::string out;  // standard output, without carriage returns
    std::string err;  // standard error, likewise
};

std::string WithoutCarriageReturns(const std::string& text) {
    std::string plain;
    for (const char c : text) {
        if (c != '\r')
            plain.push_back(c);
    }
    return plain;
}

// Runs torven-m1-cli.exe with `args` and gathers its standard output, standard error (through a
// file, so that neither pipe can fill up while the other is read) and exit status.
Result RunCli(const std::vector<std::string>& args) {
    const std::string program = torven::test::WindowsPath(TORVEN_CLI);
    std::string commandLine = "\"" + program + "\"";
    for (const std::string& a : args) commandLine += " \"" + a + "\"";

    Result result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    char folder[MAX_PATH] = {};
    char errName[MAX_PATH] = {};
    ::GetTempPathA(sizeof folder, folder);
    ::GetTempFileNameA(folder, "cli", 0, errName);
    HANDLE errFile = ::CreateFileA(errName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (errFile == INVALID_HANDLE_VALUE || !::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "no pipe or file for the program's output";
        return result;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errFile;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // Wine now and then fails to start a process at all (ERROR_INTERNAL_ERROR, the program never
    // ran): that start is tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &process);
        if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        ::CloseHandle(errFile);
        ADD_FAILURE() << "cannot start " << program << " (error " << ::GetLastError() << ")";
        return result;
    }
    result.out = torven::test::ReadAll(readEnd);
    ::CloseHandle(readEnd);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    result.status = static_cast<int>(status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::SetFilePointer(errFile, 0, nullptr, FILE_BEGIN);
    result.err = torven::test::ReadAll(errFile);
    ::CloseHandle(errFile);
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
}

// The command table the native test runs, here with every port given as --device COM<n>, so that
// nothing is stored in the registry that other tests read.
TEST(WindowsCli, CommandsAndExitStatuses) {
    torven::test::CliPorts ports;
    ports.link = {"--device", "COM" + std::to_string(Com("CLI"))};
    ports.reader = ports.link;
    ports.number = ports.link[1];
    ports.missing = {"--device", "COM" + std::to_string(Com("MISSING"))};
    ports.missingNumber = ports.missing[1];
    ports.device = true;
    ports.missingName = "\\\\.\\COM" + std::to_string(Com("MISSING"));
    torven::test::ExpectCliRows(torven::test::CliCommandRows(ports), RunCli);
}

// A reader behind ser2net on this machine (the harness's NETWORK reader), reached through
// rfc2217:// given with --device and through a COM port mapped to it in the user's registry key.
TEST(WindowsCli, AReaderBehindASerialDeviceServer) {
    torven::test::RemoveVendorKeys();  // no mapping of an earlier run
    const char* urlFile = std::getenv("TORVEN_NETWORK_URL_FILE");
    ASSERT_NE(urlFile, nullptr);
    const auto text = torven::test::FileText(torven::test::WindowsPath(urlFile));
    ASSERT_TRUE(text) << urlFile;
    const std::string url = text->substr(0, text->find_first_of("\r\n"));
    ASSERT_EQ(url.rfind("rfc2217://127.0.0.1:", 0), 0u) << url;
    const std::vector<std::string> device = {"--device", url};

    const std::vector<torven::test::CliRow> rows = {
        {Join(device, {"link"}), 0, torven::test::LinkLines(url, true), torven::test::Exactly("")},
        {Join(device, {"write", "--sector", "33", "--block", "2", "--value", "-4711"}),
         0,
         {"Value = [ -4711 ] ..... OK"},
         torven::test::Exactly("")},
        {Join(device, {"read", "--sector", "33", "--block", "2"}),
         0,
         {"Value = [ -4711 ] ..... OK"},
         torven::test::Exactly("")},
        {{"ports", "map", "12", url}, 0, {"COM12 = " + url}, torven::test::Exactly("")},
        {{"--port", "12", "inc", "--sector", "33", "--block", "2", "--value", "11"},
         0,
         {"Value = [ -4700 ] ..... OK"},
         torven::test::Exactly("")},
    };
    torven::test::ExpectCliRows(rows, RunCli);
    const Result listed = RunCli({"ports"});
    EXPECT_NE(listed.out.find("COM12 " + url), std::string::npos) << listed.out;
    torven::test::RemoveVendorKeys();
}

}  // namespace
