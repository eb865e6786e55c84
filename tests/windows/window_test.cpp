// The Win32 window under Wine on a display of its own: each test starts the real torven-m1.exe
// (TORVEN_WINDOW_EXE) and drives its window from outside through the window's own messages, as
// clicks, picks and keys would, against simulated readers behind Wine's COM ports. The controls
// are compared with the form definition as Qt reads it (TORVEN_FORM_REFERENCE), not with the
// table the build generates from frm_main.ui for the window.
//
// A click is sent and returns once the window has handled it, operation and all; a click whose
// operation ends in a message box is posted instead, and the box is looked for.
//
// This program is aware of the DPI of each monitor, as the window is (the same manifest): it sees
// the window's places and sizes in the pixels of the screen, as Windows gives them only to such a
// program (Wine to every program).
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>  // after windows.h
#include <commdlg.h>
#include <dlgs.h>
#include <imagehlp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/qualify_dialog_model.h"
#include "app/win32/exchange_trace.h"
#include "app/win32/frm_main_form.h"
#include "app/win32/qualify_dialog.h"
#include "app/win32/qualify_dialog_form.h"
#include "support/cli_command_table.h"
#include "window_messages.h"
#include "windows_test_support.h"

namespace torven {
namespace {

namespace fm = torven::form;
using test::Com;
using test::Items;
using test::kPatienceMs;
using test::Send;
using test::Text;
using test::WaitFor;

constexpr char kDefaultKey[] = "3C9E51D7B284";
constexpr char kTitle[] = "TORVEN-M1 Value Test";
constexpr const char* kTraceClass = ExchangeTrace::kWindowClass;
constexpr const char* kTraceTitle = ExchangeTrace::kTitle;

// The display's DPIs the window is shown at: 100 % and 150 % (as most laptops are set), each with
// the height of the lists' lines in the form's font ("MS Sans Serif", 8 points) there, and on a
// monitor of the other DPI. "MS Sans Serif" is a bitmap font: its sizes are those the display's
// DPI brings (Wine, as Windows, has a set for 96 dpi and one for higher DPIs), and the font takes
// the size nearest to the one asked for.
struct DisplayCase {
    UINT dpi;
    LRESULT lineHeight;
    UINT otherDpi;
    LRESULT otherLineHeight;
};
constexpr DisplayCase kDisplays[] = {{96, 13, 144, 20}, {144, 20, 96, 16}};

// A program of the build, from the environment variable `variable`.
std::string ProgramPath(const char* variable = "TORVEN_WINDOW_EXE") {
    const char* path = std::getenv(variable);
    return path == nullptr ? std::string() : path;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ClassName(HWND window) {
    char name[64] = {};
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

// The place of a child window in its parent's client area.
RECT PlaceIn(HWND parent, HWND child) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

std::string Describe(const RECT& r) {
    std::ostringstream out;
    out << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
    return out.str();
}

// The form as Qt reads it from frm_main.ui, which the native form_reference program wrote
// (TORVEN_FORM_REFERENCE): the window is compared with it, not with the table the window is built
// from.
const nlohmann::json& FormReference() {
    static const nlohmann::json reference = [] {
        const char* path = std::getenv("TORVEN_FORM_REFERENCE");
        const std::optional<std::string> text =
            path == nullptr ? std::nullopt : test::FileText(path);
        if (!text) {
            ADD_FAILURE() << "no form reference at TORVEN_FORM_REFERENCE";
            return nlohmann::json::object();
        }
        return nlohmann::json::parse(*text);
    }();
    return reference;
}

// The control of that name in the form reference, or in the form `form` of it.
const nlohmann::json& Reference(std::string_view name,
                                const nlohmann::json& form = FormReference()) {
    static const nlohmann::json none = nlohmann::json::object();
    if (form.contains("controls")) {
        for (const nlohmann::json& control : form["controls"]) {
            if (control["name"] == name)
                return control;
        }
    }
    ADD_FAILURE() << "the form reference has no control " << name;
    return none;
}

// What each Qt class of the form is on Win32: the window class, and the style bits that tell its
// kind.
struct Win32Kind {
    const char* className;
    LONG mask;
    LONG bits;
};

Win32Kind ExpectedKind(const nlohmann::json& c) {
    const std::string cls = c.value("class", "");
    if (cls == "QGroupBox")
        return {"Button", BS_TYPEMASK, BS_GROUPBOX};
    if (cls == "QLabel")
        return {"Static", SS_TYPEMASK, c.value("alignRight", false) ? SS_RIGHT : SS_LEFT};
    if (cls == "QPushButton")
        return {"Button", BS_TYPEMASK,
                c.value("default", false) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON};
    if (cls == "QCheckBox")
        return {"Button", BS_TYPEMASK, BS_AUTOCHECKBOX};
    if (cls == "QProgressBar")
        return {"msctls_progress32", 0, 0};
    if (cls == "QTreeWidget")
        return {"SysListView32", LVS_TYPEMASK, LVS_REPORT};
    if (cls == "QLineEdit" && c.value("password", false))
        return {"Edit", ES_PASSWORD | ES_UPPERCASE, ES_PASSWORD};
    if (cls == "QLineEdit")
        return {"Edit", ES_UPPERCASE | ES_PASSWORD, 0};
    if (cls == "UpperCaseEdit")
        return {"Edit", ES_UPPERCASE, ES_UPPERCASE};
    if (cls == "QComboBox" || cls == "CloseUpComboBox")
        return {"ComboBox", 0x3, CBS_DROPDOWNLIST};
    if (cls == "QListWidget")
        return {"ListBox", LBS_SORT, 0};
    ADD_FAILURE() << "no Win32 kind for " << cls;
    return {"", 0, 0};
}

// The control's place in the form's client area: as designed at 96 dpi, each position and size
// times the scale of `dpi`.
RECT ExpectedPlace(const nlohmann::json& c, UINT dpi) {
    const auto scaled = [&](const char* key) {
        return ::MulDiv(c.value(key, 0), static_cast<int>(dpi), 96);
    };
    const int x = scaled("x");
    const int y = scaled("y");
    return {x, y, x + scaled("width"), y + scaled("height")};
}

// The name a window gives a control's identifier (the main window's form, or another's);
// empty for any other window.
std::string NameOf(HWND control, std::span<const fm::Control> controls = fm::kControls) {
    const int index = ::GetDlgCtrlID(control) - fm::kFirstControlId;
    return index >= 0 && index < static_cast<int>(controls.size())
               ? controls[static_cast<std::size_t>(index)].name
               : "";
}

// The DPI of the display for every program that starts while it lives, as the display settings of
// Windows set it (HKEY_CURRENT_USER\Control Panel\Desktop, LogPixels), which Wine reads as a
// program starts; when it goes, the Wine prefix's default again (96 dpi).
class DisplayDpi {
  public:
    explicit DisplayDpi(DWORD dpi) {
        EXPECT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(::RegSetValueExA(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                                   sizeof dpi),
                  ERROR_SUCCESS);
    }
    DisplayDpi(const DisplayDpi&) = delete;
    DisplayDpi& operator=(const DisplayDpi&) = delete;
    ~DisplayDpi() {
        ::RegDeleteValueA(key_, kValue);
        ::RegCloseKey(key_);
    }

  private:
    static constexpr char kValue[] = "LogPixels";
    HKEY key_ = nullptr;
};

class Window : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::RemoveVendorKeys()); }

    void TearDown() override {
        Close();
        test::RemoveVendorKeys();
    }

    // Starts the program and finds its window.
    void Start() {
        const std::string program = ProgramPath();
        ASSERT_FALSE(program.empty()) << "TORVEN_WINDOW_EXE is not set";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(::CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &process_))
            << program << ": error " << ::GetLastError();
        ::WaitForInputIdle(process_.hProcess, kPatienceMs);
        ASSERT_TRUE(WaitFor([this] {
            main_ = ThreadWindow(fm::kForm.className, nullptr);
            return main_ != nullptr && ::IsWindowVisible(main_);
        })) << "no window";
    }

    // Closes the window as its close button does and waits for the program to end.
    void Close() {
        if (process_.hProcess == nullptr)
            return;
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            ::PostMessageA(main_, WM_CLOSE, 0, 0);
            if (::WaitForSingleObject(process_.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "the program did not end; it is stopped";
                ::TerminateProcess(process_.hProcess, 1);
                ::WaitForSingleObject(process_.hProcess, kPatienceMs);
            }
        }
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
        process_ = {};
        main_ = nullptr;
    }

    bool Running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // The program's exit code once it has ended by itself; nothing when it is still running once
    // the patience has run out.
    std::optional<DWORD> ExitCode() const {
        if (::WaitForSingleObject(process_.hProcess, kPatienceMs) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    // A top-level window of the program's thread with that class and, given one, that title.
    HWND ThreadWindow(const char* className, const char* title) const {
        struct Search {
            const char* className;
            const char* title;
            HWND found;
        } search{className, title, nullptr};
        ::EnumThreadWindows(
            process_.dwThreadId,
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                char name[64] = {};
                char title[256] = {};
                ::GetClassNameA(window, name, sizeof name);
                ::GetWindowTextA(window, title, sizeof title);
                if (std::string_view(name) == s->className &&
                    (s->title == nullptr || std::string_view(title) == s->title)) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND Control(const char* name) const { return test::FormControl(main_, name); }

    std::vector<std::string> Lines() { return Items(Control("lstStatus"), true); }
    std::vector<std::string> ListItems(const char* name) { return Items(Control(name), false); }
    int Selected(const char* name) { return static_cast<int>(Send(Control(name), CB_GETCURSEL)); }

    void Click(const char* name) { test::Click(main_, name); }

    // Drops the list down, selects the item and closes the list again.
    void Pick(const char* name, int index) {
        HWND list = Control(name);
        Send(list, CB_SHOWDROPDOWN, TRUE);
        Send(list, CB_SETCURSEL, static_cast<WPARAM>(index));
        Send(list, CB_SHOWDROPDOWN, FALSE);
        ASSERT_EQ(Selected(name), index) << name;
    }

    // Replaces the box's text by typing `text` over it.
    void Type(const char* name, const std::string& text) {
        HWND box = Control(name);
        Send(box, EM_SETSEL, 0, -1);
        for (char c : text) Send(box, WM_CHAR, static_cast<unsigned char>(c), 1);
    }

    bool OperationButtonsEnabled() const {
        int enabled = 0;
        for (const char* name : {"btnWrite", "btnInc", "btnDec", "btnRead", "btnKey"})
            enabled += ::IsWindowEnabled(Control(name)) ? 1 : 0;
        EXPECT_TRUE(enabled == 0 || enabled == 5) << enabled << " of the five are enabled";
        return enabled == 5;
    }

    void Link(int port) {
        Pick("cmbPort", port - 1);
        Click("btnLink");
        ASSERT_EQ(Lines(), test::LinkLines(std::to_string(port)));
        ASSERT_TRUE(OperationButtonsEnabled());
    }

    // Runs one operation and checks its one status line.
    void Expect(const char* button, const std::string& line) {
        Click(button);
        EXPECT_EQ(Lines(), std::vector<std::string>{line}) << button;
        EXPECT_TRUE(::IsWindowEnabled(main_));
    }

    // Tells the window, as the system does, that it is now on a monitor of `dpi`, with the place
    // the system suggests for it there. Wine passes this message between processes as it is, the
    // rectangle's address included, so the rectangle is put into the window's process.
    void MoveToMonitorOf(UINT dpi, const RECT& suggested, HWND window = nullptr) {
        window = window == nullptr ? main_ : window;
        void* there = ::VirtualAllocEx(process_.hProcess, nullptr, sizeof suggested, MEM_COMMIT,
                                       PAGE_READWRITE);
        ASSERT_NE(there, nullptr) << "error " << ::GetLastError();
        ASSERT_TRUE(
            ::WriteProcessMemory(process_.hProcess, there, &suggested, sizeof suggested, nullptr));
        Send(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(there));
        ::VirtualFreeEx(process_.hProcess, there, 0, MEM_RELEASE);
    }

    // Every control at its place in the form's client area at `dpi`, and the lines of the lists as
    // high as the form's font makes them there.
    void ExpectControlsAt(UINT dpi, LRESULT lineHeight) {
        for (HWND child : Children(main_)) {
            const std::string name = NameOf(child);
            SCOPED_TRACE(name);
            const nlohmann::json& c = Reference(name);
            EXPECT_EQ(Describe(PlaceIn(main_, child)), Describe(ExpectedPlace(c, dpi)));
            const std::string cls = Lower(ClassName(child));
            if (cls == "combobox") {
                EXPECT_EQ(Send(child, CB_GETITEMHEIGHT, 0), lineHeight);
            } else if (cls == "listbox") {
                EXPECT_EQ(Send(child, LB_GETITEMHEIGHT, 0), lineHeight);
            }
        }
    }

    // The pointer rests on line `line` of the status list: the system moves it there, as the mouse
    // does.
    void PointAtLine(int line) {
        HWND list = Control("lstStatus");
        const auto height = static_cast<int>(Send(list, LB_GETITEMHEIGHT, 0));
        const auto top = static_cast<int>(Send(list, LB_GETTOPINDEX));
        POINT at{4, (line - top) * height + height / 2};
        ::ClientToScreen(list, &at);
        ::SetCursorPos(at.x, at.y);
    }

    // The tooltip of the lists' items while it shows; nullptr while it does not.
    HWND ShownItemTip() const {
        HWND tip = ThreadWindow("tooltips_class32", nullptr);
        return tip != nullptr && ::IsWindowVisible(tip) ? tip : nullptr;
    }

    // Waits until the tooltip of the lists' items shows `text`.
    bool ItemTipShows(const std::string& text) const {
        return WaitFor([&] {
            HWND tip = ShownItemTip();
            return tip != nullptr && Text(tip) == text;
        });
    }

    // A command of the status list's context menu, chosen by its underlined letter: the menu
    // opened as a right click at `at` on the screen opens it, or, with (-1, -1), as Shift+F10 and
    // the menu key do.
    void ChooseFromStatusMenu(char letter, LPARAM at = -1) {
        HWND list = Control("lstStatus");
        // Posted: the menu's loop holds the window until a command is chosen.
        ::PostMessageA(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), at);
        HWND menu = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            menu = ThreadWindow("#32768", nullptr);
            return menu != nullptr && ::IsWindowVisible(menu);
        })) << "no context menu";
        ::PostMessageA(menu, WM_CHAR, static_cast<WPARAM>(letter), 1);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(menu); })) << "the menu stays";
        Send(main_, WM_NULL);  // the command has run once the window answers again
    }

    // The exchange trace, shown from the status list's context menu.
    void ShowTrace(HWND& trace, LPARAM at = -1) {
        ASSERT_NO_FATAL_FAILURE(ChooseFromStatusMenu('t', at));
        ASSERT_TRUE(WaitFor([&] {
            trace = ThreadWindow(kTraceClass, kTraceTitle);
            return trace != nullptr && ::IsWindowVisible(trace);
        })) << "no exchange trace";
    }

    // The exchange trace's controls as designed at 96 dpi times the scale of `dpi`, in its client
    // area as it is: the lines above, Clear and Save as at the bottom left, Close at the bottom
    // right, with margins of 9 and 6 pixels and buttons of 75 by 23.
    void ExpectTraceAt(HWND trace, UINT dpi) {
        const auto scaled = [&](int designed) {
            return ::MulDiv(designed, static_cast<int>(dpi), 96);
        };
        RECT client{};
        ::GetClientRect(trace, &client);
        const int margin = scaled(9), spacing = scaled(6), width = scaled(75), height = scaled(23);
        const int top = client.bottom - margin - height;
        const struct {
            int id;
            RECT place;
        } controls[] = {
            {ExchangeTrace::kListId, {margin, margin, client.right - margin, top - spacing}},
            {ExchangeTrace::kClearId, {margin, top, margin + width, top + height}},
            {ExchangeTrace::kSaveId,
             {margin + width + spacing, top, margin + 2 * width + spacing, top + height}},
            {IDCANCEL, {client.right - margin - width, top, client.right - margin, top + height}},
        };
        for (const auto& c : controls) {
            EXPECT_EQ(Describe(PlaceIn(trace, ::GetDlgItem(trace, c.id))), Describe(c.place))
                << "control " << c.id;
        }
    }

    PROCESS_INFORMATION process_{};
    HWND main_ = nullptr;
};

// The window and every control as Qt reads them from the form definition: class, text, items,
// selection, maximum length, upper case, enabled state and tab order (their places: below).
TEST_F(Window, ControlsAreThoseOfTheFormDefinition) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const nlohmann::json& form = FormReference();
    ASSERT_TRUE(form.contains("controls"));

    EXPECT_EQ(Text(main_), form["title"].get<std::string>());
    const LONG frame = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    EXPECT_EQ(::GetWindowLongA(main_, GWL_STYLE) & frame, frame);

    // Each control is known by the name the window gives its identifier; everything else about it
    // is compared with the reference.
    const std::vector<HWND> children = Children(main_);
    ASSERT_EQ(children.size(), form["controls"].size());
    const std::vector<std::string> tabStops = form["tabOrder"];
    std::vector<std::string> tabChain;
    std::vector<std::string> seen;
    for (HWND child : children) {
        const std::string name = NameOf(child);
        ASSERT_FALSE(name.empty()) << ::GetDlgCtrlID(child);
        ASSERT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
        seen.push_back(name);
        SCOPED_TRACE(name);
        const nlohmann::json& c = Reference(name);
        const Win32Kind kind = ExpectedKind(c);
        const LONG style = ::GetWindowLongA(child, GWL_STYLE);

        EXPECT_EQ(Lower(ClassName(child)), Lower(kind.className));
        EXPECT_EQ(style & kind.mask, kind.bits);
        EXPECT_EQ(!(style & WS_DISABLED), c.value("enabled", false));
        const bool tabStop = std::find(tabStops.begin(), tabStops.end(), name) != tabStops.end();
        EXPECT_EQ((style & WS_TABSTOP) != 0, tabStop);
        if (style & WS_TABSTOP)
            tabChain.push_back(name);

        if (kind.className == std::string_view("ComboBox")) {
            EXPECT_EQ(ListItems(name.c_str()), c.value("items", std::vector<std::string>()));
            EXPECT_EQ(Selected(name.c_str()), c.value("currentIndex", -2));
        } else if (kind.className == std::string_view("ListBox")) {
            EXPECT_EQ(Items(child, true), c.value("items", std::vector<std::string>()));
        } else {
            EXPECT_EQ(Text(child), c.value("text", ""));
        }
        if (kind.className == std::string_view("Edit")) {
            EXPECT_EQ(Send(child, EM_GETLIMITTEXT), c.value("maxLength", -1));
        }
    }
    // The tab key goes through the controls in the order Qt gives them.
    EXPECT_EQ(tabChain, tabStops);
}

// At 100 % and at 150 %, the window's place on the screen, the size of its client area and the
// place of every control are those of the form definition, designed at 96 dpi, times the scale,
// and so is the font; they stay so when the window grows. Moved to a monitor of the other DPI,
// the window takes the place the system suggests there, and its controls and font the other
// scale.
TEST_F(Window, PlacesAndSizesAreTheFormsTimesTheScaleOfTheDpi) {
    const nlohmann::json& form = FormReference();
    ASSERT_TRUE(form.contains("controls"));
    for (const DisplayCase& display : kDisplays) {
        SCOPED_TRACE(std::to_string(display.dpi) + " dpi");
        const DisplayDpi displayDpi(display.dpi);
        ASSERT_NO_FATAL_FAILURE(Start());
        // The manifest has made the window aware of each monitor's DPI.
        EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetWindowDpiAwarenessContext(main_)),
                  DPI_AWARENESS_PER_MONITOR_AWARE);
        const auto scaled = [&](const char* key) {
            return ::MulDiv(form[key].get<int>(), static_cast<int>(display.dpi), 96);
        };
        RECT client{};
        ::GetClientRect(main_, &client);
        EXPECT_EQ(client.right, scaled("width"));
        EXPECT_EQ(client.bottom, scaled("height"));
        RECT outer{};
        ::GetWindowRect(main_, &outer);
        EXPECT_EQ(outer.left, scaled("x"));
        EXPECT_EQ(outer.top, scaled("y"));
        ASSERT_EQ(Children(main_).size(), form["controls"].size());
        ExpectControlsAt(display.dpi, display.lineHeight);

        ::SetWindowPos(main_, nullptr, 0, 0, client.right + 300, client.bottom + 200,
                       SWP_NOMOVE | SWP_NOZORDER);
        ExpectControlsAt(display.dpi, display.lineHeight);

        // The exchange trace: its client area as designed, 720 by 360, times the scale.
        HWND trace = nullptr;
        ASSERT_NO_FATAL_FAILURE(ShowTrace(trace));
        RECT traceClient{};
        ::GetClientRect(trace, &traceClient);
        EXPECT_EQ(traceClient.right, ::MulDiv(720, static_cast<int>(display.dpi), 96));
        EXPECT_EQ(traceClient.bottom, ::MulDiv(360, static_cast<int>(display.dpi), 96));
        ExpectTraceAt(trace, display.dpi);

        SCOPED_TRACE("moved to a monitor of " + std::to_string(display.otherDpi) + " dpi");
        const auto rescaled = [&](LONG length) {
            return ::MulDiv(length, static_cast<int>(display.otherDpi),
                            static_cast<int>(display.dpi));
        };
        const RECT suggested{outer.left + 40, outer.top + 30,
                             outer.left + 40 + rescaled(outer.right - outer.left),
                             outer.top + 30 + rescaled(outer.bottom - outer.top)};
        ASSERT_NO_FATAL_FAILURE(MoveToMonitorOf(display.otherDpi, suggested));
        ::GetWindowRect(main_, &outer);
        EXPECT_EQ(Describe(outer), Describe(suggested));
        ExpectControlsAt(display.otherDpi, display.otherLineHeight);
        RECT traceOuter{};
        ::GetWindowRect(trace, &traceOuter);
        const RECT traceSuggested{traceOuter.left, traceOuter.top,
                                  traceOuter.left + rescaled(traceOuter.right - traceOuter.left),
                                  traceOuter.top + rescaled(traceOuter.bottom - traceOuter.top)};
        ASSERT_NO_FATAL_FAILURE(MoveToMonitorOf(display.otherDpi, traceSuggested, trace));
        ::GetWindowRect(trace, &traceOuter);
        EXPECT_EQ(Describe(traceOuter), Describe(traceSuggested));
        ExpectTraceAt(trace, display.otherDpi);
        Close();
    }
}

// The stored port is selected at start; both key boxes start with the stored key A.
TEST_F(Window, StartsWithTheStoredSettings) {
    const struct {
        const char* name;
        std::optional<std::int32_t> port;
        std::optional<std::string> keyA;
        int selected;
        std::string key;
    } cases[] = {
        {"nothing stored", {}, {}, 0, kDefaultKey},
        {"port 7, key A", 7, "a0a1a2a3a4a5", 6, "A0A1A2A3A4A5"},
        {"port 20", 20, {}, 19, kDefaultKey},
        {"port 21", 21, {}, -1, kDefaultKey},
        {"port 0", 0, {}, -1, kDefaultKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(test::RemoveVendorKeys());
        if (c.port)
            test::StoreValue("ScanCommNo", REG_DWORD, test::Bytes(std::uint32_t(*c.port), 4));
        if (c.keyA)
            test::StoreValue("KeyA", REG_SZ, test::Text(*c.keyA));
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Selected("cmbPort"), c.selected);
        EXPECT_EQ(Text(Control("cmbPort")), c.selected < 0 ? "" : std::to_string(c.selected + 1));
        EXPECT_EQ(Text(Control("edKey")), c.key);
        EXPECT_EQ(Text(Control("edWKey")), c.key);
        Close();
    }
}

// Closing the sector or the port list refills the block list for the selected sector.
TEST_F(Window, BlockListIsRefilledWhenTheSectorOrPortListCloses) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto blocks = [](int count) {
        std::vector<std::string> items;
        for (int b = 0; b < count; ++b) items.push_back((b < 10 ? "0" : "") + std::to_string(b));
        return items;
    };
    const std::vector<std::string> three = blocks(3), four = blocks(4), sixteen = blocks(16);

    // A selection changed without dropping the list down changes nothing.
    Send(Control("cmbSector"), CB_SETCURSEL, 35);
    EXPECT_EQ(ListItems("cmbBlock"), three);

    const struct {
        const char* list;  // the list that is dropped down and closed
        int sector;
        int blockBefore;
        std::vector<std::string> blocks;
    } cases[] = {
        {"cmbSector", 1, 1, four},     {"cmbSector", 0, 2, four},      {"cmbSector", 31, 3, four},
        {"cmbSector", 32, 2, sixteen}, {"cmbSector", 39, 15, sixteen}, {"cmbPort", 35, 9, sixteen},
        {"cmbPort", 1, 3, four},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " with sector " + std::to_string(c.sector));
        if (std::string_view(c.list) == "cmbPort")
            Send(Control("cmbSector"), CB_SETCURSEL, static_cast<WPARAM>(c.sector));
        Send(Control("cmbBlock"), CB_SETCURSEL, static_cast<WPARAM>(c.blockBefore));
        ASSERT_NO_FATAL_FAILURE(Pick(c.list, std::string_view(c.list) == "cmbPort" ? 4 : c.sector));
        EXPECT_EQ(ListItems("cmbBlock"), c.blocks);
        EXPECT_EQ(Selected("cmbBlock"), 0);
        EXPECT_EQ(Selected("cmbSector"), c.sector);
    }
    EXPECT_TRUE(Lines().empty());
}

// Typed letters turn to capitals in the upper-case boxes; no box takes more than its maximum.
TEST_F(Window, TypingFollowsEachBoxsRules) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const struct {
        const char* box;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"edDec", "abcdef129", "ABCDEF12"},          {"edKey", "3c9e51d7b284ff", "3C9E51D7B284"},
        {"edWKey", "a1b2c3d4e5f6a", "A1B2C3D4E5F6"}, {"edInc", "abcdefghi", "abcdefgh"},
        {"edWrite", "x10abcdef", "x10abcde"},        {"edRead", "-99999999", "-9999999"},
    };
    for (const auto& c : cases) {
        Type(c.box, c.typed);
        EXPECT_EQ(Text(Control(c.box)), c.shown) << c.box;
    }
}

// Write 1000, increment 5, decrement 2000 and read on a block of a 16-block sector.
TEST_F(Window, LinkThenValueOperationsOnA16BlockSector) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(OperationButtonsEnabled());
    ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
    // The port of the successful link is stored.
    const auto stored = test::ReadValue("ScanCommNo");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data, test::Bytes(std::uint32_t(Com("NORMAL")), 4));

    ASSERT_NO_FATAL_FAILURE(Pick("cmbSector", 32));
    Send(Control("cmbBlock"), CB_SETCURSEL, 9);
    const struct {
        const char* box;
        const char* value;
        const char* button;
        const char* line;
    } steps[] = {
        {"edWrite", "1000", "btnWrite", "Value = [ 1000 ] ..... OK"},
        {"edInc", "5", "btnInc", "Value = [ 1005 ] ..... OK"},
        {"edDec", "2000", "btnDec", "Value = [ -995 ] ..... OK"},
        {nullptr, nullptr, "btnRead", "Value = [ -995 ] ..... OK"},
    };
    for (const auto& s : steps) {
        if (s.box != nullptr)
            Type(s.box, s.value);
        Expect(s.button, s.line);
    }
    EXPECT_EQ(Text(Control("edRead")), "-995");
}

// With the setting JournalFile, the window hands the record of every operation to the journal, in
// order, as whole lines (what a record holds is the command line's test's business: it is the same
// record).
TEST_F(Window, KeepsAJournal) {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(sizeof folder, folder);
    const std::string journal = std::string(folder) + "torven-journal-" +
                                std::to_string(::GetCurrentProcessId()) + ".jsonl";
    ::DeleteFileA(journal.c_str());
    test::StoreValue("JournalFile", REG_SZ, test::Text(journal));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
    Type("edWrite", "42");
    Expect("btnWrite", "Value = [ 42 ] ..... OK");
    Type("edWrite", "0");  // the reader's card as the other tests expect it
    Expect("btnWrite", "Value = [ 0 ] ..... OK");
    Close();

    const std::optional<std::string> written = test::FileText(journal);
    ASSERT_TRUE(written.has_value()) << journal;
    const std::string& text = *written;
    ::DeleteFileA(journal.c_str());
    std::vector<std::string> operations;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        operations.push_back(nlohmann::json::parse(text.substr(start, end - start))["op"]);
    }
    EXPECT_EQ(operations, (std::vector<std::string>{"link", "write", "write"})) << text;
    EXPECT_EQ(text.size(), text.rfind("\r\n") + 2) << text;  // whole lines only
}

// A value box holding no number: the error display shows the conversion message; the status list
// stays empty and the window goes on working.
TEST_F(Window, ValueThatIsNotANumberIsShownByTheErrorDisplay) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
    const struct {
        const char* box;
        const char* typed;
        const char* button;
        const char* message;
    } cases[] = {
        {"edWrite", "abc", "btnWrite", "'abc' is not a valid integer value."},
        {"edInc", "1x", "btnInc", "'1x' is not a valid integer value."},
        {"edDec", "zz", "btnDec", "'ZZ' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Type(c.box, c.typed);
        ::PostMessageA(Control(c.button), BM_CLICK, 0, 0);
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            box = ThreadWindow("#32770", kTitle);
            return box != nullptr && ::IsWindowVisible(box);
        })) << "no message box";

        std::vector<std::string> texts, buttons;
        bool icon = false;
        for (HWND child : Children(box)) {
            if (!::IsWindowVisible(child))
                continue;
            const std::string cls = Lower(ClassName(child));
            const LONG style = ::GetWindowLongA(child, GWL_STYLE);
            if (cls == "static" && (style & SS_TYPEMASK) == SS_ICON)
                icon = true;
            else if (cls == "static" && !Text(child).empty())
                texts.push_back(Text(child));
            else if (cls == "button")
                buttons.push_back(Text(child));
        }
        EXPECT_EQ(texts, std::vector<std::string>{c.message});
        EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
        EXPECT_TRUE(icon);
        EXPECT_TRUE(Lines().empty());

        ::PostMessageA(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
        // The handler has returned once the window answers again.
        Send(main_, WM_NULL);
        EXPECT_TRUE(::IsWindowEnabled(main_));
        EXPECT_TRUE(Lines().empty());
    }
    // The window goes on working.
    Expect("btnRead", "Value = [ 0 ] ..... OK");
}

// A port that cannot be opened: the link fails with "Error!" alone, the operation buttons stay
// (or become) disabled, and the stored port stays as it was.
TEST_F(Window, LinkToAPortThatCannotBeOpened) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const int missing = Com("MISSING");
    for (bool linkedBefore : {false, true}) {
        SCOPED_TRACE(linkedBefore ? "after a link" : "first link");
        if (linkedBefore) {
            ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
        }
        ASSERT_NO_FATAL_FAILURE(Pick("cmbPort", missing - 1));
        Expect("btnLink", "Error!");
        EXPECT_FALSE(OperationButtonsEnabled());
        const auto stored = test::ReadValue("ScanCommNo");
        if (linkedBefore) {
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->data, test::Bytes(std::uint32_t(Com("NORMAL")), 4));
        } else {
            EXPECT_FALSE(stored.has_value());
        }
    }
}

// After a key write the old key fails and the new one works; writing the old key back with the
// new one restores the card of the KEYS reader.
TEST_F(Window, KeyWriteThenOldKeyFailsAndNewKeyWorks) {
    constexpr char kNewKey[] = "A1B2C3D4E5F6";
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Link(Com("KEYS")));
    ASSERT_NO_FATAL_FAILURE(Pick("cmbSector", 5));
    Send(Control("cmbBlock"), CB_SETCURSEL, 1);
    Type("edWrite", "7");
    Expect("btnWrite", "Value = [ 7 ] ..... OK");

    ASSERT_NO_FATAL_FAILURE(Pick("cmbKeyAddr", 5));
    Type("edWKey", kNewKey);
    Expect("btnKey", std::string("Write Key Data = [ ") + kNewKey + " ] ..... OK");
    Expect("btnRead", "Error!");
    Type("edKey", kNewKey);
    Expect("btnRead", "Value = [ 7 ] ..... OK");

    Type("edWKey", kDefaultKey);
    Expect("btnKey", std::string("Write Key Data = [ ") + kDefaultKey + " ] ..... OK");
    Type("edKey", kDefaultKey);
    Expect("btnRead", "Value = [ 7 ] ..... OK");
}

// A close request that reaches the window while an operation runs is refused; the operation
// ends normally and Exit closes the window and ends the program with exit code 0.
TEST_F(Window, CloseIsRefusedWhileAnOperationRuns) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
    // Both wait in the queue: the read disables the window before it processes the close.
    ::PostMessageA(Control("btnRead"), BM_CLICK, 0, 0);
    ::PostMessageA(main_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([this] { return Lines().size() == 1 && ::IsWindowEnabled(main_); }));
    EXPECT_TRUE(::IsWindowVisible(main_));
    EXPECT_TRUE(Running());
    Click("btnExit");
    EXPECT_EQ(ExitCode(), std::optional<DWORD>(0));
}

// Alt with the underlined letter clicks the button: Alt+L links, Alt+E exits.
TEST_F(Window, AcceleratorsClickTheirButtons) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Com("NORMAL"), 1);  // the port selected at start
    constexpr LPARAM kAltDown = LPARAM(1) << 29;
    ::PostMessageA(main_, WM_SYSCHAR, 'l', kAltDown);
    ASSERT_TRUE(WaitFor([this] { return Lines().size() == 4 && ::IsWindowEnabled(main_); }));
    EXPECT_EQ(Lines()[3], "Reader Version = [ TORVEN-M1 SIM1.0 ] ..... OK");
    EXPECT_TRUE(OperationButtonsEnabled());
    ::PostMessageA(main_, WM_SYSCHAR, 'e', kAltDown);
    EXPECT_EQ(ExitCode(), std::optional<DWORD>(0));
}

// torven-m1.exe is one statically linked program for the GUI subsystem, with the icon MAINICON
// in seven sizes and the project's version in its version resource.
TEST(WindowProgram, IsOneStaticGuiProgramWithItsIconAndVersion) {
    const std::string program = ProgramPath();
    ASSERT_FALSE(program.empty()) << "TORVEN_WINDOW_EXE is not set";

    LOADED_IMAGE image{};
    ASSERT_TRUE(::MapAndLoad(program.c_str(), nullptr, &image, FALSE, TRUE));
    EXPECT_EQ(image.FileHeader->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    ULONG size = 0;
    auto* imports = static_cast<IMAGE_IMPORT_DESCRIPTOR*>(::ImageDirectoryEntryToData(
        image.MappedAddress, FALSE, IMAGE_DIRECTORY_ENTRY_IMPORT, &size));
    ASSERT_NE(imports, nullptr);
    std::vector<std::string> dlls;
    for (; imports->Name != 0; ++imports) {
        dlls.push_back(Lower(static_cast<const char*>(
            ::ImageRvaToVa(image.FileHeader, image.MappedAddress, imports->Name, nullptr))));
    }
    ::UnMapAndLoad(&image);
    EXPECT_FALSE(dlls.empty());
    for (const std::string& dll : dlls) {
        // The compiler's runtime (libstdc++, libgcc, libwinpthread) is linked in, not beside it.
        EXPECT_NE(dll.rfind("lib", 0), 0u) << dll;
    }

    HMODULE module = ::LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC group = ::FindResourceA(module, "MAINICON", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // The icon group, read by hand (Windows has no call that lists a group's images): a header of
    // three 16-bit fields, then one 14-byte entry per image whose first byte is its width.
    const auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
    ASSERT_NE(bytes, nullptr);
    const int count = bytes[4] | bytes[5] << 8;
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) widths.push_back(bytes[6 + 14 * i]);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 24, 32, 48, 64, 72, 128}));
    ::FreeLibrary(module);

    DWORD handle = 0;
    std::vector<BYTE> info(::GetFileVersionInfoSizeA(program.c_str(), &handle));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(
        ::GetFileVersionInfoA(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    std::ostringstream version;
    version << HIWORD(fixed->dwFileVersionMS) << "." << LOWORD(fixed->dwFileVersionMS) << "."
            << HIWORD(fixed->dwFileVersionLS);
    EXPECT_EQ(version.str(), TORVEN_VERSION);
    const struct {
        const char* name;
        std::string value;
    } strings[] = {{"FileVersion", TORVEN_VERSION},
                   {"ProductVersion", TORVEN_VERSION},
                   {"FileDescription", kTitle}};
    for (const auto& s : strings) {
        char* value = nullptr;
        const std::string path = std::string("\\StringFileInfo\\040904E4\\") + s.name;
        ASSERT_TRUE(
            ::VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
            << s.name;
        EXPECT_EQ(std::string(value), s.value) << s.name;
    }
}

// The systems a manifest names as supported: the information on an activation context's
// compatibility as the system gives it, with the layout of the Windows 10 SDK (each element ends
// in MaxVersionTested), which mingw-w64's headers predate.
struct CompatibilityElement {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    ULONGLONG maxVersionTested;
};
struct CompatibilityInformation {
    DWORD count;
    CompatibilityElement elements[1];  // `count` of them
};

std::vector<GUID> SupportedSystems(HANDLE context) {
    SIZE_T size = 0;
    ::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, nullptr, 0,
                   &size);
    std::vector<BYTE> buffer(std::max(size, sizeof(CompatibilityInformation)));
    std::vector<GUID> systems;
    if (!::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                        buffer.data(), buffer.size(), &size)) {
        ADD_FAILURE() << "no compatibility information: error " << ::GetLastError();
        return systems;
    }
    const auto* information = reinterpret_cast<const CompatibilityInformation*>(buffer.data());
    const std::size_t room = (buffer.size() - offsetof(CompatibilityInformation, elements)) /
                             sizeof(CompatibilityElement);
    EXPECT_LE(information->count, room);
    for (std::size_t i = 0; i < std::min<std::size_t>(information->count, room); ++i) {
        if (information->elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
            systems.push_back(information->elements[i].id);
    }
    return systems;
}

// A setting of the program's manifest (activation context), in that XML namespace; empty where the
// manifest has none.
std::wstring ManifestSetting(HANDLE context, const wchar_t* xmlNamespace, const wchar_t* name) {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!::QueryActCtxSettingsW(0, context, xmlNamespace, name, value, std::size(value), &written))
        return {};
    return value;
}

// Each program of the build carries its application manifest, as the system reads it when it
// starts the program: made for Windows 10 and 11, run as the user who starts it; the programs
// that show windows (the window, and the launcher with its message boxes) in the system's visual
// style, with common controls 6, and aware of each monitor's DPI.
TEST(WindowProgram, EachProgramCarriesItsManifest) {
    constexpr GUID kWindows10{
        0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    constexpr wchar_t k2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
    constexpr wchar_t k2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
    const struct {
        const char* variable;
        bool showsWindows;
    } programs[] = {{"TORVEN_WINDOW_EXE", true},
                    {"TORVEN_TRY_EXE", true},
                    {"TORVEN_CLI_EXE", false},
                    {"TORVEN_SIM_EXE", false}};
    for (const auto& p : programs) {
        const std::string program = ProgramPath(p.variable);
        ASSERT_FALSE(program.empty()) << p.variable << " is not set";
        SCOPED_TRACE(program);

        // Resource 1 of type RT_MANIFEST: the manifest the system reads as it starts a program.
        HMODULE module = ::LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        const bool resource = ::FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST) != nullptr;
        ::FreeLibrary(module);
        ASSERT_TRUE(resource) << "no manifest";
        ACTCTXA request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = program.c_str();
        request.lpResourceName = MAKEINTRESOURCEA(1);
        const HANDLE context = ::CreateActCtxA(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE)
            << "the manifest is not read: error " << ::GetLastError();

        const std::vector<GUID> systems = SupportedSystems(context);
        EXPECT_EQ(systems.size(), 1u);
        EXPECT_TRUE(!systems.empty() && ::IsEqualGUID(systems.front(), kWindows10));

        ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
        EXPECT_TRUE(::QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext,
                                   &runLevel, sizeof runLevel, nullptr));
        EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
        EXPECT_EQ(runLevel.UiAccess, 0u);

        EXPECT_EQ(ManifestSetting(context, k2005, L"dpiAware"), p.showsWindows ? L"true/pm" : L"");
        EXPECT_EQ(ManifestSetting(context, k2016, L"dpiAwareness"),
                  p.showsWindows ? L"PerMonitorV2, PerMonitor" : L"");

        // Common controls 6: the program's context itself (not this program's, which the search
        // falls back on) leads the class "Button" to theirs.
        ULONG_PTR cookie = 0;
        EXPECT_TRUE(::ActivateActCtx(context, &cookie));
        ACTCTX_SECTION_KEYED_DATA button{};
        button.cbSize = sizeof button;
        const bool found = ::FindActCtxSectionStringW(
            FIND_ACTCTX_SECTION_KEY_RETURN_HACTCTX, nullptr,
            ACTIVATION_CONTEXT_SECTION_WINDOW_CLASS_REDIRECTION, L"Button", &button);
        ::DeactivateActCtx(0, cookie);
        EXPECT_EQ(found && button.hActCtx == context, p.showsWindows);
        if (found)
            ::ReleaseActCtx(button.hActCtx);
        ::ReleaseActCtx(context);
    }
}

// The port of a successful link is selected at the next start, for a user who may not write the
// machine's settings too: stored for that user, it comes before the machine's port and before the
// port a 32-bit program stored for the user in the VirtualStore, which is selected until then. An
// administrator's link sets the machine's port as well, and the next start selects it although
// the administrator has an older port of their own.
TEST_F(Window, TheLinkedPortIsSelectedAtTheNextStartForEveryUser) {
    const int normal = Com("NORMAL");
    const struct {
        const char* name;
        bool administrator;
        const test::Place* own;  // where the user's earlier port 5 is
        std::uint32_t machineAfter;
    } cases[] = {
        {"without administrator rights", false, &test::kVirtualStore, 7},
        {"administrator", true, &test::kUser, std::uint32_t(normal)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(test::RemoveVendorKeys());
        ASSERT_NO_FATAL_FAILURE(test::StoreValue("ScanCommNo", REG_DWORD, test::Bytes(7, 4)));
        ASSERT_NO_FATAL_FAILURE(
            test::StoreValue("ScanCommNo", REG_DWORD, test::Bytes(5, 4), *c.own));
        std::optional<test::ReadOnlyStoreKey> readOnly;
        if (!c.administrator)
            readOnly.emplace(test::kMachine);

        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Selected("cmbPort"), 5 - 1);
        ASSERT_NO_FATAL_FAILURE(Link(normal));
        Close();
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Selected("cmbPort"), normal - 1);
        Close();

        const auto machine = test::ReadValue("ScanCommNo");
        ASSERT_TRUE(machine.has_value());
        EXPECT_EQ(machine->data, test::Bytes(c.machineAfter, 4));
    }
}

// Each item of the dropped-down port list shows, as its tooltip beside it while the pointer rests
// on it, the device the port opens with the name the system gives that device where it has one;
// a port mapped in the settings, the user's or the machine's, opens the mapping's device.
TEST_F(Window, PortListItemsShowTheDevicesTheyOpen) {
    const std::string normal = std::to_string(Com("NORMAL"));
    const std::string name = "USB-SERIAL CH340 (COM" + normal + ")";
    test::PortDevice adapter("COM" + normal, name, std::string("USB\\VID_1A86&PID_7523") + '\0');
    ASSERT_NO_FATAL_FAILURE(test::StoreValue("COM15", REG_SZ, test::Text("rfc2217://reader-2:4001"),
                                             test::kUser, "Ports"));
    ASSERT_NO_FATAL_FAILURE(
        test::StoreValue("COM16", REG_SZ, test::Text("COM" + normal), test::kMachine, "Ports"));
    ASSERT_NO_FATAL_FAILURE(Start());

    HWND ports = Control("cmbPort");
    Send(ports, CB_SHOWDROPDOWN, TRUE);
    HWND list = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        list = ThreadWindow("ComboLBox", nullptr);
        return list != nullptr && ::IsWindowVisible(list);
    })) << "no dropped-down list";
    const LRESULT height = Send(list, LB_GETITEMHEIGHT, 0);
    const struct {
        int port;
        std::string tip;
    } cases[] = {
        {Com("NORMAL"), "\\\\.\\COM" + normal + " - " + name},
        {15, "rfc2217://reader-2:4001"},
        {16, "\\\\.\\COM" + normal + " - " + name},
        {4, "\\\\.\\COM4"},
        {20, "\\\\.\\COM20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // The pointer over the middle of the item, scrolled into view.
        Send(list, LB_SETTOPINDEX, static_cast<WPARAM>(c.port - 1));
        const auto row = static_cast<int>(c.port - 1 - Send(list, LB_GETTOPINDEX));
        Send(list, WM_MOUSEMOVE, 0, MAKELPARAM(4, row * height + height / 2));
        HWND tip = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            tip = ThreadWindow("tooltips_class32", nullptr);
            return tip != nullptr && ::IsWindowVisible(tip) && Text(tip) == c.tip;
        })) << (tip == nullptr ? std::string("no tooltip") : Text(tip));
    }
    Send(ports, CB_SHOWDROPDOWN, FALSE);
    HWND tip = ThreadWindow("tooltips_class32", nullptr);
    EXPECT_TRUE(tip == nullptr || !::IsWindowVisible(tip));

    // The machine's mapping of COM16 leads to the NORMAL reader.
    ASSERT_NO_FATAL_FAILURE(Link(16));
}

// The text on the clipboard; nothing when it holds none.
std::optional<std::string> ClipboardText() {
    std::optional<std::string> text;
    if (!::OpenClipboard(nullptr))
        return text;
    if (HANDLE data = ::GetClipboardData(CF_TEXT); data != nullptr) {
        if (const auto* bytes = static_cast<const char*>(::GlobalLock(data)); bytes != nullptr) {
            text = bytes;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

void EmptyClipboard() {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    ::CloseClipboard();
    ASSERT_EQ(ClipboardText(), std::nullopt);
}

// Lines as a text on Windows has them: each ended by CR LF.
std::string WindowsText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A failed operation's failure line says why, in the words the command line prints after its
// status lines: in a tooltip below the line while the pointer rests on it, and while the keyboard
// has made it the current line. Copy (the context menu's, and Ctrl+C in the list) puts the lines
// and the reason on the clipboard; after a success, the line alone.
TEST_F(Window, FailureLinesSayWhy) {
    const int silence = Com("SILENCE");
    const std::string missing = "\\\\.\\COM" + std::to_string(Com("MISSING"));
    // COM15 is mapped to the COM port that has nothing behind it.
    ASSERT_NO_FATAL_FAILURE(
        test::StoreValue("COM15", REG_SZ, test::Text(missing.substr(4)), test::kUser, "Ports"));
    const struct {
        const char* name;
        int port;         // linked to
        const char* key;  // then read with that key, unless null
        std::vector<std::string> lines;
        std::string reason;  // as it starts
        bool whole;          // the reason is all of that
    } cases[] = {
        {"wrong key",
         Com("NORMAL"),
         "000000000000",
         {"Error!"},
         "the reader answered status 02",
         true},
        {"silent reader",
         silence,
         nullptr,
         {"Link Device COM Port = [ " + std::to_string(silence) + " ]", "Error!"},
         "the reader did not answer",
         true},
        {"missing port",
         15,
         nullptr,
         {"Error!"},
         "COM15 (" + missing + ") cannot be opened: no such device (",
         false},
    };
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND list = Control("lstStatus");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Pick("cmbPort", c.port - 1));
        Click("btnLink");
        if (c.key != nullptr) {
            Type("edKey", c.key);
            Click("btnRead");
        }
        ASSERT_EQ(Lines(), c.lines);
        const int failure = static_cast<int>(c.lines.size()) - 1;

        PointAtLine(failure);
        HWND tip = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            tip = ShownItemTip();
            return tip != nullptr && Text(tip).size() > 1;
        })) << "no tooltip";
        const std::string reason = Text(tip);
        if (c.whole) {
            EXPECT_EQ(reason, c.reason);
        } else {
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
            EXPECT_EQ(reason.back(), ')') << reason;
        }
        // Below the line, where it hides nothing of it.
        RECT shown{}, line{};
        ::GetWindowRect(tip, &shown);
        ::GetWindowRect(list, &line);
        const auto height = static_cast<LONG>(Send(list, LB_GETITEMHEIGHT, 0));
        EXPECT_GE(shown.top, line.top + 2 + (failure + 1) * height);
        // It goes when the pointer leaves the list.
        RECT client{};
        ::GetWindowRect(main_, &client);
        ::SetCursorPos(client.left + 4, client.top + 4);
        EXPECT_TRUE(WaitFor([&] { return ShownItemTip() == nullptr; })) << "the tooltip stays";

        // The keyboard: the current line's reason shows, and only a failure line has one. (The
        // first key in a list without a current line makes the first line current.)
        Send(list, WM_KEYDOWN, VK_HOME);
        if (failure > 0) {
            EXPECT_EQ(ShownItemTip(), nullptr);
            Send(list, WM_KEYDOWN, VK_END);
        }
        EXPECT_TRUE(ItemTipShows(reason));
        if (failure > 0) {
            Send(list, WM_KEYDOWN, VK_HOME);
            EXPECT_EQ(ShownItemTip(), nullptr);
        }

        ASSERT_NO_FATAL_FAILURE(EmptyClipboard());
        ASSERT_NO_FATAL_FAILURE(ChooseFromStatusMenu('c'));
        std::vector<std::string> copied = c.lines;
        copied.push_back(reason);
        EXPECT_EQ(ClipboardText(), WindowsText(copied));
        ASSERT_NO_FATAL_FAILURE(EmptyClipboard());
        Send(list, WM_CHAR, 3);  // Ctrl+C
        EXPECT_EQ(ClipboardText(), WindowsText(copied));
    }

    // A success has no reason.
    Type("edKey", kDefaultKey);
    ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
    Expect("btnRead", "Value = [ 0 ] ..... OK");
    Send(list, WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(ShownItemTip(), nullptr);
    ASSERT_NO_FATAL_FAILURE(EmptyClipboard());
    ASSERT_NO_FATAL_FAILURE(ChooseFromStatusMenu('c'));
    EXPECT_EQ(ClipboardText(), WindowsText({"Value = [ 0 ] ..... OK"}));
}

// The exchange trace (from the status list's context menu) is a window of its own, owned by the
// main window and not modal: it shows every piece of the line since it was opened, a line each,
// keys masked as the command line's trace masks them, and stays enabled while an operation
// disables the main window (but for Save as, whose dialog would hold the exchange up). Clear
// empties it, Save as writes its lines to a text file, Close hides it, and the menu shows the same
// window again.
TEST_F(Window, ExchangeTraceShowsTheLineWithKeysMasked) {
    constexpr char kNewKey[] = "A1A2A3A4A5A6";
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND trace = nullptr;
    RECT list{};
    ::GetWindowRect(Control("lstStatus"), &list);
    ASSERT_NO_FATAL_FAILURE(ShowTrace(trace, MAKELPARAM(list.left + 10, list.top + 10)));
    EXPECT_EQ(::GetWindow(trace, GW_OWNER), main_);
    EXPECT_EQ(::GetAncestor(trace, GA_PARENT), ::GetDesktopWindow());
    const auto child = [&](int id) { return ::GetDlgItem(trace, id); };
    HWND lines = child(ExchangeTrace::kListId);
    HWND save = child(ExchangeTrace::kSaveId);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(Lower(ClassName(lines)), "listbox");
    EXPECT_EQ(Text(child(ExchangeTrace::kClearId)), "C&lear");
    EXPECT_EQ(Text(save), "&Save as...");
    EXPECT_EQ(Text(child(IDCANCEL)), "&Close");

    // A key write and back, on the KEYS reader; the old key, then the new one.
    ASSERT_NO_FATAL_FAILURE(Link(Com("KEYS")));
    Type("edWKey", kNewKey);
    Expect("btnKey", std::string("Write Key Data = [ ") + kNewKey + " ] ..... OK");
    EXPECT_TRUE(::IsWindowEnabled(main_));
    Type("edKey", kNewKey);
    Type("edWKey", kDefaultKey);
    Expect("btnKey", std::string("Write Key Data = [ ") + kDefaultKey + " ] ..... OK");
    Type("edKey", kDefaultKey);

    const std::vector<std::string> shown = Items(lines, true);
    // S and V of the link, then each trailer write, each with its answer.
    ASSERT_EQ(shown.size(), 8u);
    const std::regex line(
        R"(^\d\d:\d\d:\d\d\.\d{3}Z (->|<-)( drained| incomplete| skipped)? ([0-9A-F*]{2} )+ \|.*\|$)");
    for (const std::string& l : shown) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_NE(shown[0].find(" -> 01 53 35 32 0D "), std::string::npos) << shown[0];
    for (const std::size_t write : {4u, 6u}) {
        EXPECT_NE(
            shown[write].find(" -> 01 49 36 30 ** ** ** ** ** ** ** ** ** ** ** ** 30 37 ** "),
            std::string::npos)
            << shown[write];
        EXPECT_NE(shown[write].find("|.I60************07************FF0780AA**************.|"),
                  std::string::npos)
            << shown[write];
    }
    for (const std::string& l : shown) {
        for (const char* key : {kDefaultKey, kNewKey, "33 43 39 45", "41 31 41 32"})
            EXPECT_EQ(l.find(key), std::string::npos) << l;
    }

    // While an operation runs (a link to the silent reader), the main window is disabled, the
    // trace is not; Save as waits.
    ASSERT_NO_FATAL_FAILURE(Pick("cmbPort", Com("SILENCE") - 1));
    ::PostMessageA(Control("btnLink"), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowEnabled(main_); }));
    EXPECT_TRUE(::IsWindowEnabled(trace));
    EXPECT_FALSE(::IsWindowEnabled(save));
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(main_); }));
    EXPECT_TRUE(::IsWindowEnabled(save));
    EXPECT_EQ(Lines().back(), "Error!");
    const std::vector<std::string> all = Items(lines, true);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_NE(all[8].find(" -> 01 53 35 32 0D "), std::string::npos) << all[8];

    // A second "Show exchange trace" shows the same window.
    const HWND first = trace;
    ASSERT_NO_FATAL_FAILURE(ShowTrace(trace));
    EXPECT_EQ(trace, first);

    // Save as, through the system's dialog: the lines as a text file on Windows, CR LF each.
    char folder[MAX_PATH] = {};
    ::GetTempPathA(sizeof folder, folder);
    const std::string file =
        std::string(folder) + "torven-trace-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    ::DeleteFileA(file.c_str());
    ::PostMessageA(save, BM_CLICK, 0, 0);
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        dialog = ThreadWindow("#32770", "Save exchange trace");
        return dialog != nullptr && ::IsWindowVisible(dialog);
    })) << "no file dialog";
    // The file name's box: the combo box of the dialogs with a history, else the edit box.
    HWND name = ::GetDlgItem(dialog, cmb13);
    if (name == nullptr)
        name = ::GetDlgItem(dialog, edt1);
    ASSERT_NE(name, nullptr);
    const std::wstring wide(file.begin(), file.end());
    Send(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    ::PostMessageA(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(dialog); })) << "the dialog stays";
    Send(trace, WM_NULL);
    const std::optional<std::string> saved = test::FileText(file);
    ::DeleteFileA(file.c_str());
    ASSERT_TRUE(saved.has_value()) << file;
    EXPECT_EQ(*saved, WindowsText(all));

    Send(child(ExchangeTrace::kClearId), BM_CLICK);
    EXPECT_TRUE(Items(lines, true).empty());
    Send(child(IDCANCEL), BM_CLICK);
    EXPECT_FALSE(::IsWindowVisible(trace));
    // Closed, it goes on collecting.
    ASSERT_NO_FATAL_FAILURE(Link(Com("NORMAL")));
    ASSERT_NO_FATAL_FAILURE(ShowTrace(trace));
    EXPECT_EQ(trace, first);
    EXPECT_EQ(Items(lines, true).size(), 4u);
}

// The trace keeps its last lines: the oldest goes as a line comes beyond them (the window itself,
// filled in this program).
TEST(ExchangeTraceWindow, KeepsTheLastLines) {
    ExchangeTrace trace(::GetModuleHandleA(nullptr), nullptr);
    for (int i = 0; i < ExchangeTrace::kMaxLines + 100; ++i)
        trace.Append({std::chrono::system_clock::now(), LinkTrace::Sent, std::to_string(i)});
    const std::vector<std::string> kept =
        Items(::GetDlgItem(trace.Handle(), ExchangeTrace::kListId), true);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(ExchangeTrace::kMaxLines));
    EXPECT_TRUE(kept.front().ends_with("|100|")) << kept.front();
    EXPECT_TRUE(kept.back().ends_with("|" + std::to_string(ExchangeTrace::kMaxLines + 99) + "|"))
        << kept.back();
}

// ---- the menu bar and the qualification dialog ----------------------------------------------

namespace qf = torven::qualify_form;

// The qualification dialog's form as Qt reads it from qualify_dialog.ui.
const nlohmann::json& DialogReference() {
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& form = FormReference();
    if (!form.contains("dialogs") || !form["dialogs"].contains("QualifyDialog")) {
        ADD_FAILURE() << "the form reference has no qualification dialog";
        return none;
    }
    return form["dialogs"]["QualifyDialog"];
}

// The folder of the run's reports, on the Windows side, made empty.
// The folder of the dialog's reports: the one the test's run names (whose files the JUnit check
// reads once the window's tests are done), else one in the temporary folder.
std::string ReportsFolder() {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(sizeof temp, temp);
    const char* named = std::getenv("TORVEN_QUALIFY_REPORTS");
    const std::string folder = named != nullptr && *named != '\0'
                                   ? std::string(named)
                                   : std::string(temp) + "torven-qualify-reports";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    return folder;
}

class Qualify : public Window {
  protected:
    // Tools > Qualify reader... as Alt+T and Q choose it: Alt+T comes to the window as the
    // menu key command with the letter T, Q to the menu that opens.
    void OpenDialog() {
        ::PostMessageA(main_, WM_SYSCOMMAND, SC_KEYMENU, 't');
        ASSERT_TRUE(WaitFor([&] {
            HWND menu = ThreadWindow("#32768", nullptr);
            return menu != nullptr && ::IsWindowVisible(menu);
        })) << "the Tools menu does not open";
        HWND menu = ThreadWindow("#32768", nullptr);
        ::PostMessageA(menu, WM_CHAR, 'q', 1);
        ASSERT_TRUE(WaitFor([&] {
            dialog_ = ThreadWindow(QualifyDialog::kWindowClass, nullptr);
            return dialog_ != nullptr && ::IsWindowVisible(dialog_);
        })) << "no qualification dialog";
    }

    HWND D(const char* name) const {
        const int index = fm::IndexOf(qf::kControls, name);
        EXPECT_GE(index, 0) << name;
        return ::GetDlgItem(dialog_, fm::ControlId(static_cast<std::size_t>(index)));
    }

    // A text of a cell of the dialog's rule rows, fetched through memory in the window's process.
    std::string Cell(int row, int column) {
        constexpr std::size_t kText = 512;
        auto* there = static_cast<char*>(::VirtualAllocEx(
            process_.hProcess, nullptr, sizeof(LVITEMA) + kText, MEM_COMMIT, PAGE_READWRITE));
        if (there == nullptr)
            return "?";
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = there + sizeof item;
        item.cchTextMax = static_cast<int>(kText);
        ::WriteProcessMemory(process_.hProcess, there, &item, sizeof item, nullptr);
        const LRESULT n = Send(D("lstRules"), LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                               reinterpret_cast<LPARAM>(there));
        std::string text(kText, '\0');
        ::ReadProcessMemory(process_.hProcess, there + sizeof item, text.data(), kText, nullptr);
        ::VirtualFreeEx(process_.hProcess, there, 0, MEM_RELEASE);
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, n)));
        return text;
    }

    // The outcome column by rule.
    std::map<std::string, std::string> Outcomes() {
        std::map<std::string, std::string> outcomes;
        const auto rows = static_cast<int>(Send(D("lstRules"), LVM_GETITEMCOUNT));
        for (int row = 0; row < rows; ++row) outcomes[Cell(row, 0)] = Cell(row, 1);
        return outcomes;
    }

    // What the run's JSON record says of each rule that did not pass, with its exchanges.
    static std::string RulesNotPassed(const std::string& folder) {
        std::string said;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".json")
                continue;
            std::ifstream in(entry.path());
            const auto run = nlohmann::json::parse(in, nullptr, false);
            if (run.is_discarded())
                continue;
            for (const auto& reader : run.value("readers", nlohmann::json::array())) {
                for (const auto& rule : reader.value("rules", nlohmann::json::array())) {
                    const std::string outcome = rule.value("outcome", "");
                    if (outcome != "pass" && outcome != "marginal" && outcome != "skipped")
                        said += rule.dump() + "\n";
                }
            }
        }
        return said;
    }

    // A rule's row as it reads, every column, to say why a rule did not pass.
    std::string RowOf(const std::string& rule) {
        const auto rows = static_cast<int>(Send(D("lstRules"), LVM_GETITEMCOUNT));
        for (int row = 0; row < rows; ++row) {
            if (Cell(row, 0) == rule)
                return rule + " | " + Cell(row, 1) + " | " + Cell(row, 2) + " | " + Cell(row, 3);
        }
        return rule + ": no row";
    }

    // A key pressed in the dialog, as the keyboard's go to its focused control.
    void Key(WPARAM key) {
        HWND focus = D("btnStop");
        ::PostMessageA(focus, WM_KEYDOWN, key, 1);
        ::PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
    }

    // Starts the run with a click and waits for its verdict, doing `meanwhile` as it waits.
    std::string RunToTheEnd(const std::function<void()>& meanwhile = {}) {
        Send(D("btnStart"), BM_CLICK);
        EXPECT_FALSE(::IsWindowEnabled(D("btnStart")));
        EXPECT_FALSE(::IsWindowEnabled(main_));  // the main window takes no operation meanwhile
        std::string verdict;
        EXPECT_TRUE(WaitForLong([&] {
            if (meanwhile)
                meanwhile();
            return !(verdict = Text(D("lblVerdict"))).empty();
        }));
        return verdict;
    }

    template <typename Condition>
    static bool WaitForLong(Condition done) {
        // A run is a hundred-odd requests with 150 ms of quiet line before each.
        for (int i = 0; i < 5; ++i) {
            if (WaitFor(done))
                return true;
        }
        return false;
    }

    // With TORVEN_SCREENSHOT_DIR set, the dialog as the screen shows it now goes into that folder
    // as a bitmap file (the README's pictures).
    void Screenshot(const char* name) const {
        const char* folder = std::getenv("TORVEN_SCREENSHOT_DIR");
        if (folder == nullptr)
            return;
        // Painted as it is now.
        ::RedrawWindow(dialog_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
        ::Sleep(500);
        Send(dialog_, WM_NULL);
        // The client area: Wine on a display without a window manager draws no frame.
        RECT r{};
        ::GetClientRect(dialog_, &r);
        ::MapWindowPoints(dialog_, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
        const int width = r.right - r.left, height = r.bottom - r.top;
        HDC screen = ::GetDC(nullptr);
        HDC memory = ::CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const HGDIOBJ previous = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        ::GdiFlush();
        const DWORD row = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        const BITMAPFILEHEADER header{
            0x4D42,
            static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + row * height),
            0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
        std::ofstream out(std::string(folder) + "\\" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
        out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
        out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(row * height));
        ::SelectObject(memory, previous);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
    }

    std::string Card() const {
        const char* file = std::getenv("TORVEN_QUALIFY_CARD");
        return file == nullptr ? std::string() : test::FileText(file).value_or("");
    }

    HWND dialog_ = nullptr;
    bool shot_ = false;
};

// The menu bar: Tools and Help with their items, reached by the keyboard: F1 gives the manual's
// whereabouts; the form's client area stays as designed below the menu bar (the test above).
TEST_F(Qualify, MenuBarOfTheOneMenuDefinition) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ::PostMessageA(main_, WM_KEYDOWN, VK_F1, 1);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        box = ThreadWindow("#32770", kTitle);
        return box != nullptr && ::IsWindowVisible(box);
    })) << "F1 shows nothing";
    std::string text;
    for (HWND child : Children(box))
        if (Lower(ClassName(child)) == "static")
            text += Text(child);
    EXPECT_NE(text.find("man torven-m1"), std::string::npos) << text;
    ::PostMessageA(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box); }));

    // Alt opens the menu bar; its Tools menu holds the qualification.
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    EXPECT_EQ(Text(dialog_), DialogReference().value("title", ""));
    EXPECT_EQ(Text(D("lblPortName")).rfind("COM1 (", 0), 0u) << Text(D("lblPortName"));
    Key(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog_); }));
    Send(main_, WM_NULL);
    EXPECT_TRUE(::IsWindowEnabled(main_));
}

// The dialog is the form definition: every control of qualify_dialog.ui as Qt reads it, with its
// class, text, masking and tab order, at its place times the scale at 100 % and at 150 %.
TEST_F(Qualify, DialogIsItsFormDefinitionAtEachDpi) {
    const nlohmann::json& form = DialogReference();
    ASSERT_TRUE(form.contains("controls"));
    for (const DisplayCase& display : kDisplays) {
        SCOPED_TRACE(std::to_string(display.dpi) + " dpi");
        const DisplayDpi displayDpi(display.dpi);
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(OpenDialog());
        RECT client{};
        ::GetClientRect(dialog_, &client);
        const auto scaled = [&](int designed) {
            return ::MulDiv(designed, static_cast<int>(display.dpi), 96);
        };
        EXPECT_EQ(client.right, scaled(form["width"].get<int>()));
        EXPECT_EQ(client.bottom, scaled(form["height"].get<int>()));
        const std::vector<HWND> children = Children(dialog_);
        ASSERT_EQ(children.size(), form["controls"].size());
        std::vector<std::string> tabChain;
        for (HWND child : children) {
            const std::string name = NameOf(child, qf::kControls);
            ASSERT_FALSE(name.empty());
            SCOPED_TRACE(name);
            const nlohmann::json& c = Reference(name, form);
            const Win32Kind kind = ExpectedKind(c);
            const LONG style = ::GetWindowLongA(child, GWL_STYLE);
            EXPECT_EQ(Lower(ClassName(child)), Lower(kind.className));
            EXPECT_EQ(style & kind.mask, kind.bits);
            EXPECT_EQ(Describe(PlaceIn(dialog_, child)), Describe(ExpectedPlace(c, display.dpi)));
            if (style & WS_TABSTOP)
                tabChain.push_back(name);
            const std::string cls = c.value("class", "");
            if (cls == "QPushButton" || cls == "QCheckBox" || cls == "QGroupBox" ||
                (cls == "QLabel" && name != "lblPortName")) {
                EXPECT_EQ(Text(child), c.value("text", ""));
            }
        }
        EXPECT_EQ(tabChain, form["tabOrder"].get<std::vector<std::string>>());
        // The rule rows: a column each of the model's, a row each rule, waiting.
        EXPECT_EQ(Send(D("lstRules"), LVM_GETITEMCOUNT),
                  static_cast<LRESULT>(qualify::Rules().size() + 1));
        EXPECT_EQ(Cell(0, 0), "ident-serial");
        EXPECT_EQ(Cell(0, 1), "waiting");
        Key(VK_ESCAPE);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog_); }));
        Close();
    }
}

// The technician's run from the keyboard and the mouse: the key test, Start, the rules filling
// in, PASS, the reports in the folder chosen, the card as it was; then Esc in the middle of the
// key test: the rules stop, the card is restored byte for byte.
TEST_F(Qualify, QualifiesTheReaderByClicksAndKeys) {
    const int port = Com("QUALIFY");
    const std::string before = Card();
    ASSERT_EQ(before.size(), 4096u);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Pick("cmbPort", port - 1));
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    const std::string folder = ReportsFolder();
    Send(D("edReports"), WM_SETTEXT, 0,
         reinterpret_cast<LPARAM>(std::wstring(folder.begin(), folder.end()).c_str()));
    // The sector and block come from the main window (whose block list the port's pick has
    // refilled): block 1 picked here.
    EXPECT_EQ(test::Items(D("cmbSector"), false)
                  .at(static_cast<std::size_t>(Send(D("cmbSector"), CB_GETCURSEL))),
              "01");
    Send(D("cmbBlock"), CB_SETCURSEL, 1);
    Send(D("chkKeyTest"), BM_CLICK);
    ASSERT_EQ(Send(D("chkKeyTest"), BM_GETCHECK), BST_CHECKED);
    EXPECT_TRUE(::IsWindowEnabled(D("edKeyB")));

    const std::string verdict = RunToTheEnd([&] {
        if (Text(D("lblRunning")).rfind("Running key-write ", 0) == 0 && !shot_) {
            shot_ = true;
            Screenshot("qualify-dialog-running-wine.bmp");
        }
    });
    Screenshot("qualify-dialog-pass-wine.bmp");
    EXPECT_EQ(verdict.rfind("PASS (", 0), 0u) << verdict << "\n"
                                              << Text(D("lblCard")) << "\n"
                                              << RulesNotPassed(folder);
    EXPECT_EQ(Text(D("lblCard"))
                  .rfind("Card: restored and checked: block 1 of sector 1 holds its "
                         "first value 0 again and key A opens the sector; taken as "
                         "declared: ",
                         0),
              0u)
        << Text(D("lblCard"));
    std::map<std::string, std::string> outcomes = Outcomes();
    EXPECT_EQ(outcomes.size(), qualify::Rules().size() + 1);  // and the restore
    for (const auto& [rule, outcome] : outcomes) {
        if (rule.rfind("nocard-", 0) == 0)
            EXPECT_EQ(outcome, "skipped") << rule;
        else
            EXPECT_TRUE(outcome == "pass" || outcome == "marginal") << RowOf(rule);
    }
    EXPECT_TRUE(Card() == before);
    WIN32_FIND_DATAA found{};
    for (const char* extension : {"xml", "html", "json"}) {
        const std::string pattern = folder + "\\torven-qualify-SIM00150-*." + extension;
        HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
        EXPECT_NE(search, INVALID_HANDLE_VALUE) << pattern;
        if (search != INVALID_HANDLE_VALUE)
            ::FindClose(search);
    }
    EXPECT_TRUE(::IsWindowEnabled(D("btnOpenReport")));
    EXPECT_TRUE(::IsWindowEnabled(D("btnCopy")));

    // Again, and Esc once the test key is on the card.
    Send(D("btnStart"), BM_CLICK);
    ASSERT_TRUE(WaitForLong([&] {
        return Text(D("lblRunning")).rfind("Running key-old-refused ", 0) == 0;
    })) << Text(D("lblRunning"));
    Key(VK_ESCAPE);
    std::string stopped;
    ASSERT_TRUE(WaitForLong([&] { return !(stopped = Text(D("lblVerdict"))).empty(); }));
    EXPECT_EQ(stopped.rfind("INTERRUPTED", 0), 0u) << stopped;
    EXPECT_TRUE(::IsWindowVisible(dialog_));  // Esc stopped the run, it did not close
    outcomes = Outcomes();
    EXPECT_EQ(outcomes["card-restored"], "pass");
    EXPECT_TRUE(Card() == before);
    Key(VK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog_); }));
    Send(main_, WM_NULL);
    EXPECT_TRUE(::IsWindowEnabled(main_));
}

}  // namespace
}  // namespace torven
