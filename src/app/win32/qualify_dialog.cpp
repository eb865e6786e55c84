#include "app/win32/qualify_dialog.h"

#include <commctrl.h>  // after windows.h
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <stdexcept>

#include "app/win32/qualify_dialog_form.h"
#include "app/win32/window_metrics.h"
#include "app/window_frame.h"
#include "qualify/rules.h"
#include "reader/card_layout.h"
#include "reader/convert.h"

using namespace torven;
using torven::win32::Kind;
using torven::win32::KindOf;
using torven::win32::Scaled;
namespace qd = torven::qualify_dialog;
namespace qf = torven::qualify_form;

namespace {

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_POPUP;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME;
// The message that tells the window's thread that events of the run wait.
constexpr UINT kEventsMessage = WM_APP + 2;
// The verdict's height in pixels at 96 DPI.
constexpr int kVerdictPixels = 22;

static_assert(win32::EveryControlHasAKind(qf::kControls));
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

constexpr char kStop[] = "Sto&p";
constexpr char kAbandon[] = "&Abandon restore";
// The colours of a problem of the fields and of the verdict.
constexpr qd::Rgb kProblem = {0xB0, 0x00, 0x20};

COLORREF Colour(qd::Rgb c) {
    return RGB(c.red, c.green, c.blue);
}

std::size_t IndexOf(const qualify::Rule& rule) {
    return static_cast<std::size_t>(&rule - qualify::Rules().data());
}

// The columns' widths at 96 DPI, as the Qt dialog has them; the last takes the rest.
constexpr int kColumnWidths[] = {150, 70, 240, 124};

}  // namespace

QualifyDialog::QualifyDialog(HINSTANCE instance, HWND owner, const qd::Fields& fields,
                             const std::string& portName, std::string journalFolder,
                             Services services)
    : instance_(instance),
      owner_(owner),
      controls_(qf::kControls, qf::kTabOrder),
      services_(std::move(services)),
      journalFolder_(std::move(journalFolder)),
      defaults_(fields),
      run_({
          // Each event of the run's thread is handed to the window's thread.
          .ruleStarted = [this](
                             const qualify::Rule& rule,
                             int left) { Post([this, &rule, left] { RuleStarted(rule, left); }); },
          .ruleEnded =
              [this](const qualify::Rule& rule, const qualify::Verdict& verdict) {
                  Post([this, &rule, verdict] { RuleEnded(rule, verdict); });
              },
          .restoreStarted = [this] { Post([this] { RestoreStarted(); }); },
          .cardMoveAsked =
              [this](qualify::CardMove move) { Post([this, move] { ShowCardMove(move); }); },
          .finished = [this] { Post([this] { RunEnded(); }); },
      }) {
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
    try {
        controls_.Create(window_, instance_);
        dpi_ = win32::DpiOf(window_);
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

        HWND rules = Control(kLstRules);
        ::SendMessageA(rules, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                       LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
        for (std::size_t i = 0; i < qd::kColumns.size(); ++i) {
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = const_cast<char*>(qd::kColumns[i]);
            column.cx = Scaled(kColumnWidths[i], dpi_);
            column.iSubItem = static_cast<int>(i);
            ::SendMessageA(rules, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
        }
        ::SendMessageA(Control(kBarProgress), PBM_SETRANGE32, 0,
                       static_cast<LPARAM>(qualify::Rules().size()));

        SetText(kLblPortName, portName);
        ::SendMessageA(Control(kCmbSector), CB_SETCURSEL,
                       static_cast<WPARAM>(StrToInt(fields.sector).value_or(1)), 0);
        win32::FillBlockList(Control(kCmbBlock), StrToInt(fields.sector).value_or(1),
                             StrToInt(fields.block).value_or(1));
        SetText(kEdKeyA, fields.keyA);
        ::SendMessageA(Control(kChkKeyTest), BM_SETCHECK,
                       fields.keyTest ? BST_CHECKED : BST_UNCHECKED, 0);
        ::SendMessageA(Control(kChkNoCard), BM_SETCHECK,
                       fields.noCardStep ? BST_CHECKED : BST_UNCHECKED, 0);
        SetText(kEdGpByte, fields.generalPurposeByte);
        SetText(kEdKeyB, fields.keyB);
        SetText(kEdReports, fields.reportFolder);
        for (int index : {kLblPrompt, kLblVerdict, kLblCard}) SetText(index, "");
        ResetRows();
        SetRunning(false);
    } catch (...) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
        throw;
    }
}

QualifyDialog::~QualifyDialog() {
    if (window_ != nullptr) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    for (HFONT font : {font_, largeFont_}) {
        if (font != nullptr)
            ::DeleteObject(font);
    }
}

HWND QualifyDialog::Control(int index) const {
    return controls_.Control(window_, index);
}

void QualifyDialog::SetText(int index, const std::string& text) {
    ::SetWindowTextA(Control(index), text.c_str());
    // The prompt, the verdict and the card line share their place: a static text paints its
    // face even without a text, so only one with a text shows.
    if (index == kLblPrompt || index == kLblVerdict || index == kLblCard)
        Show(index, !text.empty());
}

void QualifyDialog::Show(int index, bool shown) {
    ::ShowWindow(Control(index), shown ? SW_SHOWNA : SW_HIDE);
}

void QualifyDialog::Enable(int index, bool enabled) {
    ::EnableWindow(Control(index), enabled);
}

// The client area as designed at 96 DPI times the scale, the fonts and the controls to match.
void QualifyDialog::Scale() {
    HFONT font = win32::CreateFormFont(dpi_);
    HFONT large = ::CreateFontA(-Scaled(kVerdictPixels, dpi_), 0, 0, 0, FW_BOLD, FALSE, FALSE,
                                FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
    if (font != nullptr) {
        controls_.Scale(window_, dpi_, font);
        if (font_ != nullptr)
            ::DeleteObject(font_);
        font_ = font;
    }
    if (large != nullptr) {
        ::SendMessageA(Control(kLblVerdict), WM_SETFONT, reinterpret_cast<WPARAM>(large), TRUE);
        if (largeFont_ != nullptr)
            ::DeleteObject(largeFont_);
        largeFont_ = large;
    }
    const SIZE size = win32::WindowSize(Scaled(qf::kForm.geometry.width, dpi_),
                                        Scaled(qf::kForm.geometry.height, dpi_), kWindowStyle,
                                        kWindowExStyle, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void QualifyDialog::OnDpiChanged(UINT dpi, const RECT& suggested) {
    dpi_ = dpi;
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Scale();
    for (std::size_t i = 0; i < qd::kColumns.size(); ++i)
        ::SendMessageA(Control(kLstRules), LVM_SETCOLUMNWIDTH, i, Scaled(kColumnWidths[i], dpi_));
}

void QualifyDialog::Show() {
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetForegroundWindow(window_);
    ::SetFocus(Control(recovery_ ? kEdKeyA : kBtnStart));
}

bool QualifyDialog::DialogMessage(MSG& message) {
    return window_ != nullptr && ::IsDialogMessageA(window_, &message);
}

void QualifyDialog::Post(std::function<void()> event) {
    {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    ::PostMessageA(window_, kEventsMessage, 0, 0);
}

void QualifyDialog::FillBlocks() {
    const int sector = StrToInt(win32::SelectedItemText(Control(kCmbSector))).value_or(0);
    const auto current = static_cast<int>(::SendMessageA(Control(kCmbBlock), CB_GETCURSEL, 0, 0));
    win32::FillBlockList(Control(kCmbBlock), sector,
                         current >= 0 && current < BlocksInSector(sector) ? current : 1);
}

qd::Fields QualifyDialog::FieldsShown() const {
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

void QualifyDialog::ResetRows() {
    HWND rules = Control(kLstRules);
    ::SendMessageA(rules, LVM_DELETEALLITEMS, 0, 0);
    rows_.clear();
    for (const qualify::Rule& rule : qualify::Rules()) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(rows_.size());
        item.pszText = const_cast<char*>("");
        ::SendMessageA(rules, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        rows_.emplace_back();
        ShowRow(rule, qd::WaitingRow(rule));
    }
    ended_ = 0;
    ::SendMessageA(Control(kBarProgress), PBM_SETPOS, 0, 0);
}

void QualifyDialog::ShowRow(const qualify::Rule& rule, const qd::RuleRow& row) {
    const std::size_t index = IndexOf(rule);
    if (index >= rows_.size())
        return;
    rows_[index] = row;
    for (std::size_t column = 0; column < row.cells.size(); ++column) {
        LVITEMA item{};
        item.iSubItem = static_cast<int>(column);
        item.pszText = const_cast<char*>(row.cells[column].c_str());
        ::SendMessageA(Control(kLstRules), LVM_SETITEMTEXTA, index,
                       reinterpret_cast<LPARAM>(&item));
    }
}

// The fields take input only while nothing runs; the key test's own fields only with it.
void QualifyDialog::SetRunning(bool running) {
    const bool fields = !running && !recovery_;
    const bool keyTest = ::SendMessageA(Control(kChkKeyTest), BM_GETCHECK, 0, 0) == BST_CHECKED;
    for (int index : {kCmbSector, kCmbBlock, kChkKeyTest, kChkNoCard, kEdReports, kBtnBrowse})
        Enable(index, fields);
    Enable(kEdGpByte, fields && keyTest);
    Enable(kEdKeyA, !running);
    Enable(kEdKeyB, !running && keyTest);
    Enable(kBtnStart, !running);
    Enable(kBtnClose, !running);
    Enable(kBtnStop, running);
    SetText(kBtnStop, kStop);
    const bool reports = !running && report_ && !files_.html.empty();
    Enable(kBtnOpenReport, reports);
    Enable(kBtnOpenFolder, reports);
    Enable(kBtnCopy, !running && report_.has_value());
    if (!running) {
        Show(kBtnCardDone, false);
        Show(kBtnCardStaysOff, false);
    }
}

void QualifyDialog::ShowProblem(const std::string& message, int field) {
    SetText(kLblVerdict, "");
    SetText(kLblCard, "");
    problem_ = true;
    SetText(kLblPrompt, message);
    if (field >= 0)
        ::SetFocus(Control(field));
}

void QualifyDialog::OfferRecovery(const std::string& journalFile,
                                  const qualify::JournalEntry& entry) {
    recovery_ = entry;
    recoveryFile_ = journalFile;
    const qd::Fields f = qd::RecoveryFields(entry, FieldsShown());
    ::SendMessageA(Control(kCmbSector), CB_SETCURSEL, static_cast<WPARAM>(entry.sector), 0);
    win32::FillBlockList(Control(kCmbBlock), entry.sector, entry.block);
    ::SendMessageA(Control(kChkKeyTest), BM_SETCHECK, f.keyTest ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageA(Control(kChkNoCard), BM_SETCHECK, BST_UNCHECKED, 0);
    SetText(kEdGpByte, f.generalPurposeByte);
    SetText(kBtnStart, "&Restore");
    ::SetWindowTextA(window_, (std::string("Finish a restore - ") + kApplicationTitle).c_str());
    problem_ = false;
    SetText(kLblPrompt, qd::LeftJournalText(entry));
    SetRunning(false);
}

void QualifyDialog::Start() {
    if (run_.Running())
        return;
    qd::Fields f = FieldsShown();
    if (recovery_)
        f = qd::RecoveryFields(*recovery_, f);
    if (const auto problem = qd::Check(f)) {
        const int fields[] = {kCmbSector, kCmbBlock, kEdKeyA, kEdGpByte, kEdKeyB, kEdReports};
        return ShowProblem(problem->message, fields[static_cast<int>(problem->field)]);
    }
    const std::string journal = recovery_ ? recoveryFile_ : qd::JournalFile(journalFolder_, f.port);
    std::error_code ec;
    if (!recovery_ && std::filesystem::exists(journal, ec)) {
        // A run on a reader whose journal is still there waits until its restore is finished.
        std::string error;
        if (const auto entry = qualify::ReadJournal(journal, error))
            return OfferRecovery(journal, *entry);
        return ShowProblem(
            "An earlier run left the journal " + journal + ", which cannot be read: " + error, -1);
    }
    if (!recovery_) {
        if (const auto problem = qd::PrepareReportFolder(f.reportFolder))
            return ShowProblem(*problem, kEdReports);
        std::filesystem::create_directories(journalFolder_, ec);
    }
    if (services_.releasePort)
        services_.releasePort();
    report_.reset();
    files_ = {};
    cardMove_.reset();
    problem_ = false;
    ResetRows();
    SetText(kLblVerdict, "");
    SetText(kLblCard, "");
    SetText(kLblPrompt, "");
    SetText(kLblRunning, recovery_ ? qd::kRecoveringText : "");
    SetRunning(true);
    ::SetFocus(Control(kBtnStop));
    const qualify::Settings settings = qd::RunnerSettings(f, journal);
    if (recovery_)
        run_.Recover(f.port, settings, *recovery_);
    else
        run_.Start(f.port, settings, f.reportFolder);
}

void QualifyDialog::Stop() {
    if (!run_.Running())
        return;
    if (run_.Restoring()) {
        run_.Abandon();
        SetText(kLblRunning, qd::kAbandoningText);
        Enable(kBtnStop, false);
        return;
    }
    if (run_.StopAsked())
        return;
    const bool cardOff = run_.CardOff();
    run_.Stop();
    SetText(kLblRunning, cardOff ? qd::kStoppingCardOffText : qd::kStoppingText);
    // The abandon is offered once the restore runs.
    SetText(kBtnStop, kAbandon);
    Enable(kBtnStop, false);
    if (cardMove_ == qualify::CardMove::Lift) {
        // The card stays on the reader: the question is answered.
        cardMove_.reset();
        SetText(kLblPrompt, "");
        Show(kBtnCardDone, false);
    }
}

// Esc and the close box: a run stops (the card is restored; the restore is never given up here),
// else the dialog closes.
void QualifyDialog::Cancel() {
    if (run_.Running()) {
        if (!run_.StopAsked())
            Stop();
        return;
    }
    Close();
}

void QualifyDialog::Close() {
    ::EnableWindow(owner_, TRUE);
    ::ShowWindow(window_, SW_HIDE);
    ::SetActiveWindow(owner_);
    ::PostMessageA(owner_, kClosedMessage, 0, 0);
}

void QualifyDialog::ShowCardMove(qualify::CardMove move) {
    cardMove_ = move;
    problem_ = false;
    SetText(kLblPrompt, qd::CardMoveText(move));
    SetText(kBtnCardDone, qd::CardMoveButton(move));
    Show(kBtnCardDone, true);
    SetText(kBtnCardStaysOff, qd::kCardStaysOffButton);
    Show(kBtnCardStaysOff, move == qualify::CardMove::PutBack);
    ::SetFocus(Control(kBtnCardDone));
    if (move == qualify::CardMove::PutBack && run_.StopAsked())
        SetText(kLblRunning, qd::kStoppingCardOffText);
}

void QualifyDialog::CardAnswered(bool moved) {
    if (!cardMove_)
        return;
    cardMove_.reset();
    SetText(kLblPrompt, "");
    Show(kBtnCardDone, false);
    Show(kBtnCardStaysOff, false);
    ::SetFocus(Control(kBtnStop));
    run_.CardMoved(moved);
}

void QualifyDialog::RuleStarted(const qualify::Rule& rule, int left) {
    ShowRow(rule, qd::RunningRow(rule));
    if (!run_.StopAsked() && !run_.Restoring())
        SetText(kLblRunning, qd::RunningText(rule, left));
    ::SendMessageA(Control(kLstRules), LVM_ENSUREVISIBLE, IndexOf(rule), FALSE);
}

void QualifyDialog::RuleEnded(const qualify::Rule& rule, const qualify::Verdict& verdict) {
    ShowRow(rule, qd::EndedRow(rule, verdict));
    ::SendMessageA(Control(kBarProgress), PBM_SETPOS, static_cast<WPARAM>(++ended_), 0);
}

void QualifyDialog::RestoreStarted() {
    SetText(kLblRunning, qd::kRestoringText);
    SetText(kBtnStop, kAbandon);
    Enable(kBtnStop, true);
}

void QualifyDialog::RunEnded() {
    report_ = run_.Report();
    const qualify::ReaderReport& r = *report_;
    ::SendMessageA(Control(kBarProgress), PBM_SETPOS, qualify::Rules().size(), 0);
    SetText(kLblRunning, "");
    SetText(kLblPrompt, "");
    cardMove_.reset();
    std::string card = qd::CardLine(r);
    files_ = run_.Files();
    if (!run_.ReportsProblem().empty())
        card += "\nReports not written: " + run_.ReportsProblem();
    passed_ = recovery_ ? r.card == qualify::CardState::Restored : qd::Passed(r);
    SetText(kLblVerdict, recovery_ ? qd::RecoveryHeadline(r) : qd::VerdictHeadline(r));
    SetText(kLblCard, card);
    if (recovery_ && r.card == qualify::CardState::Restored) {
        // Done: the dialog may qualify the reader now.
        recovery_.reset();
        SetText(kBtnStart, "&Start");
        ::SetWindowTextA(window_, qf::kForm.title);
    }
    SetRunning(false);
    ::SetFocus(Control(!files_.html.empty() ? kBtnOpenReport : kBtnClose));
}

void QualifyDialog::OnCommand(int index, int notification) {
    if (index == kCmbSector && notification == CBN_CLOSEUP)
        return FillBlocks();
    if (index == kChkKeyTest && notification == BN_CLICKED)
        return SetRunning(false);
    if (notification != BN_CLICKED)
        return;
    switch (index) {
        case kBtnStart:
            return Start();
        case kBtnStop:
            return Stop();
        case kBtnClose:
            return Cancel();
        case kBtnCardDone:
            return CardAnswered(true);
        case kBtnCardStaysOff:
            return CardAnswered(false);
        case kBtnOpenReport:
            if (!files_.html.empty())
                services_.open(files_.html);
            return;
        case kBtnOpenFolder:
            if (!files_.html.empty())
                services_.open(std::filesystem::path(files_.html).parent_path().string());
            return;
        case kBtnCopy:
            if (report_)
                win32::SetClipboardText(window_, qd::SummaryLine(*report_));
            return;
        case kBtnBrowse: {
            BROWSEINFOA browse{};
            browse.hwndOwner = window_;
            browse.lpszTitle = "Folder of the reports";
            browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
            if (LPITEMIDLIST chosen = ::SHBrowseForFolderA(&browse); chosen != nullptr) {
                char path[MAX_PATH] = {};
                if (::SHGetPathFromIDListA(chosen, path))
                    SetText(kEdReports, path);
                ::CoTaskMemFree(chosen);
            }
            return;
        }
        default:
            return;
    }
}

LRESULT QualifyDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kEventsMessage: {
            std::deque<std::function<void()>> events;
            {
                std::lock_guard lock(eventsMutex_);
                events.swap(events_);
            }
            for (const auto& event : events) event();
            return 0;
        }
        case WM_COMMAND: {
            const int index = controls_.IndexOf(window_, reinterpret_cast<HWND>(lParam));
            if (index >= 0) {
                OnCommand(index, HIWORD(wParam));
            } else if (LOWORD(wParam) == IDCANCEL) {
                Cancel();
            } else if (LOWORD(wParam) == IDOK) {
                // Enter: the button the card's question offers, else a focused button, else
                // Start.
                HWND focus = ::GetFocus();
                const int focused = controls_.IndexOf(window_, focus);
                if (cardMove_)
                    CardAnswered(true);
                else if (focused >= 0 && KindOf(controls_.At(focused).uiClass) == Kind::Button)
                    ::SendMessageA(focus, BM_CLICK, 0, 0);
                else if (::IsWindowEnabled(Control(kBtnStart)))
                    Start();
            }
            return 0;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom != Control(kLstRules))
                break;
            if (header->code == NM_CUSTOMDRAW) {
                // The outcome column in the colour of its tone.
                auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
                switch (draw->nmcd.dwDrawStage) {
                    case CDDS_PREPAINT:
                        return CDRF_NOTIFYITEMDRAW;
                    case CDDS_ITEMPREPAINT:
                        return CDRF_NOTIFYSUBITEMDRAW;
                    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
                        const std::size_t row = draw->nmcd.dwItemSpec;
                        draw->clrText = draw->iSubItem == 1 && row < rows_.size()
                                            ? Colour(qd::ToneColour(rows_[row].tone))
                                            : ::GetSysColor(COLOR_WINDOWTEXT);
                        return CDRF_NEWFONT;
                    }
                    default:
                        return CDRF_DODEFAULT;
                }
            }
            if (header->code == LVN_GETINFOTIPA) {
                // Why a rule did not pass, under the pointer.
                auto* tip = reinterpret_cast<NMLVGETINFOTIPA*>(lParam);
                const auto row = static_cast<std::size_t>(tip->iItem);
                if (row < rows_.size() && tip->cchTextMax > 0) {
                    const std::string& text = rows_[row].spoken;
                    lstrcpynA(tip->pszText, text.c_str(), tip->cchTextMax);
                }
                return 0;
            }
            break;
        }
        case WM_CTLCOLORSTATIC: {
            // On the dialog's face; the verdict in its colour, a problem of the fields in red.
            const auto hdc = reinterpret_cast<HDC>(wParam);
            const auto control = reinterpret_cast<HWND>(lParam);
            ::SetBkColor(hdc, ::GetSysColor(COLOR_BTNFACE));
            ::SetTextColor(
                hdc, ::GetSysColor(::IsWindowEnabled(control) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
            if (control == Control(kLblVerdict))
                ::SetTextColor(hdc,
                               passed_ ? Colour(qd::ToneColour(qd::Tone::Pass)) : Colour(kProblem));
            else if (control == Control(kLblPrompt) && problem_)
                ::SetTextColor(hdc, Colour(kProblem));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            Cancel();
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(window_, message, wParam, lParam);
}
