/*
 * Drives the qualification run's dialog as a native window: it builds the controls from a form
 * table, shows what a frame object tells it to show and hands the user's clicks back to that
 * frame. Clicks arrive as WM_COMMAND in HandleMessage, pass through OnCommand and mostly end in a
 * call on frame_, which answers through the face methods such as SetText, ShowRow and SetTone.
 * Events of the run are queued by Post under a mutex and executed later on the window's own
 * thread. Tones and rows are kept in members because Windows asks for colours and tooltips only
 * while painting or hovering. The frame is created last and destroyed first, since its calls need
 * living controls.
 */
#include "app/win32/qualify_dialog.h"

#include <commctrl.h>  // after windows.h
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <stdexcept>

#include "app/win32/qualify_dialog_form.h"
#include "app/win32/window_metrics.h"
#include "reader/card_layout.h"
#include "reader/convert.h"

using namespace torven;
using torven::win32::Kind;
using torven::win32::KindOf;
using torven::win32::Scaled;
namespace qd = torven::qualify_dialog;
using qd::Part;
namespace qf = torven::qualify_form;

namespace {

// The styles are used both to create the window and, in Scale, to work out its outer size; were
// the two to differ, the client area would no longer come out as designed.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_POPUP;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME;
// The message that tells the window's thread that events of the run wait.
constexpr UINT kEventsMessage = WM_APP + 2;
// The verdict's height in pixels at 96 DPI.
constexpr int kVerdictPixels = 22;

static_assert(win32::EveryControlHasAKind(qf::kControls));
// Looks a control up by name during compilation, so the rest of the code works with plain indices
// into the form table and no name is searched for at run time.
constexpr int Required(std::string_view name) {
    return win32::Required(qf::kControls, name);
}
constexpr int kLblPortName = Required("lblPortName");
constexpr int kCmbSector = Required("cmbSector");
constexpr int kCmbBlock = Required("cmbBlock");
constexpr int kEdKeyA = Required("edKeyA");
constexpr int kChkKeyTest = Required("chkKeyTest");
constexpr int kChkNoCard = Required("chkNoCard");
constexpr int kEdGpByte = Required("edGpByte");
constexpr int kEdKeyB = Required("edKeyB");
constexpr int kEdReports = Required("edReports");
constexpr int kBtnBrowse = Required("btnBrowse");
constexpr int kLstRules = Required("lstRules");
constexpr int kBarProgress = Required("barProgress");
constexpr int kLblRunning = Required("lblRunning");
constexpr int kLblPrompt = Required("lblPrompt");
constexpr int kBtnCardDone = Required("btnCardDone");
constexpr int kBtnCardStaysOff = Required("btnCardStaysOff");
constexpr int kLblVerdict = Required("lblVerdict");
constexpr int kLblCard = Required("lblCard");
constexpr int kBtnStart = Required("btnStart");
constexpr int kBtnStop = Required("btnStop");
constexpr int kBtnOpenReport = Required("btnOpenReport");
constexpr int kBtnOpenFolder = Required("btnOpenFolder");
constexpr int kBtnCopy = Required("btnCopy");
constexpr int kBtnClose = Required("btnClose");

// The colours of the rule rows' outcomes, of the verdict and of a problem of the fields.
COLORREF Colour(qd::Tone tone) {
    const qd::Rgb c = qd::ToneColour(tone);
    return RGB(c.red, c.green, c.blue);
}

// The controls of the dialog's parts, in the order of qd::Part.
constexpr int kParts[] = {
    kCmbSector,       kCmbBlock,   kEdKeyA,    kChkKeyTest, kChkNoCard, kEdGpByte,
    kEdKeyB,          kEdReports,  kBtnBrowse, kLblRunning, kLblPrompt, kBtnCardDone,
    kBtnCardStaysOff, kLblVerdict, kLblCard,   kBtnStart,   kBtnStop,   kBtnOpenReport,
    kBtnOpenFolder,   kBtnCopy,    kBtnClose,
};
// Compares the count only: with the 21 entries above, Part::Close has to be 20. Two entries
// swapped would still compile and make PartControl steer the wrong control, so a change to
// qd::Part has to be repeated here at the same place.
static_assert(std::size(kParts) == static_cast<std::size_t>(Part::Close) + 1);

// The columns' widths at 96 DPI, as the Qt dialog has them; the last takes the rest.
constexpr int kColumnWidths[] = {150, 70, 240, 124};

}  // namespace

// Builds the window hidden; Show makes it visible. The result of CreateWindowExA is not kept:
// `this` goes along as the creation parameter, and window_ is what tells afterwards whether the
// creation worked.
QualifyDialog::QualifyDialog(HINSTANCE instance, HWND owner, const qd::Fields& fields,
                             const std::string& portName, std::string journalFolder,
                             Services services)
    : instance_(instance),
      owner_(owner),
      controls_(qf::kControls, qf::kTabOrder),
      services_(std::move(services)),
      defaults_(fields) {
    // A caller may supply its own way of opening files. The default captures `this` rather than
    // the window handle, because window_ does not exist yet at this point and is read only when
    // something is opened.
    if (!services_.open) {
        services_.open = [this](const std::string& path) {
            ::ShellExecuteA(window_, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        };
    }
    if (!RegisterObjectWindowClass<QualifyDialog>(instance_, kWindowClass,
                                                  ::LoadCursorA(nullptr, IDC_ARROW)))
        throw std::runtime_error("The window class of the qualification cannot be registered");
    ::CreateWindowExA(kWindowExStyle, kWindowClass, qf::kForm.title, kWindowStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, 0, 0, owner, nullptr, instance_, this);
    if (window_ == nullptr)
        throw std::runtime_error("The qualification dialog cannot be created");
    // From here on a failure has to destroy the window by hand, as the destructor does not run for
    // an object whose constructor throws. The window's pointer to this object is cleared first, so
    // that messages sent during the destruction do not find a half-built dialog there.
    try {
        controls_.Create(window_, instance_);
        // The DPI can be asked for only once the window exists, and has to be known before Scale,
        // which computes every size from it.
        dpi_ = win32::DpiOf(window_);
        // The window was created with size 0 by 0, so it gets its real size before it is centred.
        // With an owner from 100 to 900 and a dialog 500 wide, the left edge becomes 100 + (800 -
        // 500) / 2 = 250. A top edge that would be negative becomes 0.
        Scale();
        // Centred on its owner.
        RECT outer{}, over{};
        ::GetWindowRect(window_, &outer);
        ::GetWindowRect(owner_, &over);
        ::SetWindowPos(
            window_, nullptr,
            over.left + ((over.right - over.left) - (outer.right - outer.left)) / 2,
            std::max<LONG>(0,
                           over.top + ((over.bottom - over.top) - (outer.bottom - outer.top)) / 2),
            0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

        // LVS_EX_INFOTIP makes the list ask for a tooltip text with LVN_GETINFOTIP, which OnNotify
        // answers from rows_.
        HWND rules = Control(kLstRules);
        ::SendMessageA(rules, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
        // Each of qd::kColumns needs its width at the same place in kColumnWidths; OnDpiChanged
        // walks both in the same way.
        for (std::size_t i = 0; i < qd::kColumns.size(); ++i) {
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = const_cast<char*>(qd::kColumns[i]);
            column.cx = Scaled(kColumnWidths[i], dpi_);
            column.iSubItem = static_cast<int>(i);
            ::SendMessageA(rules, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
        }
        ::SetWindowTextA(Control(kLblPortName), portName.c_str());
        ::SetWindowTextA(Control(kEdReports), fields.reportFolder.c_str());
        // Comes after the controls and columns, because through this face the frame can reach
        // methods that write to them.
        qd::QualifyDialogFace& face = *this;
        frame_ = std::make_unique<qd::QualifyDialogFrame>(face, fields, std::move(journalFolder),
                                                          services_.releasePort);
    } catch (...) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
        throw;
    }
}

QualifyDialog::~QualifyDialog() {
    // The run ends (its card restored) while the controls its events show are still there.
    frame_.reset();
    // Clearing the pointer first keeps the messages of the destruction from being led back to an
    // object that is already being torn down.
    if (window_ != nullptr) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    // Deleted after the window, whose controls use these fonts as long as they exist. Either may
    // be null where its creation failed.
    for (HFONT font : {font_, largeFont_}) {
        if (font != nullptr)
            ::DeleteObject(font);
    }
}

HWND QualifyDialog::Control(int index) const {
    return controls_.Control(window_, index);
}

// Goes in two steps from the frame's name for a control to its window: the part's number selects
// an entry of kParts, and that entry is the index in the form table.
HWND QualifyDialog::PartControl(Part part) const {
    return Control(kParts[static_cast<std::size_t>(part)]);
}

// The client area as designed at 96 DPI times the scale, the fonts and the controls to match.
void QualifyDialog::Scale() {
    // Both new fonts are made before an old one is given up, so a failed creation leaves the
    // previous font in use.
    HFONT font = win32::CreateFormFont(dpi_);
    // The minus sign asks for a character height instead of a cell height. At 144 DPI the 22
    // pixels become 33.
    HFONT large = ::CreateFontA(-Scaled(kVerdictPixels, dpi_), 0, 0, 0, FW_BOLD, FALSE, FALSE,
                                FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
    if (font != nullptr) {
        controls_.Scale(window_, dpi_, font);
        // The old font may go only now that the controls have been given the new one.
        if (font_ != nullptr)
            ::DeleteObject(font_);
        font_ = font;
    }
    // Sent after controls_.Scale, which is handed the ordinary font, so that the verdict ends up
    // with the large one.
    if (large != nullptr) {
        ::SendMessageA(Control(kLblVerdict), WM_SETFONT, reinterpret_cast<WPARAM>(large), TRUE);
        if (largeFont_ != nullptr)
            ::DeleteObject(largeFont_);
        largeFont_ = large;
    }
    // The form table gives the client area; the caption and borders that the styles add at this
    // DPI come on top of it.
    const SIZE size = win32::WindowSize(Scaled(qf::kForm.geometry.width, dpi_),
                                        Scaled(qf::kForm.geometry.height, dpi_), kWindowStyle,
                                        kWindowExStyle, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Takes only the position from the suggested rectangle, as Scale works out the size itself from
// the new dpi_. The column widths are set again because they are fixed pixel counts; a width the
// user has dragged returns to the designed one.
void QualifyDialog::OnDpiChanged(UINT dpi, const RECT& suggested) {
    dpi_ = dpi;
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Scale();
    for (std::size_t i = 0; i < qd::kColumns.size(); ++i)
        ::SendMessageA(Control(kLstRules), LVM_SETCOLUMNWIDTH, i, Scaled(kColumnWidths[i], dpi_));
}

// Disabling the owner is what makes the dialog modal; CloseDialog has to enable it again. The
// focus starts in the key A field when a card is to be recovered, otherwise on Start.
void QualifyDialog::Show() {
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    ::SetFocus(Control(frame_->Recovering() ? kEdKeyA : kBtnStart));
}

void QualifyDialog::OfferRecovery(const std::string& journalFile,
                                  const qualify::JournalEntry& entry) {
    frame_->OfferRecovery(journalFile, entry);
}

// For the message loop: true means the message has been dealt with and must not be dispatched
// again. IsDialogMessage also turns Enter and Escape into the IDOK and IDCANCEL commands that
// HandleMessage answers.
bool QualifyDialog::DialogMessage(MSG& message) {
    return window_ != nullptr && ::IsDialogMessageA(window_, &message);
}

// Can be called from a thread other than the window's. The posted message carries no data and does
// not wait for the window; the event itself travels in events_, so it has to be queued before the
// message is posted.
void QualifyDialog::Post(std::function<void()> event) {
    {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    ::PostMessageA(window_, kEventsMessage, 0, 0);
}

// The owner is enabled before the dialog hides, since Windows cannot activate a disabled window
// and would pick another one. The notice is posted, not sent, so the owner handles it only after
// the handler running here has returned.
void QualifyDialog::CloseDialog() {
    ::EnableWindow(owner_, TRUE);
    ::ShowWindow(window_, SW_HIDE);
    ::SetActiveWindow(owner_);
    ::PostMessageA(owner_, kClosedMessage, 0, 0);
}

// Keeps the chosen block across a change of sector where the new sector has it, else selects 1. In
// a sector of 4 blocks, index 3 stays while index 10 becomes 1; no selection (-1) also gives 1.
void QualifyDialog::FillBlocks() {
    const int sector = StrToInt(win32::SelectedItemText(Control(kCmbSector))).value_or(0);
    const auto current = static_cast<int>(::SendMessageA(Control(kCmbBlock), CB_GETCURSEL, 0, 0));
    win32::FillBlockList(Control(kCmbBlock), sector,
                         current >= 0 && current < BlocksInSector(sector) ? current : 1);
}

qd::Fields QualifyDialog::FieldsShown() {
    // Starts from the fields given to the constructor, so that those without a control here keep
    // their values.
    qd::Fields f = defaults_;
    f.sector = win32::SelectedItemText(Control(kCmbSector));
    f.block = win32::SelectedItemText(Control(kCmbBlock));
    f.keyA = win32::WindowText(Control(kEdKeyA));
    f.keyTest = ::SendMessageA(Control(kChkKeyTest), BM_GETCHECK, 0, 0) == BST_CHECKED;
    f.generalPurposeByte = win32::WindowText(Control(kEdGpByte));
    f.keyB = win32::WindowText(Control(kEdKeyB));
    f.noCardStep = ::SendMessageA(Control(kChkNoCard), BM_GETCHECK, 0, 0) == BST_CHECKED;
    f.reportFolder = win32::WindowText(Control(kEdReports));
    return f;
}

// The sector number serves directly as the list index, which holds as long as the list starts at
// sector 0 and leaves none out. A sector or block that is not a number counts as 1. The report
// folder is not touched; the constructor fills it in.
void QualifyDialog::ShowFields(const qd::Fields& f) {
    const int sector = StrToInt(f.sector).value_or(1);
    ::SendMessageA(Control(kCmbSector), CB_SETCURSEL, static_cast<WPARAM>(sector), 0);
    win32::FillBlockList(Control(kCmbBlock), sector, StrToInt(f.block).value_or(1));
    ::SetWindowTextA(Control(kEdKeyA), f.keyA.c_str());
    ::SendMessageA(Control(kChkKeyTest), BM_SETCHECK, f.keyTest ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SetWindowTextA(Control(kEdGpByte), f.generalPurposeByte.c_str());
    ::SetWindowTextA(Control(kEdKeyB), f.keyB.c_str());
    ::SendMessageA(Control(kChkNoCard), BM_SETCHECK, f.noCardStep ? BST_CHECKED : BST_UNCHECKED, 0);
}

void QualifyDialog::SetText(Part part, const std::string& text) {
    ::SetWindowTextA(PartControl(part), text.c_str());
    // The prompt, the verdict and the card line share their place: a static text paints its
    // face even without a text, so only one with a text shows.
    if (part == Part::Prompt || part == Part::Verdict || part == Part::Card)
        SetShown(part, !text.empty());
}

// SW_SHOWNA shows the control without activating it.
void QualifyDialog::SetShown(Part part, bool shown) {
    ::ShowWindow(PartControl(part), shown ? SW_SHOWNA : SW_HIDE);
}

void QualifyDialog::SetEnabled(Part part, bool enabled) {
    ::EnableWindow(PartControl(part), enabled);
}

void QualifyDialog::Focus(Part part) {
    ::SetFocus(PartControl(part));
}

// Enter clicks the frame's default button (IDOK, below); the button shows it.
void QualifyDialog::SetDefault(Part part) {
    // Both buttons are set on every call, so the one that was the default before loses its heavy
    // frame.
    for (const Part button : {Part::Start, Part::CardDone}) {
        ::SendMessageA(PartControl(button), BM_SETSTYLE,
                       button == part ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
}

// Any part other than the verdict sets the prompt's tone. The colour is applied in
// WM_CTLCOLORSTATIC, which comes only with painting, hence the invalidation; no tone means the
// normal text colour.
void QualifyDialog::SetTone(Part part, std::optional<qd::Tone> tone) {
    (part == Part::Verdict ? verdictTone_ : promptTone_) = tone;
    ::InvalidateRect(PartControl(part), nullptr, TRUE);
}

void QualifyDialog::SetTitle(const std::string& title) {
    ::SetWindowTextA(window_, title.c_str());
}

// Keeps rows_ and the list at the same length and in the same order, which ShowRow, the colouring
// and the tooltips rely on when they use a list row as an index into rows_.
void QualifyDialog::ResetRows(const std::vector<qd::RuleRow>& rows) {
    HWND list = Control(kLstRules);
    ::SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
    rows_.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<char*>("");
        ::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        // The empty entry has to exist before ShowRow is called, which ignores an index beyond
        // rows_.
        rows_.emplace_back();
        ShowRow(i, rows[i], false);
    }
}

void QualifyDialog::ShowRow(std::size_t index, const qd::RuleRow& row, bool scrollTo) {
    if (index >= rows_.size())
        return;
    // The copy is kept for its tone and its spoken sentence, which OnNotify needs later and the
    // list itself does not hold.
    rows_[index] = row;
    for (std::size_t column = 0; column < row.cells.size(); ++column) {
        LVITEMA item{};
        item.iSubItem = static_cast<int>(column);
        item.pszText = const_cast<char*>(row.cells[column].c_str());
        ::SendMessageA(Control(kLstRules), LVM_SETITEMTEXTA, index,
                       reinterpret_cast<LPARAM>(&item));
    }
    // FALSE means that a partly visible row is not enough: the list scrolls until the whole row
    // shows.
    if (scrollTo)
        ::SendMessageA(Control(kLstRules), LVM_ENSUREVISIBLE, index, FALSE);
}

// The range goes first, because the bar limits a position to the range it has at that moment.
void QualifyDialog::SetProgress(int done, int total) {
    ::SendMessageA(Control(kBarProgress), PBM_SETRANGE32, 0, total);
    ::SendMessageA(Control(kBarProgress), PBM_SETPOS, static_cast<WPARAM>(done), 0);
}

// Takes the control's index in the form table. The two cases at the top need a certain
// notification or control; after them only clicks count, so edits and focus changes of other
// controls end here.
void QualifyDialog::OnCommand(int index, int notification) {
    if (index == kCmbSector && notification == CBN_CLOSEUP)
        return FillBlocks();
    if (index == kChkKeyTest && notification == BN_CLICKED)
        return frame_->KeyTestSwitched();
    if (notification != BN_CLICKED)
        return;
    switch (index) {
        case kBtnStart:
            return frame_->Start();
        case kBtnStop:
            return frame_->Stop();
        case kBtnClose:
            return frame_->Cancel();
        case kBtnCardDone:
            return frame_->CardAnswered(true);
        case kBtnCardStaysOff:
            return frame_->CardAnswered(false);
        case kBtnOpenReport:
            return services_.open(frame_->Files().html);
        case kBtnOpenFolder:
            return services_.open(frame_->ReportFolder());
        case kBtnCopy:
            return win32::SetClipboardText(window_, frame_->Summary());
        case kBtnBrowse: {
            BROWSEINFOA browse{};
            // The new dialog style needs COM initialised on this thread as a single-threaded
            // apartment, which WinMain does before any window is created.
            browse.hwndOwner = window_;
            browse.lpszTitle = "Folder of the reports";
            browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
            // Null means the user cancelled, and the field keeps its text. The item list belongs
            // to the caller and is freed whether or not it could be turned into a path.
            if (LPITEMIDLIST chosen = ::SHBrowseForFolderA(&browse); chosen != nullptr) {
                char path[MAX_PATH] = {};
                if (::SHGetPathFromIDListA(chosen, path))
                    ::SetWindowTextA(Control(kEdReports), path);
                ::CoTaskMemFree(chosen);
            }
            return;
        }
        default:
            return;
    }
}

LRESULT QualifyDialog::OnNotify(const NMHDR& header, LPARAM lParam) {
    if (header.code == NM_CUSTOMDRAW) {
        // The outcome column in the colour of its tone.
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
        // The list asks in stages, and each answer requests the next finer one: the whole list,
        // then each row, then each cell. Without the first two answers the cell stage would never
        // come.
        switch (draw->nmcd.dwDrawStage) {
            case CDDS_PREPAINT:
                return CDRF_NOTIFYITEMDRAW;
            case CDDS_ITEMPREPAINT:
                return CDRF_NOTIFYSUBITEMDRAW;
            case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
                const std::size_t row = draw->nmcd.dwItemSpec;
                // The other columns are given the normal colour explicitly, as a colour set for
                // one cell would otherwise carry on into the next cells of the row.
                draw->clrText = draw->iSubItem == 1 && row < rows_.size()
                                    ? Colour(rows_[row].tone)
                                    : ::GetSysColor(COLOR_WINDOWTEXT);
                return CDRF_NEWFONT;
            }
            default:
                return CDRF_DODEFAULT;
        }
    }
    if (header.code == LVN_GETINFOTIPA) {
        // The whole row in a sentence, why it did not pass among it, under the pointer.
        auto* tip = reinterpret_cast<NMLVGETINFOTIPA*>(lParam);
        // A negative item number turns into a huge unsigned one and so fails the range check
        // below. A sentence longer than the list's buffer is cut to fit, with its terminating
        // zero.
        const auto row = static_cast<std::size_t>(tip->iItem);
        if (row < rows_.size() && tip->cchTextMax > 0)
            lstrcpynA(tip->pszText, rows_[row].spoken.c_str(), tip->cchTextMax);
    }
    return 0;
}

LRESULT QualifyDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kEventsMessage: {
            std::deque<std::function<void()>> events;
            {
                std::lock_guard lock(eventsMutex_);
                // The queue is emptied under the lock but the events run outside it, so a long
                // event does not hold up Post. Where several events were posted before the first
                // message arrived, that message runs them all in order and the later ones find an
                // empty queue.
                events.swap(events_);
            }
            for (const auto& event : events) event();
            return 0;
        }
        case WM_COMMAND: {
            // A command from the keyboard belongs to none of the table's controls, so the index is
            // negative and the command's identifier decides.
            const int index = controls_.IndexOf(window_, reinterpret_cast<HWND>(lParam));
            if (index >= 0) {
                OnCommand(index, HIWORD(wParam));
            } else if (LOWORD(wParam) == IDCANCEL) {
                frame_->Cancel();
            } else if (LOWORD(wParam) == IDOK) {
                // Enter: a focused button, else the default one.
                HWND focus = ::GetFocus();
                const int focused = controls_.IndexOf(window_, focus);
                HWND button = focused >= 0 && KindOf(controls_.At(focused).uiClass) == Kind::Button
                                  ? focus
                                  : PartControl(frame_->DefaultButton());
                // A disabled button makes Enter do nothing. Otherwise the simulated click comes
                // back as BN_CLICKED, so Enter takes the same path through OnCommand as the mouse.
                if (::IsWindowEnabled(button))
                    ::SendMessageA(button, BM_CLICK, 0, 0);
            }
            return 0;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            // Only the rule list's notifications are answered here; those of other controls go on
            // to the default handling.
            if (header->hwndFrom == Control(kLstRules))
                return OnNotify(*header, lParam);
            break;
        }
        case WM_CTLCOLORSTATIC: {
            // On the dialog's face; the verdict in its colour, a problem of the fields in red.
            const auto hdc = reinterpret_cast<HDC>(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            ::SetBkColor(hdc, ::GetSysColor(COLOR_BTNFACE));
            ::SetTextColor(
                hdc, ::GetSysColor(::IsWindowEnabled(control) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
            // Only the verdict and the prompt can have a tone; it then replaces the normal or
            // greyed colour set just above.
            const std::optional<qd::Tone> tone = control == Control(kLblVerdict)  ? verdictTone_
                                                 : control == Control(kLblPrompt) ? promptTone_
                                                                                  : std::nullopt;
            if (tone)
                ::SetTextColor(hdc, Colour(*tone));
            // A system brush, owned by Windows and not to be deleted; it fills the area around the
            // text in the same colour as the text's background.
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            // The frame decides whether and when the dialog closes. The default handling would
            // destroy the window at once, even in the middle of a run.
            frame_->Cancel();
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(window_, message, wParam, lParam);
}
