/*
 * Collects the pieces of the serial line as text lines in a list box, inside a window that hides
 * instead of closing. The list box is the only store: Append formats a piece through TraceLine and
 * adds it, Text reads the lines back, and SaveTo writes them to a file. The constructor makes the
 * controls without a size, takes the DPI, then the fonts, and only then sizes the window; the
 * WM_SIZE this sends reaches HandleMessage, which calls Layout. A change of DPI takes the same
 * path again. widest_ times charWidth_ gives the horizontal scroll range.
 */
#include "app/win32/exchange_trace.h"

#include <commdlg.h>  // after windows.h

#include <algorithm>
#include <stdexcept>

#include "session/trace_text.h"
#include "app/win32/frm_main.h"
#include "app/win32/window_metrics.h"
#include "serial/system_message_win32.h"

using torven::win32::Scaled;

namespace {

// Both styles serve to create the window and to compute its outer size with WindowSize; the two
// uses must agree, or the client area comes out at another size than designed.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;
// The window's design at 96 DPI: its client area, the margin around the controls and between
// them, the buttons' size, and the smallest client area it may be made.
constexpr SIZE kClient{720, 360};
constexpr int kMargin = 9;
constexpr int kSpacing = 6;
constexpr SIZE kButton{75, 23};
// 225 for the buttons, 12 and 18 for spacing and margins, and 40 to spare make 295 wide: Save as
// then ends at 165 and Close starts at 211, so they cannot overlap.
constexpr SIZE kSmallest{3 * 75 + 2 * 6 + 2 * 9 + 40, 120};
// The lines' font: the system's monospace TrueType font, in points.
constexpr char kLineFontFamily[] = "Courier New";
constexpr int kLineFontPoints = 9;

}  // namespace

ExchangeTrace::ExchangeTrace(HINSTANCE instance, HWND owner) : instance_(instance) {
    if (!RegisterObjectWindowClass<ExchangeTrace>(instance_, kWindowClass,
                                                  ::LoadCursorA(nullptr, IDC_ARROW)))
        throw std::runtime_error("The window class of the exchange trace cannot be registered");

    // Owned by the main window: above it, minimized with it, and never disabled with it.
    ::CreateWindowExA(kWindowExStyle, kWindowClass, kTitle, kWindowStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, 0, 0, owner, nullptr, instance_, this);
    // The call's result is not kept: this test relies on window_ having been set while the window
    // was being created, by way of the `this` passed as its creation parameter.
    if (window_ == nullptr)
        throw std::runtime_error("The exchange trace cannot be created");
    // Without LBS_SORT the lines stay in the order Append adds them. LBS_NOINTEGRALHEIGHT keeps
    // the list at the exact height Layout gives it, so the last line in view may be cut off.
    list_ = ::CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", nullptr,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | WS_VSCROLL |
                                  WS_HSCROLL | LBS_NOINTEGRALHEIGHT,
                              0, 0, 0, 0, window_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), instance_,
                              nullptr);
    ::SetWindowTextA(list_, "Frames sent and received");  // its accessible name
    // The order fixes the indexes of buttons_: Layout pairs them with its left edges, and
    // SetSaveEnabled takes index 1 for Save as.
    const struct {
        const char* text;
        int id;
    } buttons[] = {{"C&lear", kClearId}, {"&Save as...", kSaveId}, {"&Close", IDCANCEL}};
    for (int i = 0; i < 3; ++i) {
        buttons_[i] = ::CreateWindowExA(
            0, "BUTTON", buttons[i].text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
            0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(buttons[i].id)), instance_,
            nullptr);
    }
    // The destructor does not run for an object whose constructor throws, so the window is
    // destroyed here, and its child controls with it.
    if (list_ == nullptr || buttons_[0] == nullptr || buttons_[1] == nullptr ||
        buttons_[2] == nullptr) {
        ::DestroyWindow(window_);
        throw std::runtime_error("The controls of the exchange trace cannot be created");
    }
    // Must come before ScaleFonts and the sizes below, which all scale by dpi_.
    dpi_ = torven::win32::DpiOf(window_);
    ScaleFonts();
    const SIZE size = torven::win32::WindowSize(Scaled(kClient.cx, dpi_), Scaled(kClient.cy, dpi_),
                                                kWindowStyle, kWindowExStyle, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ExchangeTrace::~ExchangeTrace() {
    // The owner's end destroys the window with it; else it goes here.
    if (window_ != nullptr) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    // Deleted only after the window is gone, since its controls use these fonts until then.
    for (HFONT font : {buttonFont_, lineFont_}) {
        if (font != nullptr)
            ::DeleteObject(font);
    }
}

void ExchangeTrace::Show() {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
}

// Whether to follow the end is decided before the list changes; afterwards the count and the top
// line would no longer tell what the user was looking at.
void ExchangeTrace::Append(const torven::TracedBytes& bytes) {
    const std::string line = torven::TraceLine(bytes);
    auto count = static_cast<int>(::SendMessageA(list_, LB_GETCOUNT, 0, 0));
    // Whether the last line shows: then the list follows the end.
    RECT client{};
    ::GetClientRect(list_, &client);
    // At least 1, because the height divides below and an error from the list box is negative.
    const auto lineHeight =
        std::max(1, static_cast<int>(::SendMessageA(list_, LB_GETITEMHEIGHT, 0, 0)));
    const int top = static_cast<int>(::SendMessageA(list_, LB_GETTOPINDEX, 0, 0));
    // With 20 whole lines in view and 100 in the list, a top index of 80 follows (80 + 20 >= 100),
    // while 79 means the user has scrolled up and the view is left there. An empty list always
    // follows.
    const bool following = top + std::max(1, static_cast<int>(client.bottom) / lineHeight) >= count;
    if (count >= kMaxLines) {
        ::SendMessageA(list_, LB_DELETESTRING, 0, 0);
        --count;
    }
    ::SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    ++count;
    // A list box does not work out its horizontal range itself. In a monospace font the longest
    // line is also the widest: 80 characters of 7 pixels plus 6 at 96 DPI give 566. Here widest_
    // only grows; Clear sets it back.
    if (line.size() > widest_) {
        widest_ = line.size();
        ::SendMessageA(list_, LB_SETHORIZONTALEXTENT,
                       static_cast<WPARAM>(widest_) * static_cast<WPARAM>(charWidth_) +
                           static_cast<WPARAM>(Scaled(kSpacing, dpi_)),
                       0);
    }
    if (following)
        ::SendMessageA(list_, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
}

void ExchangeTrace::Clear() {
    ::SendMessageA(list_, LB_RESETCONTENT, 0, 0);
    // Left at its old value, it would keep Append from setting the range again for new lines
    // shorter than the old widest one.
    widest_ = 0;
    ::SendMessageA(list_, LB_SETHORIZONTALEXTENT, 0, 0);
}

std::string ExchangeTrace::Text() const {
    std::string text;
    const auto count = static_cast<int>(::SendMessageA(list_, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageA(list_, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == LB_ERR)
            continue;
        // LB_GETTEXTLEN does not count the terminating zero that LB_GETTEXT writes, hence one more
        // character; the resize below cuts it off again.
        std::string line(static_cast<std::size_t>(length) + 1, '\0');
        const LRESULT copied = ::SendMessageA(list_, LB_GETTEXT, static_cast<WPARAM>(i),
                                              reinterpret_cast<LPARAM>(line.data()));
        line.resize(copied == LB_ERR ? 0 : static_cast<std::size_t>(copied));
        text += line + "\r\n";
    }
    return text;
}

// Replaces an existing file. `error` is set only when the result is false.
bool ExchangeTrace::SaveTo(const std::string& path, std::string& error) const {
    const std::string text = Text();
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = torven::SystemMessage(::GetLastError());
        return false;
    }
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // Taken before CloseHandle, which may set an error code of its own.
    const DWORD code = ok ? 0 : ::GetLastError();
    const BOOL closed = ::CloseHandle(file);
    // A failed close counts as a failed save too; code is 0 then, and the message comes from the
    // last error instead.
    if (!ok || written != text.size() || !closed) {
        error = torven::SystemMessage(code != 0 ? code : ::GetLastError());
        return false;
    }
    return true;
}

// `name` is both the proposed file name and the buffer that receives the chosen path. The lines
// are collected by SaveTo after the dialog ends, so those added while it was open are written too.
void ExchangeTrace::SaveAs() {
    char name[MAX_PATH] = "torven-m1-trace.txt";
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    // Pairs of description and pattern, each ended by a zero; the literal's own terminating zero
    // is the second one that ends the list.
    dialog.lpstrFilter = "Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = name;
    dialog.nMaxFile = sizeof name;
    dialog.lpstrTitle = "Save exchange trace";
    dialog.lpstrDefExt = "txt";
    // The overwrite prompt is the only question before SaveTo replaces an existing file.
    // OFN_NOCHANGEDIR keeps browsing from changing the process's current directory.
    dialog.Flags =
        OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameA(&dialog))
        return;
    std::string error;
    if (!SaveTo(name, error))
        ShowErrorDisplay("The trace could not be saved to " + std::string(name) + ": " + error,
                         window_);
}

void ExchangeTrace::SetSaveEnabled(bool enabled) {
    ::EnableWindow(buttons_[1], enabled);
}

// When this returns true the message has already been processed, so the caller must not translate
// or dispatch it again.
bool ExchangeTrace::DialogMessage(MSG& message) {
    return window_ != nullptr && ::IsDialogMessageA(window_, &message);
}

// At 96 DPI a client area of 720 by 360 puts the buttons at 328, makes the list 702 by 313 and
// starts Close at 636. The list's size stops at 0, as a minimized window reports an area of 0 by
// 0.
void ExchangeTrace::Layout(int width, int height) {
    const int margin = Scaled(kMargin, dpi_);
    const int spacing = Scaled(kSpacing, dpi_);
    const int buttonWidth = Scaled(kButton.cx, dpi_);
    const int buttonHeight = Scaled(kButton.cy, dpi_);
    const int buttonTop = height - margin - buttonHeight;
    ::SetWindowPos(list_, nullptr, margin, margin, std::max(0, width - 2 * margin),
                   std::max(0, buttonTop - spacing - margin), SWP_NOZORDER | SWP_NOACTIVATE);
    // Clear and Save as on the left, Close on the right.
    const int lefts[] = {margin, margin + buttonWidth + spacing, width - margin - buttonWidth};
    for (int i = 0; i < 3; ++i) {
        ::SetWindowPos(buttons_[i], nullptr, lefts[i], buttonTop, buttonWidth, buttonHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void ExchangeTrace::ScaleFonts() {
    HFONT buttonFont = torven::win32::CreateFormFont(dpi_);
    // A negative height asks for the size of the characters without the leading above them: 9
    // points give 12 pixels at 96 DPI and 18 at 144.
    HFONT lineFont =
        ::CreateFontA(-::MulDiv(kLineFontPoints, static_cast<int>(dpi_), 72), 0, 0, 0, FW_NORMAL,
                      FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, kLineFontFamily);
    // Without a font for this DPI the controls keep the one they have.
    if (buttonFont != nullptr) {
        for (HWND button : buttons_)
            ::SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
        // The old font goes only after the buttons have been given the new one; a font still in
        // use must not be deleted.
        if (buttonFont_ != nullptr)
            ::DeleteObject(buttonFont_);
        buttonFont_ = buttonFont;
    }
    if (lineFont != nullptr) {
        ::SendMessageA(list_, WM_SETFONT, reinterpret_cast<WPARAM>(lineFont), TRUE);
        if (lineFont_ != nullptr)
            ::DeleteObject(lineFont_);
        lineFont_ = lineFont;
    }
    HDC dc = ::GetDC(list_);
    const HGDIOBJ previous = ::SelectObject(dc, lineFont_);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    ::SelectObject(dc, previous);
    ::ReleaseDC(list_, dc);
    // widest_ counts characters, so the scroll range in pixels has to be computed again with the
    // new character width.
    charWidth_ = metrics.tmAveCharWidth;
    ::SendMessageA(list_, LB_SETHORIZONTALEXTENT,
                   static_cast<WPARAM>(widest_) * static_cast<WPARAM>(charWidth_) +
                       static_cast<WPARAM>(Scaled(kSpacing, dpi_)),
                   0);
}

// Moved to a monitor of another DPI, or its scale changed: the place the system suggests, the
// fonts and the controls scaled anew.
void ExchangeTrace::OnDpiChanged(UINT dpi, const RECT& suggested) {
    // Set first: ScaleFonts reads it, and so does Layout when the resize below sends WM_SIZE.
    dpi_ = dpi;
    ScaleFonts();
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT ExchangeTrace::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // A command comes from a click on a button or, with lParam 0, from no control at all.
            // Escape arrives as IDCANCEL through DialogMessage and so hides the window as Close
            // does.
            if (HIWORD(wParam) == BN_CLICKED || lParam == 0) {
                switch (LOWORD(wParam)) {
                    case kClearId:
                        Clear();
                        return 0;
                    case kSaveId:
                        SaveAs();
                        return 0;
                    case IDCANCEL:
                        ::ShowWindow(window_, SW_HIDE);
                        return 0;
                    default:
                        break;
                }
            }
            return 0;
        case WM_SIZE:
            Layout(LOWORD(lParam), HIWORD(lParam));
            return 0;
        // The window itself has no use for the keyboard; passed on to the list, the arrow and page
        // keys scroll the lines.
        case WM_SETFOCUS:
            ::SetFocus(list_);
            return 0;
        case WM_GETMINMAXINFO: {
            // ptMinTrackSize is the outer size with frame and title bar, while kSmallest is a
            // client area, so it is converted first.
            const SIZE smallest =
                torven::win32::WindowSize(Scaled(kSmallest.cx, dpi_), Scaled(kSmallest.cy, dpi_),
                                          kWindowStyle, kWindowExStyle, dpi_);
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {smallest.cx, smallest.cy};
            return 0;
        }
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            // Closed, it only hides: it goes on collecting the lines.
            ::ShowWindow(window_, SW_HIDE);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(window_, message, wParam, lParam);
}
