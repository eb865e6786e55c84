// torven-m1-try.exe: the window with a simulated reader as COM port 1, what the Start-menu entry
// "TORVEN-M1 Value Test (simulated reader)" starts. Takes no notice of its command line.
//
// It starts torven-m1-sim.exe (beside it) on a free loopback port, with its card in a temporary
// folder of this run, and gives the window settings of this run alone: a volatile registry key
// below HKEY_CURRENT_USER, named to the window by TORVEN_SETTINGS_KEY (see settings_win32.cpp),
// that holds COM1 = the reader's URL and the port 1. The user's own settings are neither read nor
// written. When the window has ended, closed or crashed, the reader is stopped and the key and the
// folder are removed. Both programs run in a job object that ends them when its last handle
// closes: the reader never outlives this launcher, not even one that is killed (and a volatile key
// goes with the user's session).
#include <windows.h>

#include <string>

#include "session/settings_store.h"
#include "serial/system_message_win32.h"

namespace {

constexpr wchar_t kTitle[] = L"TORVEN-M1 Value Test";
// The keys of the runs' settings, one subkey per launcher (its process id).
constexpr char kVendorKey[] = "Software\\MALDO";
constexpr char kRunsKey[] = "Software\\MALDO\\TORVEN_Test.Try";
constexpr char kReaderUrlStart[] = "socket://127.0.0.1:";

// A handle closed when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    void Close() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
        handle_ = nullptr;
    }
    HANDLE Get() const { return handle_; }
    HANDLE* Out() { return &handle_; }

  private:
    HANDLE handle_ = nullptr;
};

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              static_cast<int>(wide.size()))));
    return wide;
}

// The system's text for an error code, with the code.
std::wstring SystemMessage(DWORD error) {
    return Wide(torven::SystemMessage(error));
}

// Says why the run could not go on, in a message box, and gives the exit code 1.
int Fail(const std::wstring& what) {
    ::MessageBoxW(nullptr,
                  (L"The window with a simulated reader could not be opened: " + what).c_str(),
                  kTitle, MB_OK | MB_ICONERROR);
    return 1;
}

// The folder this program lies in, with its final backslash.
std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Everything of one run, undone in reverse order when it goes: the reader and the window are
// ended (the job), the run's key and the temporary folder removed.
class Run {
  public:
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    ~Run() {
        if (job_.Get() != nullptr) {
            ::TerminateJobObject(job_.Get(), 0);
            if (reader_.Get() != nullptr)
                ::WaitForSingleObject(reader_.Get(), 10000);
        }
        if (!runKey_.empty()) {
            ::RegDeleteTreeA(HKEY_CURRENT_USER, runKey_.c_str());
            ::RegDeleteKeyA(HKEY_CURRENT_USER, kRunsKey);  // unless another run has its key there
            if (madeVendorKey_)
                ::RegDeleteKeyA(HKEY_CURRENT_USER, kVendorKey);  // unless anything came into it
        }
        if (!folder_.empty()) {
            WIN32_FIND_DATAW found{};
            const HANDLE search = ::FindFirstFileW((folder_ + L"\\*").c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        ::DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
                } while (::FindNextFileW(search, &found));
                ::FindClose(search);
            }
            ::RemoveDirectoryW(folder_.c_str());
        }
    }

    // The run's folder in the user's temporary folder (which only the user may enter).
    bool MakeFolder(std::wstring& error) {
        wchar_t temp[MAX_PATH + 1] = {};
        if (::GetTempPathW(MAX_PATH + 1, temp) == 0) {
            error = L"no temporary folder: " + SystemMessage(::GetLastError());
            return false;
        }
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::wstring folder = std::wstring(temp) + L"torven-m1-try." +
                                        std::to_wstring(::GetCurrentProcessId()) + L"." +
                                        std::to_wstring(::GetTickCount() + attempt);
            if (::CreateDirectoryW(folder.c_str(), nullptr)) {
                folder_ = folder;
                return true;
            }
            if (::GetLastError() != ERROR_ALREADY_EXISTS) {
                error = folder + L": " + SystemMessage(::GetLastError());
                return false;
            }
        }
        error = L"no new folder in " + std::wstring(temp);
        return false;
    }

    // The job that ends whatever runs in it when its last handle closes.
    bool MakeJob(std::wstring& error) {
        job_.Reset(::CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job_.Get() == nullptr ||
            !::SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits,
                                       sizeof limits)) {
            error = L"no job object: " + SystemMessage(::GetLastError());
            return false;
        }
        return true;
    }

    // Starts `program` (in this program's folder) in the job, suspended until it is in there.
    bool Start(const std::wstring& program, const std::wstring& arguments, STARTUPINFOW& startup,
               BOOL inherit, DWORD flags, const wchar_t* folder, Handle& process,
               std::wstring& error) {
        const std::wstring path = ProgramFolder() + program;
        std::wstring commandLine = L"\"" + path + L"\"" + arguments;
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, inherit,
                              flags | CREATE_SUSPENDED, nullptr, folder, &startup, &started)) {
            error = path + L": " + SystemMessage(::GetLastError());
            return false;
        }
        process.Reset(started.hProcess);
        Handle thread(started.hThread);
        if (!::AssignProcessToJobObject(job_.Get(), started.hProcess)) {
            error = L"the job object does not take " + program + L": " +
                    SystemMessage(::GetLastError());
            ::TerminateProcess(started.hProcess, 1);
            return false;
        }
        ::ResumeThread(started.hThread);
        return true;
    }

    // The reader on a free loopback port, its card in the run's folder, without a console window;
    // `url` is what it prints first: socket://127.0.0.1:PORT.
    bool StartReader(std::string& url, std::wstring& error) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        Handle output, input;
        if (!::CreatePipe(output.Out(), input.Out(), &inheritable, 0) ||
            !::SetHandleInformation(output.Get(), HANDLE_FLAG_INHERIT, 0)) {
            error = L"no pipe: " + SystemMessage(::GetLastError());
            return false;
        }
        Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul.Get();
        startup.hStdOutput = input.Get();
        startup.hStdError = input.Get();
        // The card by a name relative to the folder it runs in: no path through its narrow
        // command line.
        if (!Start(L"torven-m1-sim.exe", L" --listen 127.0.0.1:0 --card card.bin", startup, TRUE,
                   CREATE_NO_WINDOW, folder_.c_str(), reader_, error)) {
            return false;
        }
        input.Close();  // the reader's end alone: a reader that ends closes the pipe

        std::string text;
        char c = 0;
        DWORD count = 0;
        while (text.size() < 65536 && ::ReadFile(output.Get(), &c, 1, &count, nullptr) &&
               count == 1 && c != '\n') {
            text += c;
        }
        while (!text.empty() && text.back() == '\r') text.pop_back();
        const std::string port = text.rfind(kReaderUrlStart, 0) == 0
                                     ? text.substr(sizeof kReaderUrlStart - 1)
                                     : std::string();
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            error = L"torven-m1-sim.exe said: " + Wide(text);
            return false;
        }
        url = text;
        return true;
    }

    // The run's own settings key, volatile, holding COM1 = `url` and the port 1, named in this
    // process's environment for the window to inherit.
    bool MakeSettings(const std::string& url, std::wstring& error) {
        // The vendor key stays an ordinary key: a volatile one would refuse the user's settings
        // below it until the session ends.
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, kVendorKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ, nullptr, &key, &disposition) != ERROR_SUCCESS) {
            error = L"no registry key HKEY_CURRENT_USER\\" + Wide(kVendorKey);
            return false;
        }
        ::RegCloseKey(key);
        madeVendorKey_ = disposition == REG_CREATED_NEW_KEY;
        const std::string path =
            std::string(kRunsKey) + "\\" + std::to_string(::GetCurrentProcessId());
        const LONG made = ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                            REG_OPTION_VOLATILE, KEY_READ, nullptr, &key, nullptr);
        if (made != ERROR_SUCCESS) {
            error = L"HKEY_CURRENT_USER\\" + Wide(path) + L": " + SystemMessage(made);
            return false;
        }
        ::RegCloseKey(key);
        runKey_ = path;
        ::SetEnvironmentVariableA(torven::kSettingsKeyVariable, path.c_str());

        // Stored, and read back, by the store the window uses.
        const auto store = torven::CreateSettingsStore();
        store->SaveCommPort(1);
        if (!store->SaveDevicePath(1, url) || store->LoadCommPort() != 1 ||
            store->DevicePath(1) != url) {
            error = L"the settings of the run cannot be stored in HKEY_CURRENT_USER\\" + Wide(path);
            return false;
        }
        return true;
    }

    // The window, shown as this program was asked to show itself; its exit code once it has ended.
    bool RunWindow(int showCommand, DWORD& exitCode, std::wstring& error) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(showCommand);
        Handle window;
        if (!Start(L"torven-m1.exe", L"", startup, FALSE, 0, nullptr, window, error))
            return false;
        ::WaitForSingleObject(window.Get(), INFINITE);
        ::GetExitCodeProcess(window.Get(), &exitCode);
        return true;
    }

  private:
    std::wstring folder_;
    Handle job_;
    Handle reader_;
    std::string runKey_;
    bool madeVendorKey_ = false;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
    Run run;
    std::wstring error;
    std::string url;
    DWORD exitCode = 0;
    if (!run.MakeFolder(error) || !run.MakeJob(error) || !run.StartReader(url, error) ||
        !run.MakeSettings(url, error)) {
        return Fail(error);
    }
    if (!run.RunWindow(showCommand, exitCode, error))
        return Fail(error);
    return static_cast<int>(exitCode);
}
