// The command line's Windows build under Wine, run as a program against a simulated reader behind
// a COM port of its own (role CLI), and against a number with no port behind it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "windows_test_support.h"

namespace {

using torven::test::Com;

struct Result {
    DWORD status = 0xFFFFFFFF;
    std::string out;  // standard output, without carriage returns
};

// Runs torven-m1-cli.exe with `arguments` and gathers its standard output and exit status.
Result RunCli(const std::string& arguments) {
    // The build gives the program's Unix path; Wine reaches it through drive Z:.
    std::string program = std::string("Z:") + TORVEN_CLI;
    for (char& c : program) c = c == '/' ? '\\' : c;
    std::string commandLine = "\"" + program + "\" " + arguments;

    Result result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        ADD_FAILURE() << "cannot start " << program << " (error " << ::GetLastError() << ")";
        return result;
    }
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        for (DWORD i = 0; i < count; ++i) {
            if (buffer[i] != '\r')
                result.out.push_back(buffer[i]);
        }
    }
    ::CloseHandle(readEnd);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &result.status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return result;
}

// Link, write, read back, and a port that cannot be opened, each with its exit status. The port
// is given as --device COM<n>, so nothing is stored in the registry that other tests read.
TEST(WindowsCli, OperationsAndExitStatuses) {
    const std::string device = "--device COM" + std::to_string(Com("CLI"));
    struct Row {
        std::string arguments;
        DWORD status;
        std::string out;
    };
    const Row rows[] = {
        {device + " link", 0,
         "Link Device COM Port = [ 0 ]\nLink Device COM Port = [ 0 ] ..... OK\n"
         "Reader S/N = [ SIM00150 ] ..... OK\nReader Version = [ TORVEN-M1 SIM1.0 ] ..... OK\n"},
        {device + " write --sector 33 --block 2 --value 1000", 0, "Value = [ 1000 ] ..... OK\n"},
        {device + " dec --sector 33 --block 2 --value $10", 0, "Value = [ 984 ] ..... OK\n"},
        {device + " read --sector 33 --block 2", 0, "Value = [ 984 ] ..... OK\n"},
        {device + " write --sector 33 --block 15 --value 1", 4,
         "Block 15 of sector 33 is the sector trailer: value write refused\n"},
        {device + " read --sector 33 --block 2 --key 000000000000", 1, "Error!\n"},
        {"--device COM" + std::to_string(Com("MISSING")) + " read --sector 1 --block 1", 3,
         "Open COM Port = [ 0 ] ..... Err\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        const Result r = RunCli(row.arguments);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
    }
}

}  // namespace
