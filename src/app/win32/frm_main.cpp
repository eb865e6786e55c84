#include "app/win32/frm_main.h"

#include <commctrl.h>  // after windows.h
#include <shlobj.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/main_menu.h"
#include "app/port_tooltip.h"
#include "app/qualify_dialog_model.h"
#include "app/win32/form_controls.h"
#include "app/win32/frm_main_form.h"
#include "app/win32/window_metrics.h"
#include "reader/card_layout.h"
#include "reader/convert.h"
#include "session/record_json.h"

using namespace torven;
using torven::win32::CreateFormFont;
using torven::win32::CursorHandle;
using torven::win32::DpiOf;
using torven::win32::Kind;
using torven::win32::KindOf;
using torven::win32::Scaled;
using torven::win32::SelectedItemText;
using torven::win32::WindowText;
namespace fm = torven::form;

namespace {

const char* const kWindowClass = fm::kForm.className;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;

// The window has the menu bar.
SIZE WindowSize(int clientWidth, int clientHeight, UINT dpi) {
    return win32::WindowSize(clientWidth, clientHeight, kWindowStyle, kWindowExStyle, dpi, true);
}

// Posted once the window shows: the journals left behind are offered.
constexpr UINT kOfferJournalsMessage = WM_APP + 10;

// The menu bar's items send these identifiers, clear of the controls' and of the dialog keys'.
constexpr UINT kFirstMenuId = 40000;
UINT MenuId(main_menu::Command command) {
    return kFirstMenuId + static_cast<UINT>(command);
}

// "Ctrl+Shift+T", "F1": the key of an accelerator; nothing for a form this window does not take.
std::optional<ACCEL> Accelerator(std::string_view shortcut, main_menu::Command command) {
    ACCEL accel{FVIRTKEY, 0, static_cast<WORD>(MenuId(command))};
    for (;;) {
        const std::size_t plus = shortcut.find('+');
        if (plus == std::string_view::npos || plus + 1 == shortcut.size())
            break;
        const std::string_view modifier = shortcut.substr(0, plus);
        if (modifier == "Ctrl")
            accel.fVirt |= FCONTROL;
        else if (modifier == "Shift")
            accel.fVirt |= FSHIFT;
        else if (modifier == "Alt")
            accel.fVirt |= FALT;
        else
            return std::nullopt;
        shortcut.remove_prefix(plus + 1);
    }
    if (shortcut.size() == 1 && std::isalnum(static_cast<unsigned char>(shortcut[0])) != 0) {
        accel.key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(shortcut[0])));
    } else if (shortcut.size() >= 2 && shortcut[0] == 'F') {
        const int number = std::atoi(std::string(shortcut.substr(1)).c_str());
        if (number < 1 || number > 12)
            return std::nullopt;
        accel.key = static_cast<WORD>(VK_F1 + number - 1);
    } else {
        return std::nullopt;
    }
    return accel;
}

static_assert(win32::EveryControlHasAKind(fm::kControls));

// The controls the window's code works with, by their names in the form definition; a name the
// definition lacks stops the build.
constexpr int Required(std::string_view name) {
    return win32::Required(fm::kControls, name);
}
constexpr int kBtnLink = Required("btnLink");
constexpr int kBtnWrite = Required("btnWrite");
constexpr int kBtnRead = Required("btnRead");
constexpr int kBtnInc = Required("btnInc");
constexpr int kBtnDec = Required("btnDec");
constexpr int kBtnExit = Required("btnExit");
constexpr int kBtnKey = Required("btnKey");
constexpr int kCmbPort = Required("cmbPort");
constexpr int kCmbSector = Required("cmbSector");
constexpr int kCmbBlock = Required("cmbBlock");
constexpr int kCmbKeyAddr = Required("cmbKeyAddr");
constexpr int kEdWrite = Required("edWrite");
constexpr int kEdRead = Required("edRead");
constexpr int kEdInc = Required("edInc");
constexpr int kEdDec = Required("edDec");
constexpr int kEdKey = Required("edKey");
constexpr int kEdWKey = Required("edWKey");
constexpr int kLstStatus = Required("lstStatus");

constexpr int kControlCount = static_cast<int>(std::size(fm::kControls));

std::string UpperCase(std::string text) {
    ::CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The user's documents folder, where the reports go unless the technician picks another.
std::string DocumentsFolder() {
    PWSTR wide = nullptr;
    std::string folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &wide))) {
        const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (size > 1) {
            folder.resize(static_cast<std::size_t>(size));
            ::WideCharToMultiByte(CP_ACP, 0, wide, -1, folder.data(), size, nullptr, nullptr);
            folder.resize(static_cast<std::size_t>(size) - 1);
        }
    }
    ::CoTaskMemFree(wide);
    return folder;
}

}  // namespace

void ShowErrorDisplay(const std::string& message, HWND owner) {
    ::MessageBoxA(owner, ErrorDisplayText(message).c_str(), kApplicationTitle, MB_OK | MB_ICONSTOP);
}

TfrmMain::TfrmMain(HINSTANCE instance)
    : store_(CreateSettingsStore()),
      beeper_(CreateBeeper([] { ::MessageBeep(0xFFFFFFFF); })),
      controls_(fm::kControls, fm::kTabOrder),
      session_(*store_),
      frame_(*this, session_, *store_),
      instance_(instance) {
    // The common controls' classes (with the program's manifest, those of version 6, in the
    // system's visual style), the port list's tooltip among them.
    const INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&classes);
    if (!RegisterObjectWindowClass<TfrmMain>(instance_, kWindowClass,
                                             CursorHandle(fm::kForm.cursor), CS_DBLCLKS))
        throw std::runtime_error("The window class cannot be registered");

    // The window at its designed place on the screen, scaled to the system's DPI; then its client
    // area as large as the form, its font and its controls, scaled to the DPI of the monitor it
    // is on.
    const UINT systemDpi = DpiOf(nullptr);
    ::CreateWindowExA(kWindowExStyle, kWindowClass, fm::kForm.title, kWindowStyle,
                      Scaled(fm::kForm.geometry.x, systemDpi),
                      Scaled(fm::kForm.geometry.y, systemDpi), 0, 0, nullptr, nullptr, instance_,
                      this);
    try {
        if (window_ == nullptr)
            throw std::runtime_error("The window cannot be created");
        CreateMenus();
        dpi_ = DpiOf(window_);
        const SIZE size =
            WindowSize(Scale(fm::kForm.geometry.width), Scale(fm::kForm.geometry.height), dpi_);
        ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        font_ = CreateFormFont(dpi_);
        CreateControls();
        FormCreate();
    } catch (...) {
        // No destructor runs for a half-built window: it goes here, before the error display
        // dispatches messages that would reach it.
        Release();
        throw;
    }
}

TfrmMain::~TfrmMain() {
    // The exchange trace goes before the session, which may still close its port.
    session_.Hooks().trace = nullptr;
    Release();
}

void TfrmMain::Release() {
    if (window_ != nullptr) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
        window_ = nullptr;
    }
    if (font_ != nullptr) {
        ::DeleteObject(font_);
        font_ = nullptr;
    }
    if (accelerators_ != nullptr) {
        ::DestroyAcceleratorTable(accelerators_);
        accelerators_ = nullptr;
    }
}

// The menu bar of the one menu definition, and the keys of its items.
void TfrmMain::CreateMenus() {
    HMENU bar = ::CreateMenu();
    std::vector<ACCEL> keys;
    for (const main_menu::Menu& m : main_menu::kMenus) {
        HMENU menu = ::CreatePopupMenu();
        for (const main_menu::Item& item : m.items) {
            if (item.text == nullptr) {
                ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            std::string text = item.text;
            if (*item.shortcut != '\0') {
                text += std::string("\t") + item.shortcut;
                if (const auto key = Accelerator(item.shortcut, item.command))
                    keys.push_back(*key);
            }
            ::AppendMenuA(menu, MF_STRING, MenuId(item.command), text.c_str());
        }
        ::AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), m.title);
    }
    if (bar == nullptr || !::SetMenu(window_, bar))
        throw std::runtime_error("The menu bar cannot be created");
    if (!keys.empty())
        accelerators_ = ::CreateAcceleratorTableA(keys.data(), static_cast<int>(keys.size()));
}

void TfrmMain::QualifyReader() {
    const int port = PortListIndex() + 1;
    if (port < 1)
        return ShowErrorDisplay("Pick the COM port of the reader first", window_);
    OpenQualifyDialog(port);
}

QualifyDialog* TfrmMain::OpenQualifyDialog(std::int32_t port) {
    if (qualify_ != nullptr)
        return qualify_.get();
    qualify_dialog::Fields fields;
    fields.port = port;
    fields.sector = FieldText(Field::Sector);
    fields.block = FieldText(Field::Block);
    fields.keyA = FieldText(Field::KeyA);
    fields.keyB = store_->KeyB();
    fields.reportFolder = DocumentsFolder();
    const std::string name = "COM" + std::to_string(port) + " (" + store_->DevicePath(port) + ")";
    const std::string folder = qualify_dialog::StateFolder();
    qualify_ =
        std::make_unique<QualifyDialog>(instance_, window_, fields, name, folder,
                                        QualifyDialog::Services{[this] { session_.Close(); }, {}});
    // The restore a journal left behind on that port comes first.
    const std::string journal = qualify_dialog::JournalFile(folder, port);
    std::string error;
    std::error_code ec;
    if (std::filesystem::exists(journal, ec)) {
        if (const auto entry = qualify::ReadJournal(journal, error))
            qualify_->OfferRecovery(journal, *entry);
    }
    qualify_->Show();
    return qualify_.get();
}

void TfrmMain::OfferLeftJournals() {
    if (qualify_ != nullptr)
        return;
    if (const auto left = qualify_dialog::NextLeftJournal(leftJournals_))
        OpenQualifyDialog(left->entry.port)->OfferRecovery(left->file, left->entry);
}

// Windows has no viewer of manual pages: the box says where the manual is.
void TfrmMain::ShowManual() {
    ::MessageBoxA(window_, main_menu::kManualHint, kApplicationTitle, MB_OK | MB_ICONINFORMATION);
}

void TfrmMain::ShowAbout() {
    ::MessageBoxA(window_, main_menu::AboutText().c_str(), kApplicationTitle,
                  MB_OK | MB_ICONINFORMATION);
}

void TfrmMain::CreateControls() {
    // The first tab stop has the focus when the window first becomes active.
    focus_ = controls_.Create(window_, instance_);
    ScaleControls();
}

int TfrmMain::Scale(int designed) const {
    return Scaled(designed, dpi_);
}

RECT TfrmMain::ControlRect(int index) const {
    return controls_.Rect(index, dpi_);
}

void TfrmMain::ScaleControls() {
    controls_.Scale(window_, dpi_, font_);
}

// The window has moved to a monitor of another DPI, or the monitor's scale has changed: the
// window takes the place the system suggests, and the font and the controls are scaled anew.
void TfrmMain::OnDpiChanged(UINT dpi, const RECT& suggested) {
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    dpi_ = dpi;
    // Without a font for the new DPI the controls keep the one they have.
    HFONT previous = nullptr;
    if (HFONT font = CreateFormFont(dpi); font != nullptr) {
        previous = font_;
        font_ = font;
    }
    ScaleControls();
    if (previous != nullptr)
        ::DeleteObject(previous);
}

HWND TfrmMain::Control(int index) const {
    return controls_.Control(window_, index);
}

int TfrmMain::IndexOfControl(HWND control) const {
    return controls_.IndexOf(window_, control);
}

void TfrmMain::FormCreate() {
    session_.UseStoredPort();
    const std::int32_t port = session_.PortNumber();
    if (port != 1) {
        HWND list = Control(kCmbPort);
        const auto count = static_cast<std::int32_t>(::SendMessageA(list, CB_GETCOUNT, 0, 0));
        ::SendMessageA(list, CB_SETCURSEL, port >= 1 && port <= count ? port - 1 : WPARAM(-1), 0);
    }
    // Both key boxes start with the stored key A.
    const std::string keyA = UpperCase(store_->KeyA());
    ::SetWindowTextA(Control(kEdKey), keyA.c_str());
    ::SetWindowTextA(Control(kEdWKey), keyA.c_str());
    CreateItemTips();
}

// Each port number shows, as its tooltip, the device it stands for; the failure line of the
// status list, why the operation failed. A list box's items have no tooltips of their own: one
// tooltip follows the pointer over the items of either list and shows at once, beside the
// dropped-down port list as the Qt window's list does, below the status list's line.
void TfrmMain::CreateItemTips() {
    HWND ports = Control(kCmbPort);
    const std::vector<SerialDeviceInfo> present = ListSerialDevices();
    const auto count = static_cast<int>(::SendMessageA(ports, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) portTips_.texts.push_back(PortToolTip(*store_, i + 1, present));
    portTips_.besideList = true;
    lineTips_.list = Control(kLstStatus);
    ::SetWindowSubclass(lineTips_.list, StatusListProc, 0, reinterpret_cast<DWORD_PTR>(this));

    itemTip_ =
        ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                          WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    if (itemTip_ == nullptr)
        return;
    FollowPointer(lineTips_);
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof combo;
    if (::GetComboBoxInfo(ports, &combo) && combo.hwndList != nullptr) {
        portTips_.list = combo.hwndList;
        FollowPointer(portTips_);
    }
}

void TfrmMain::FollowPointer(ItemTips& tips) {
    // The size every version of the common controls takes.
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(tips.list);
    tool.lpszText = const_cast<char*>("");
    ::SendMessageA(itemTip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    // The subclass is told the list's tips by its identifier, the window by its data.
    ::SetWindowSubclass(tips.list, ItemTipsProc, reinterpret_cast<UINT_PTR>(&tips),
                        reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK TfrmMain::ItemTipsProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR window) {
    auto& tips = *reinterpret_cast<ItemTips*>(id);
    auto* self = reinterpret_cast<TfrmMain*>(window);
    if (message == WM_MOUSEMOVE) {
        // The item under the pointer; the high word is set when the pointer is off the items.
        const LRESULT hit = ::DefSubclassProc(list, LB_ITEMFROMPOINT, 0, lParam);
        self->ShowItemTip(tips, HIWORD(hit) == 0 ? LOWORD(hit) : -1);
        // The dropped-down list has the pointer until it closes; the status list is told when
        // the pointer leaves it.
        if (!tips.besideList) {
            TRACKMOUSEEVENT leave{sizeof leave, TME_LEAVE, list, 0};
            ::TrackMouseEvent(&leave);
        }
    } else if (message == WM_MOUSELEAVE) {
        self->HideItemTip(tips);
    } else if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(list, ItemTipsProc, id);
    }
    return ::DefSubclassProc(list, message, wParam, lParam);
}

void TfrmMain::ShowItemTip(ItemTips& tips, int item) {
    if (itemTip_ == nullptr || (&tips == tipList_ && item == tipItem_))
        return;
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.hwnd = window_;
    if (tipList_ != nullptr) {
        tool.uId = reinterpret_cast<UINT_PTR>(tipList_->list);
        ::SendMessageA(itemTip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
    }
    tipList_ = &tips;
    tipItem_ = item;
    if (item < 0 || item >= static_cast<int>(tips.texts.size()) ||
        tips.texts[static_cast<std::size_t>(item)].empty()) {
        return;
    }
    tool.uId = reinterpret_cast<UINT_PTR>(tips.list);
    tool.lpszText = tips.texts[static_cast<std::size_t>(item)].data();
    ::SendMessageA(itemTip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
    RECT row{};
    ::SendMessageA(tips.list, LB_GETITEMRECT, static_cast<WPARAM>(item),
                   reinterpret_cast<LPARAM>(&row));
    POINT at{row.left, row.bottom + 2};
    if (tips.besideList) {
        RECT list{};
        ::GetClientRect(tips.list, &list);
        at = {list.right + 2, row.top};
    }
    ::ClientToScreen(tips.list, &at);
    ::SendMessageA(itemTip_, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    ::SendMessageA(itemTip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

void TfrmMain::HideItemTip(const ItemTips& tips) {
    if (tipList_ == &tips)
        ShowItemTip(const_cast<ItemTips&>(tips), -1);
}

// A failed operation's failure line says why: as its tooltip under the pointer, and under the
// line when the keyboard selects it.
void TfrmMain::SetLineReason(int index, const std::string& reason) {
    if (index >= 0 && static_cast<std::size_t>(index) < lineTips_.texts.size())
        lineTips_.texts[static_cast<std::size_t>(index)] = reason;
}

LRESULT CALLBACK TfrmMain::StatusListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR self) {
    // Ctrl+C comes as the character 3 (ETX), as an edit box takes it.
    if (message == WM_CHAR && wParam == 3) {
        reinterpret_cast<TfrmMain*>(self)->CopyStatus();
        return 0;
    }
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(list, StatusListProc, id);
    return ::DefSubclassProc(list, message, wParam, lParam);
}

void TfrmMain::ShowStatusMenu(LPARAM at) {
    enum : UINT { kCopy = 1, kTrace, kQualify };
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr)
        return;
    ::AppendMenuA(menu, MF_STRING, kCopy, "&Copy\tCtrl+C");
    ::AppendMenuA(menu, MF_STRING, kTrace, "Show exchange &trace");
    ::AppendMenuA(menu, MF_STRING, kQualify,
                  main_menu::ItemOf(main_menu::Command::QualifyReader).text);
    HWND list = lineTips_.list;
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == -1) {
        // From the keyboard: below the current line, else at the list's top left corner.
        RECT row{};
        const LRESULT current = ::SendMessageA(list, LB_GETCURSEL, 0, 0);
        if (current == LB_ERR || ::SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(current),
                                                reinterpret_cast<LPARAM>(&row)) == LB_ERR) {
            row = {};
        }
        point = {row.left, row.bottom};
        ::ClientToScreen(list, &point);
    }
    const auto chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                         point.x, point.y, 0, window_, nullptr));
    ::DestroyMenu(menu);
    if (chosen == kCopy)
        CopyStatus();
    else if (chosen == kTrace)
        ShowExchangeTrace();
    else if (chosen == kQualify)
        QualifyReader();
}

void TfrmMain::CopyStatus() {
    win32::SetClipboardText(window_, frame_.StatusText());
}

void TfrmMain::ShowExchangeTrace() {
    if (trace_ == nullptr) {
        trace_ = std::make_unique<ExchangeTrace>(instance_, window_);
        session_.Hooks().trace = [this](const TracedBytes& bytes) { trace_->Append(bytes); };
    }
    trace_->Show();
}

void TfrmMain::FormClose() {
    session_.Close();
}

void TfrmMain::Run(int showCommand) {
    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
    // Once the window shows: the journals runs left behind.
    ::PostMessageA(window_, kOfferJournalsMessage, 0, 0);
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) Dispatch(message);
}

void TfrmMain::Dispatch(MSG& message) {
    // The menu's keys (while the window takes input), then the dialog keys: Tab and Shift+Tab,
    // Alt with an underlined letter, Space and Enter on a button.
    if (window_ != nullptr && accelerators_ != nullptr && ::IsWindowEnabled(window_) &&
        ::TranslateAcceleratorA(window_, accelerators_, &message))
        return;
    if (qualify_ != nullptr && qualify_->DialogMessage(message))
        return;
    if (window_ != nullptr && ::IsDialogMessageA(window_, &message))
        return;
    if (trace_ != nullptr && trace_->DialogMessage(message))
        return;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
}

LRESULT TfrmMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: {
            const int index = IndexOfControl(reinterpret_cast<HWND>(lParam));
            const UINT id = LOWORD(wParam);
            if (lParam == 0 && id > kFirstMenuId && id <= MenuId(main_menu::Command::About)) {
                // A menu item, or its key.
                main_menu::Run(*this, static_cast<main_menu::Command>(id - kFirstMenuId));
            } else if (index >= 0) {
                OnCommand(index, HIWORD(wParam));
            } else if (LOWORD(wParam) == IDOK) {
                // Enter: a focused button is clicked, as with Space; the window has no default
                // button.
                HWND focus = ::GetFocus();
                const int focused = IndexOfControl(focus);
                if (focused >= 0 && KindOf(fm::kControls[focused].uiClass) == Kind::Button)
                    ::SendMessageA(focus, BM_CLICK, 0, 0);
            }
            return 0;
        }
        case WM_SETCURSOR:
            if (OnSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(lParam)))
                return TRUE;
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(window_, focus))
                    focus_ = focus;
            } else if (!HIWORD(wParam) && focus_ != nullptr) {
                ::SetFocus(focus_);
            }
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case QualifyDialog::kClosedMessage:
            // The dialog has gone; the next journal left behind, if any, is offered.
            qualify_.reset();
            OfferLeftJournals();
            return 0;
        case kOfferJournalsMessage:
            leftJournals_ = qualify_dialog::LeftJournals(qualify_dialog::StateFolder());
            OfferLeftJournals();
            return 0;
        case WM_CONTEXTMENU:
            // A right click on the status list, Shift+F10 or the menu key in it.
            if (reinterpret_cast<HWND>(wParam) == lineTips_.list) {
                ShowStatusMenu(lParam);
                return 0;
            }
            break;
        case WM_CLOSE:
            // While an operation runs the window is disabled and takes no input; a close request
            // that still reaches it would pull the port from under the running exchange.
            if (!::IsWindowEnabled(window_))
                return 0;
            FormClose();
            ::DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(window_, message, wParam, lParam);
}

void TfrmMain::OnCommand(int index, int notification) {
    if (notification == BN_CLICKED) {
        switch (index) {
            case kBtnLink:
                return btnLinkClick();
            case kBtnWrite:
                return btnWriteClick();
            case kBtnRead:
                return btnReadClick();
            case kBtnInc:
                return btnIncClick();
            case kBtnDec:
                return btnDecClick();
            case kBtnKey:
                return btnKeyClick();
            case kBtnExit:
                return btnExitClick();
            default:
                return;
        }
    }
    if (index == kLstStatus && notification == LBN_SELCHANGE) {
        // The keyboard's (or a click's) current line shows why, when it has a reason.
        ShowItemTip(lineTips_,
                    static_cast<int>(::SendMessageA(Control(kLstStatus), LB_GETCURSEL, 0, 0)));
    }
    if (index == kLstStatus && notification == LBN_KILLFOCUS)
        HideItemTip(lineTips_);
    if (notification == CBN_CLOSEUP && index == kCmbPort)
        HideItemTip(portTips_);
    if (notification == CBN_CLOSEUP && (index == kCmbSector || index == kCmbPort))
        cmbSectorCloseUp();
}

bool TfrmMain::OnSetCursor(HWND target, int hitTest) {
    if (hourglass_) {
        ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        return true;
    }
    if (target != window_ || hitTest != HTCLIENT)
        return false;
    // The pointer is on the form itself, or in a group box, which lets the mouse through to the
    // form: the cursor of the innermost group box with one of its own, else the form's.
    POINT point{};
    ::GetCursorPos(&point);
    ::ScreenToClient(window_, &point);
    fm::Cursor cursor = fm::kForm.cursor;
    for (int index = 0; index < kControlCount; ++index) {
        const fm::Control& c = fm::kControls[index];
        const RECT r = ControlRect(index);
        if (KindOf(c.uiClass) == Kind::GroupBox && c.cursor != fm::Cursor::Inherited &&
            ::PtInRect(&r, point)) {
            cursor = c.cursor;
        }
    }
    ::SetCursor(CursorHandle(cursor));
    return true;
}

void TfrmMain::RunOperation(Operation operation) {
    if (const auto error = frame_.RunHandler(operation).conversionError)
        ShowErrorDisplay(*error, window_);
}

void TfrmMain::btnLinkClick() {
    RunOperation(Operation::Link);
}
void TfrmMain::btnIncClick() {
    RunOperation(Operation::Increment);
}
void TfrmMain::btnWriteClick() {
    RunOperation(Operation::Write);
}
void TfrmMain::btnDecClick() {
    RunOperation(Operation::Decrement);
}
void TfrmMain::btnReadClick() {
    RunOperation(Operation::Read);
}
void TfrmMain::btnKeyClick() {
    RunOperation(Operation::WriteKey);
}
void TfrmMain::btnExitClick() {
    ::SendMessageA(window_, WM_CLOSE, 0, 0);
}

void TfrmMain::cmbSectorCloseUp() {
    win32::FillBlockList(Control(kCmbBlock), StrToInt(FieldText(Field::Sector)).value_or(0), 0);
}

void TfrmMain::SetWindowEnabled(bool enabled) {
    if (!enabled) {
        // Disabling takes the focus away; it comes back with the window.
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_, focus))
            focus_ = focus;
    }
    ::EnableWindow(window_, enabled);
    // The exchange trace stays enabled, but for its Save as, whose dialog would hold the
    // exchange up.
    if (trace_ != nullptr)
        trace_->SetSaveEnabled(enabled);
    if (enabled && focus_ != nullptr && ::GetActiveWindow() == window_) {
        // A button the operation disabled passes the focus on to the next control.
        ::SetFocus(::IsWindowEnabled(focus_) ? focus_
                                             : ::GetNextDlgTabItem(window_, focus_, FALSE));
    }
}

void TfrmMain::ClearStatus() {
    ::SendMessageA(Control(kLstStatus), LB_RESETCONTENT, 0, 0);
    HideItemTip(lineTips_);
    lineTips_.texts.clear();
}

void TfrmMain::AddStatus(const std::string& line) {
    ::SendMessageA(Control(kLstStatus), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    lineTips_.texts.emplace_back();
}

void TfrmMain::ProcessMessages() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the message loop, which ends on it once the operation is over.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Dispatch(message);
    }
}

void TfrmMain::Beep(unsigned frequencyHz, unsigned durationMs) {
    beeper_->Beep(frequencyHz, durationMs);
}

void TfrmMain::SetHourglassCursor(bool hourglass) {
    if (hourglass == hourglass_)
        return;
    hourglass_ = hourglass;
    if (hourglass) {
        ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        return;
    }
    // The window under the pointer sets its own cursor again.
    POINT point{};
    ::GetCursorPos(&point);
    HWND under = ::WindowFromPoint(point);
    if (under != nullptr && ::GetWindowThreadProcessId(under, nullptr) == ::GetCurrentThreadId()) {
        const LRESULT hit = ::SendMessageA(under, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
        ::SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                       MAKELPARAM(hit, WM_MOUSEMOVE));
    }
}

void TfrmMain::SetOperationButtonsEnabled(bool enabled) {
    for (int index : {kBtnWrite, kBtnInc, kBtnDec, kBtnRead, kBtnKey})
        ::EnableWindow(Control(index), enabled);
}

int TfrmMain::PortListIndex() {
    return static_cast<int>(::SendMessageA(Control(kCmbPort), CB_GETCURSEL, 0, 0));
}

std::string TfrmMain::FieldText(Field field) {
    switch (field) {
        case Field::Sector:
            return SelectedItemText(Control(kCmbSector));
        case Field::Block:
            return SelectedItemText(Control(kCmbBlock));
        case Field::WriteValue:
            return WindowText(Control(kEdWrite));
        case Field::IncValue:
            return WindowText(Control(kEdInc));
        case Field::DecValue:
            return WindowText(Control(kEdDec));
        case Field::KeyA:
            return WindowText(Control(kEdKey));
        case Field::NewKeyA:
            return WindowText(Control(kEdWKey));
        case Field::KeySector:
            return SelectedItemText(Control(kCmbKeyAddr));
        case Field::None:
            break;
    }
    return {};
}

std::string TfrmMain::ReadValueText() {
    return WindowText(Control(kEdRead));
}

// The read value is shown whole, even where it is longer than the eight characters that can be
// typed into the box: the box's limit holds for typing only.
void TfrmMain::SetReadValueText(const std::string& text) {
    ::SetWindowTextA(Control(kEdRead), text.c_str());
}
