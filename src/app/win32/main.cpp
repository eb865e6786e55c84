// torven-m1.exe: the window of the TORVEN-M1 value test on Windows. Takes no notice of its
// command line; returns 0 when the window was closed, 1 after the error display when it could not
// start or ended with an error.
#include <windows.h>

#include <objbase.h>  // after windows.h

#include <exception>
#include <optional>
#include <string>

#include "app/win32/frm_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // A single-threaded COM apartment for the thread of the windows, as the system's file dialog
    // (the exchange trace's Save as) wants it.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::optional<std::string> error;
    try {
        TfrmMain frmMain(instance);
        frmMain.Run(showCommand);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = std::string();
    }
    if (SUCCEEDED(com))
        ::CoUninitialize();
    if (!error)
        return 0;
    try {
        ShowErrorDisplay(*error, nullptr);
    } catch (...) {
    }
    return 1;
}
