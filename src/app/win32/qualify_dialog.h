// The qualification dialog of the Windows build: a window of its own, owned by the main window,
// which it disables while it shows (as a modal dialog does), with the controls of the form table
// generated from the Qt dialog's definition (src/app/gui/qualify_dialog.ui). Its controls are
// driven by the dialog's frame (app/qualify_dialog_frame.h), as the Qt dialog's are; the run goes
// on a thread of its own with a reader session of its own (app/qualify_run.h), whose events come
// to the window's thread as posted messages.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/qualify_dialog_frame.h"
#include "app/win32/form_controls.h"
#include "app/win32/window_procedure.h"

class QualifyDialog final : private torven::qualify_dialog::QualifyDialogFace {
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
    ~QualifyDialog() override;
    QualifyDialog(const QualifyDialog&) = delete;
    QualifyDialog& operator=(const QualifyDialog&) = delete;

    HWND Handle() const { return window_; }
    // Disables the owner and shows the dialog.
    void Show();
    // Offers to finish the restore that `journalFile`, left behind, calls for, instead of a run.
    void OfferRecovery(const std::string& journalFile, const torven::qualify::JournalEntry& entry);
    bool Running() const { return frame_->Running(); }
    // The dialog keys (Tab, Enter, Esc, Alt with an underlined letter) for a message taken off
    // the queue; true when it was one of them.
    bool DialogMessage(MSG& message);

  private:
    template <typename Window>
    friend LRESULT CALLBACK ObjectWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnNotify(const NMHDR& header, LPARAM lParam);
    HWND Control(int index) const;
    HWND PartControl(torven::qualify_dialog::Part part) const;
    void Scale();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void OnCommand(int index, int notification);
    void FillBlocks();

    // QualifyDialogFace
    torven::qualify_dialog::Fields FieldsShown() override;
    void ShowFields(const torven::qualify_dialog::Fields& fields) override;
    void SetText(torven::qualify_dialog::Part part, const std::string& text) override;
    void SetShown(torven::qualify_dialog::Part part, bool shown) override;
    void SetEnabled(torven::qualify_dialog::Part part, bool enabled) override;
    void Focus(torven::qualify_dialog::Part part) override;
    void SetDefault(torven::qualify_dialog::Part part) override;
    void SetTone(torven::qualify_dialog::Part part,
                 std::optional<torven::qualify_dialog::Tone> tone) override;
    void SetTitle(const std::string& title) override;
    void ResetRows(const std::vector<torven::qualify_dialog::RuleRow>& rows) override;
    void ShowRow(std::size_t index, const torven::qualify_dialog::RuleRow& row,
                 bool scrollTo) override;
    void SetProgress(int done, int total) override;
    void Post(std::function<void()> event) override;
    void CloseDialog() override;

    HINSTANCE instance_;
    HWND owner_;
    HWND window_ = nullptr;
    torven::win32::FormControls controls_;
    Services services_;
    torven::qualify_dialog::Fields defaults_;
    std::vector<torven::qualify_dialog::RuleRow> rows_;
    std::optional<torven::qualify_dialog::Tone> verdictTone_, promptTone_;
    UINT dpi_ = 96;
    HFONT font_ = nullptr;       // the form's
    HFONT largeFont_ = nullptr;  // the verdict's
    std::mutex eventsMutex_;
    std::deque<std::function<void()>> events_;
    // Made once the controls are; goes first (its run ends, the card restored, while the
    // controls its events show are still there).
    std::unique_ptr<torven::qualify_dialog::QualifyDialogFrame> frame_;
};
