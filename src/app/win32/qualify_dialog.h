// The qualification dialog of the Windows build: a window of its own, owned by the main window,
// which it disables while it shows (as a modal dialog does), with the controls of the form table
// generated from the Qt dialog's definition (src/app/gui/qualify_dialog.ui). What it shows and
// checks is the model's (app/qualify_dialog_model.h); the run goes on a thread of its own with a
// reader session of its own (app/qualify_run.h), whose events come to the window's thread as
// posted messages. As the Qt dialog: the fields, Start, the rules filling in live, Stop and Esc
// with the card restored, the card's moves of the no-card step, the verdict, the card line and the
// reports; and the restore that a journal left behind.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/qualify_dialog_model.h"
#include "app/qualify_run.h"
#include "app/win32/form_controls.h"
#include "app/win32/window_procedure.h"

class QualifyDialog {
  public:
    static constexpr char kWindowClass[] = "TQualifyDialog";
    // Sent to the owner once the dialog has closed: the owner may let it go.
    static constexpr UINT kClosedMessage = WM_APP + 1;

    struct Services {
        // Lets go of the port the window's own session may hold, before the run opens it.
        std::function<void()> releasePort;
        // Opens a file or folder in the user's programs; default: the shell's.
        std::function<void(const std::string& path)> open;
    };

    // Creates the dialog, hidden, for COM port `fields.port` named `portName`, at its designed
    // size scaled to the DPI of its monitor. Throws std::runtime_error when it cannot be created.
    QualifyDialog(HINSTANCE instance, HWND owner, const torven::qualify_dialog::Fields& fields,
                  const std::string& portName, std::string journalFolder, Services services);
    ~QualifyDialog();
    QualifyDialog(const QualifyDialog&) = delete;
    QualifyDialog& operator=(const QualifyDialog&) = delete;

    HWND Handle() const { return window_; }
    // Disables the owner and shows the dialog.
    void Show();
    // Offers to finish the restore that `journalFile`, left behind, calls for, instead of a run.
    void OfferRecovery(const std::string& journalFile, const torven::qualify::JournalEntry& entry);
    bool Running() const { return run_.Running(); }
    // The dialog keys (Tab, Enter, Esc, Alt with an underlined letter) for a message taken off
    // the queue; true when it was one of them.
    bool DialogMessage(MSG& message);

  private:
    template <typename Window>
    friend LRESULT CALLBACK ObjectWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    HWND Control(int index) const;
    void Scale();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void OnCommand(int index, int notification);
    // Runs `event` on the window's thread (from the run's thread).
    void Post(std::function<void()> event);

    void Start();
    void Stop();
    void Cancel();  // Esc and the close box
    void SetRunning(bool running);
    void ShowProblem(const std::string& message, int field);
    void ShowCardMove(torven::qualify::CardMove move);
    void CardAnswered(bool moved);
    void RuleStarted(const torven::qualify::Rule& rule, int left);
    void RuleEnded(const torven::qualify::Rule& rule, const torven::qualify::Verdict& verdict);
    void RestoreStarted();
    void RunEnded();
    void FillBlocks();
    torven::qualify_dialog::Fields FieldsShown() const;
    void ResetRows();
    void ShowRow(const torven::qualify::Rule& rule, const torven::qualify_dialog::RuleRow& row);
    void SetText(int index, const std::string& text);
    void Show(int index, bool shown);
    void Enable(int index, bool enabled);
    void Close();

    HINSTANCE instance_;
    HWND owner_;
    HWND window_ = nullptr;
    torven::win32::FormControls controls_;
    Services services_;
    std::string journalFolder_;
    torven::qualify_dialog::Fields defaults_;
    std::optional<torven::qualify::JournalEntry> recovery_;
    std::string recoveryFile_;
    std::optional<torven::qualify::ReaderReport> report_;
    torven::qualify_dialog::ReportFiles files_;
    std::optional<torven::qualify::CardMove> cardMove_;
    std::vector<torven::qualify_dialog::RuleRow> rows_;
    int ended_ = 0;
    bool passed_ = false;   // the verdict's colour
    bool problem_ = false;  // the prompt shows a problem of the fields
    UINT dpi_ = 96;
    HFONT font_ = nullptr;       // the form's
    HFONT largeFont_ = nullptr;  // the verdict's
    std::mutex eventsMutex_;
    std::deque<std::function<void()>> events_;
    // Last: its thread ends (the card restored) before anything the events use goes.
    torven::qualify_dialog::QualifyRun run_;
};
