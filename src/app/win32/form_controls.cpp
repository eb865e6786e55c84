/*
 * Turns a form's table of controls into Win32 child windows and fits them to a DPI and a font.
 * Create makes the windows in tab order but without place or size, so Scale must follow, and again
 * whenever the DPI or the font changes. No handles are stored: an index in the table becomes a
 * control identifier through ControlId, and Control and IndexOf translate between index and window
 * by it. The free functions read texts from controls, refill the list of blocks and put text on
 * the clipboard.
 */
#include "app/win32/form_controls.h"

#include <commctrl.h>  // after windows.h

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/win32/window_metrics.h"
#include "reader/card_layout.h"

namespace torven::win32 {
namespace {

// What CreateWindowExA needs to know of one control: its window class and its two sets of style
// bits.
struct Win32Control {
    const char* className;
    DWORD style;
    DWORD exStyle;
};

// Every control is a group of its own for the arrow keys, so that they never move the focus to
// another control; Tab and Shift+Tab do.
Win32Control Win32ControlOf(const form::Control& c) {
    constexpr DWORD common = WS_CHILD | WS_VISIBLE | WS_GROUP;
    Win32Control w{};
    switch (KindOf(c.uiClass)) {
        case Kind::GroupBox:
            // A group box is a sibling of the controls inside it, not their parent window;
            // WS_CLIPSIBLINGS keeps it from painting over them.
            w = {"BUTTON", common | WS_CLIPSIBLINGS | BS_GROUPBOX, 0};
            break;
        case Kind::Label:
            w = {"STATIC", common | WS_CLIPSIBLINGS | (c.alignRight ? SS_RIGHT : SS_LEFT), 0};
            break;
        case Kind::Button:
            w = {"BUTTON", common | WS_TABSTOP | (c.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                 0};
            break;
        case Kind::Edit:
            w = {"EDIT",
                 common | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL |
                     (std::string_view(c.uiClass) == "UpperCaseEdit" ? ES_UPPERCASE : 0) |
                     (c.password ? ES_PASSWORD : 0),
                 WS_EX_CLIENTEDGE};
            break;
        case Kind::DropDownList:
            w = {"COMBOBOX", common | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0};
            break;
        case Kind::ListBox:
            w = {"LISTBOX", common | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                 WS_EX_CLIENTEDGE};
            break;
        case Kind::CheckBox:
            w = {"BUTTON", common | WS_TABSTOP | BS_AUTOCHECKBOX, 0};
            break;
        case Kind::ProgressBar:
            w = {PROGRESS_CLASSA, common, 0};
            break;
        case Kind::ListView:
            w = {WC_LISTVIEWA,
                 common | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                     LVS_NOSORTHEADER,
                 WS_EX_CLIENTEDGE};
            break;
    }
    // Disabled by its style from the start, so that no separate EnableWindow call is needed after
    // creation.
    if (!c.enabled)
        w.style |= WS_DISABLED;
    return w;
}

// The text a control is made with: a progress bar and a list have none; a list view's is its
// name for a screen reader.
const char* CreationText(const form::Control& c) {
    switch (KindOf(c.uiClass)) {
        case Kind::DropDownList:
        case Kind::ProgressBar:
            return "";
        case Kind::ListView:
            return c.accessibleName;
        default:
            return c.text;
    }
}

}  // namespace

// Inherited gives the arrow as well. These are shared system cursors, which the caller must not
// destroy.
HCURSOR CursorHandle(form::Cursor cursor) {
    return ::LoadCursorA(nullptr, cursor == form::Cursor::IBeam ? IDC_IBEAM : IDC_ARROW);
}

std::string WindowText(HWND window) {
    // One character more for the terminating zero. The length asked for may be larger than what is
    // then copied, so the text is cut to the count GetWindowTextA returns.
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// `list` must be a combo box, as the messages are those of one. The result is empty when nothing
// is selected or the text cannot be read.
std::string SelectedItemText(HWND list) {
    const LRESULT selected = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR)
        return {};
    const LRESULT length = ::SendMessageA(list, CB_GETLBTEXTLEN, selected, 0);
    if (length == CB_ERR)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied =
        ::SendMessageA(list, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return text;
}

// The entries are added in order from 0 and the drop-down lists made here do not sort, so an
// entry's index is its block number. A `selected` of -1 leaves nothing selected.
void FillBlockList(HWND list, int sector, int selected) {
    ::SendMessageA(list, CB_RESETCONTENT, 0, 0);
    const int blocks = BlocksInSector(sector);
    for (int block = 0; block < blocks; ++block) {
        // Room for any 32-bit integer: at most 11 characters and the terminating zero.
        char text[12];
        std::snprintf(text, sizeof text, "%02d", block);
        ::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    ::SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Expects lines ended by "\n" alone and gives each the "\r\n" that clipboard text uses: "a\nb"
// becomes "a\r\nb". When the clipboard cannot be opened, its contents stay as they were.
void SetClipboardText(HWND owner, const std::string& lines) {
    std::string text;
    for (const char c : lines) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    if (!::OpenClipboard(owner))
        return;
    ::EmptyClipboard();
    // The clipboard takes movable memory only, and CF_TEXT ends at a zero, hence the extra byte.
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1); memory != nullptr) {
        if (void* bytes = ::GlobalLock(memory); bytes != nullptr) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            ::GlobalUnlock(memory);
        }
        // Once this succeeds the system owns the memory, and it must not be freed here; only on
        // failure is it still ours.
        if (::SetClipboardData(CF_TEXT, memory) == nullptr)
            ::GlobalFree(memory);
    }
    ::CloseClipboard();
}

// The order of creation is the order in which Tab visits the controls and the order in which they
// overlap, the first on top. It therefore starts with tabOrder_, goes on with what that does not
// name, and ends with the group boxes, which lie beneath the controls they surround.
HWND FormControls::Create(HWND parent, HINSTANCE instance) const {
    std::vector<int> order;
    std::vector<bool> placed(controls_.size(), false);
    // Skips the -1 of a name that is not in the table, and a control already placed, so that none
    // is created twice.
    const auto place = [&](int index) {
        if (index >= 0 && !placed[static_cast<std::size_t>(index)]) {
            placed[static_cast<std::size_t>(index)] = true;
            order.push_back(index);
        }
    };
    const auto layer = [this](int index) {
        const Kind kind = KindOf(At(index).uiClass);
        return kind == Kind::GroupBox ? 2 : kind == Kind::Label ? 1 : 0;
    };
    for (const char* name : tabOrder_) place(form::IndexOf(controls_, name));
    // With a group box, a label, an edit box and a button at indexes 0 to 3 and a tab order naming
    // the button alone, the result is 3, 2, 1, 0.
    for (int rank = 0; rank <= 2; ++rank) {
        for (int index = 0; index < Count(); ++index) {
            if (layer(index) == rank)
                place(index);
        }
    }

    // Made without a place; Scale gives each its place, its size and the font.
    for (int index : order) {
        const form::Control& c = At(index);
        const Win32Control w = Win32ControlOf(c);
        const Kind kind = KindOf(c.uiClass);
        HWND control =
            ::CreateWindowExA(w.exStyle, w.className, CreationText(c), w.style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(form::ControlId(index))),
                              instance, nullptr);
        if (control == nullptr)
            throw std::runtime_error(std::string("The control ") + c.name + " cannot be created");
        // A maximum of 0 means none is set, so the edit box keeps its built-in limit.
        if (kind == Kind::Edit && c.maxLength > 0)
            ::SendMessageA(control, EM_SETLIMITTEXT, static_cast<WPARAM>(c.maxLength), 0);
        // The items come before the selection, which can only name an entry that exists; -1
        // selects none.
        if (kind == Kind::DropDownList) {
            for (const char* item : c.items)
                ::SendMessageA(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(c.currentIndex), 0);
        }
    }
    // The first control in the order, as a place for the focus to start. The table must not be
    // empty, since front() needs an element.
    return Control(parent, order.front());
}

// FormRect adds up the offsets of the group boxes because all controls are children of the same
// window. Width and height are scaled on their own, not as the difference of scaled edges, so that
// controls of equal size stay equal wherever they stand.
RECT FormControls::Rect(int index, UINT dpi) const {
    const form::Rect r = form::FormRect(controls_, static_cast<std::size_t>(index));
    const int x = Scaled(r.x, dpi);
    const int y = Scaled(r.y, dpi);
    return {x, y, x + Scaled(r.width, dpi), y + Scaled(r.height, dpi)};
}

// The font stays the caller's and must outlive its use by the controls. Its line height is
// measured first, since the dropped-down lists are sized by it.
void FormControls::Scale(HWND parent, UINT dpi, HFONT font) const {
    HDC screen = ::GetDC(nullptr);
    const HGDIOBJ previous = ::SelectObject(screen, font);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(screen, &metrics);
    ::SelectObject(screen, previous);
    ::ReleaseDC(nullptr, screen);

    for (int index = 0; index < Count(); ++index) {
        HWND control = Control(parent, index);
        const RECT r = Rect(index, dpi);
        const int height = r.bottom - r.top;
        const bool dropDown = KindOf(At(index).uiClass) == Kind::DropDownList;
        ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        // A drop-down list's height includes its dropped-down list.
        ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left,
                       dropDown ? height + kDropDownCount * metrics.tmHeight + 2 : height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (dropDown) {
            // The closed list as high as the form says, whatever height the font gave it: its
            // field made higher or lower by the difference, measured again after the change,
            // since some systems (Wine) add padding of their own to the height set.
            LRESULT field = ::SendMessageA(control, CB_GETITEMHEIGHT, WPARAM(-1), 0);
            for (int attempt = 0; attempt < 2; ++attempt) {
                RECT shown{};
                ::GetWindowRect(control, &shown);
                // If 21 pixels are wanted and the closed list shows 24, the excess is 3 and the
                // field shrinks by 3; a list too low gives a negative excess, and the field grows.
                // Index -1 in the messages means this field, not an item of the list.
                const int excess = static_cast<int>(shown.bottom - shown.top) - height;
                if (excess == 0)
                    break;
                field -= excess;
                ::SendMessageA(control, CB_SETITEMHEIGHT, WPARAM(-1), field);
            }
        }
    }
}

HWND FormControls::Control(HWND parent, int index) const {
    return ::GetDlgItem(parent, form::ControlId(static_cast<std::size_t>(index)));
}

// Control identifiers are unique only within one parent, so a window that is not a direct child of
// `parent` gives -1 whatever its identifier.
int FormControls::IndexOf(HWND parent, HWND control) const {
    if (control == nullptr || ::GetParent(control) != parent)
        return -1;
    const int index = ::GetDlgCtrlID(control) - form::kFirstControlId;
    // Identifier 103 gives index 3; IDCANCEL, which is 2, gives -98 and so -1.
    return index >= 0 && index < Count() ? index : -1;
}

}  // namespace torven::win32
