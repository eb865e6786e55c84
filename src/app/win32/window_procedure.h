// The window procedure of the Win32 windows whose object comes as the window's creation parameter
// (CreateWindowEx's last argument): the object is kept in the window's user data, learns its
// handle (its window_) at WM_NCCREATE and loses it at WM_NCDESTROY, and gets every other message
// through its HandleMessage. No exception may cross the system's frames: one that escapes a handler
// is shown by the error display, and the window goes on.
#pragma once

#include <windows.h>

#include <exception>
#include <string>

// The application-wide error display: a modal message box titled with the application title,
// with the stop icon and an OK button, whose text is the message under the "." rule.
void ShowErrorDisplay(const std::string& message, HWND owner);

// A window class's lpfnWndProc for objects of `Window` (which befriends it).
template <typename Window>
LRESULT CALLBACK ObjectWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class of `Window`'s windows: ObjectWindowProc, the program's icon at the system's
// large and small sizes, the dialog face as background. False when it cannot be registered; a
// class registered before is no failure.
template <typename Window>
bool RegisterObjectWindowClass(HINSTANCE instance, const char* className, HCURSOR cursor,
                               UINT style = 0) {
    const auto icon = [instance](int width, int height) {
        return static_cast<HICON>(::LoadImageA(instance, "MAINICON", IMAGE_ICON,
                                               ::GetSystemMetrics(width),
                                               ::GetSystemMetrics(height), LR_DEFAULTCOLOR));
    };
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = style;
    windowClass.lpfnWndProc = ObjectWindowProc<Window>;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon(SM_CXICON, SM_CYICON);
    windowClass.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
    windowClass.hCursor = cursor;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    return ::RegisterClassExA(&windowClass) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

template <typename Window>
LRESULT CALLBACK ObjectWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    if (self == nullptr)
        return ::DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& e) {
        ShowErrorDisplay(e.what(), window);
    } catch (...) {
        ShowErrorDisplay({}, window);
    }
    return 0;
}
