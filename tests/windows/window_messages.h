// Driving the Win32 window of another process through its own messages, as the Windows tests of
// the window do: waiting with the window's patience, sending a message and getting its answer,
// finding a control of the form, clicking it, fetching texts and list items.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/win32/frm_main_form.h"

namespace torven::test {

// Long enough for any operation on a loaded machine; reached only when the window hangs.
inline constexpr DWORD kPatienceMs = 60000;

// Waits until `done` holds; false when the window's patience ran out first.
template <typename Condition>
bool WaitFor(Condition done) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > kPatienceMs)
            return false;
        ::Sleep(10);
    }
    return true;
}

// A message to a window of the program under test; returns once the window has handled it. Texts
// cross between the processes as wide characters, the way Wine passes them on.
inline LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kPatienceMs,
                               &result)) {
        ADD_FAILURE() << "message 0x" << std::hex << message << " was not handled";
    }
    return static_cast<LRESULT>(result);
}

inline std::string Narrow(const std::wstring& text) {
    std::string narrow(text.size() * 2 + 1, '\0');
    narrow.resize(static_cast<std::size_t>(
        ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(),
                              static_cast<int>(narrow.size()), nullptr, nullptr)));
    return narrow;
}

// A text fetched with `get` (e.g. WM_GETTEXT) into a buffer of the length `length` reports.
inline std::string FetchText(HWND window, UINT length, UINT get, WPARAM item) {
    const LRESULT n = Send(window, length, item);
    if (n < 0)
        return {};
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const LPARAM buffer = reinterpret_cast<LPARAM>(text.data());
    const LRESULT copied = get == WM_GETTEXT ? Send(window, get, text.size(), buffer)
                                             : Send(window, get, item, buffer);
    text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
    return Narrow(text);
}

inline std::string Text(HWND window) {
    return FetchText(window, WM_GETTEXTLENGTH, WM_GETTEXT, 0);
}

// The lines of a list box (`listBox`) or the items of a combo box.
inline std::vector<std::string> Items(HWND list, bool listBox) {
    std::vector<std::string> items;
    const auto n = static_cast<int>(Send(list, listBox ? LB_GETCOUNT : CB_GETCOUNT));
    for (int i = 0; i < n; ++i) {
        items.push_back(listBox ? FetchText(list, LB_GETTEXTLEN, LB_GETTEXT, i)
                                : FetchText(list, CB_GETLBTEXTLEN, CB_GETLBTEXT, i));
    }
    return items;
}

// A control of the main window `main`, by its name in the form.
inline HWND FormControl(HWND main, const char* name) {
    const int index = form::IndexOf(form::kControls, name);
    EXPECT_GE(index, 0) << name;
    return ::GetDlgItem(main, form::ControlId(static_cast<std::size_t>(index)));
}

// A click on the control `name` of the main window; returns once the window has handled it.
inline void Click(HWND main, const char* name) {
    HWND button = FormControl(main, name);
    ASSERT_TRUE(::IsWindowEnabled(button)) << name << " is disabled";
    Send(button, BM_CLICK);
}

}  // namespace torven::test
