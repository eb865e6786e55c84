// The main window of the Windows build, a native Win32 window: the controls of the form table
// (generated from the Qt window's form definition), thin click handlers that run the reader
// operations, the refilling of the block list and the application-wide error display.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/beep.h"
#include "app/reader_session.h"
#include "app/settings_store.h"
#include "app/window_frame.h"

// The application-wide error display: a modal message box titled with the application title,
// with the stop icon and an OK button, whose text is the message under the "." rule.
void ShowErrorDisplay(const std::string& message, HWND owner);

class TfrmMain final : private torven::WindowFace {
  public:
    // Registers the window class, creates the window with its controls at the designed place,
    // scaled to the DPI of the monitor it is on, and runs FormCreate. Throws std::runtime_error
    // when the window cannot be created.
    explicit TfrmMain(HINSTANCE instance);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    HWND Handle() const { return window_; }

    // Shows the window and dispatches messages until it has closed.
    void Run(int showCommand);

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // A position or size of the form, designed at 96 DPI, at the window's DPI.
    int Scale(int designed) const;
    // The place of the control at `index` of the form table in the client area, at the window's
    // DPI.
    RECT ControlRect(int index) const;
    // Gives every control the font, and its place and size, at the window's DPI.
    void ScaleControls();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    // Destroys the window and the font.
    void Release();
    HWND Control(int index) const;
    // The index in the form table of one of the window's controls; -1 for any other window.
    int IndexOfControl(HWND control) const;
    // Hands a message taken off the queue to the dialog keys or to its window.
    void Dispatch(MSG& message);

    void FormCreate();
    // The tooltip of the port list's items, on the list as it drops down.
    void CreatePortTips();
    static LRESULT CALLBACK PortListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR self);
    // Shows the tooltip of item `item` of the dropped-down port list beside it; -1 hides it.
    void ShowPortTip(int item);
    void FormClose();
    void OnCommand(int index, int notification);
    bool OnSetCursor(HWND target, int hitTest);
    void RunOperation(torven::Operation operation);

    void btnLinkClick();
    void btnIncClick();
    void btnWriteClick();
    void btnExitClick();
    void btnKeyClick();
    void btnDecClick();
    void btnReadClick();
    void cmbSectorCloseUp();

    // WindowFace
    void SetWindowEnabled(bool enabled) override;
    void ClearStatus() override;
    void AddStatus(const std::string& line) override;
    void ProcessMessages() override;
    void Beep(unsigned frequencyHz, unsigned durationMs) override;
    void SetHourglassCursor(bool hourglass) override;
    void SetOperationButtonsEnabled(bool enabled) override;
    int PortListIndex() override;
    std::string FieldText(torven::Field field) override;
    std::string ReadValueText() override;
    void SetReadValueText(const std::string& text) override;
    void SetLineReason(int index, const std::string& reason) override;

    std::unique_ptr<torven::SettingsStore> store_;
    std::unique_ptr<torven::Beeper> beeper_;
    torven::ReaderSession session_;
    torven::WindowFrame frame_;
    HINSTANCE instance_;
    HFONT font_ = nullptr;  // the form's font at the window's DPI
    UINT dpi_ = 96;         // the DPI of the monitor the window is on
    HWND window_ = nullptr;
    // The control that had the focus when the window was disabled or deactivated.
    HWND focus_ = nullptr;
    bool hourglass_ = false;
    HWND portList_ = nullptr;  // the port list's drop-down list
    HWND portTip_ = nullptr;
    std::vector<std::string> portTips_;     // one per item of the port list
    int tipItem_ = -1;                      // the item whose tooltip shows
    std::vector<std::string> lineReasons_;  // why, for each line of the status list (or empty)
};
