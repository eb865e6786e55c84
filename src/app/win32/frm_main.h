// The main window of the Windows build, a native Win32 window: the controls of the form table
// (generated from the Qt window's form definition), thin click handlers that run the reader
// operations, the refilling of the block list and the application-wide error display.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/beep.h"
#include "app/main_menu.h"
#include "app/win32/exchange_trace.h"
#include "app/win32/form_controls.h"
#include "app/win32/qualify_dialog.h"
#include "app/win32/window_procedure.h"
#include "app/window_frame.h"
#include "session/reader_session.h"
#include "session/settings_store.h"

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
    template <typename Window>
    friend LRESULT CALLBACK ObjectWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void CreateMenus();
    template <typename Window>
    friend void torven::main_menu::Run(Window& window, torven::main_menu::Command command);
    void ShowManual();
    void ShowAbout();
    // Tools > Qualify reader...: the qualification dialog for the selected COM port (or the
    // restore its journal calls for first).
    void QualifyReader();
    QualifyDialog* OpenQualifyDialog(std::int32_t port);
    // The journals runs left behind, each offered in turn for its restore.
    void OfferLeftJournals();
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
    // A list box whose items may each have a tooltip: the dropped-down port list (the device each
    // port opens) and the status list (why the operation failed, on its failure line).
    struct ItemTips {
        HWND list = nullptr;
        std::vector<std::string> texts;  // one per item; an empty one shows no tooltip
        bool besideList = false;         // beside the list, or below the item
    };
    // The one tooltip of both lists' items, and the port list's texts.
    void CreateItemTips();
    // Lets the tooltip follow the pointer over the items of `tips`' list.
    void FollowPointer(ItemTips& tips);
    static LRESULT CALLBACK ItemTipsProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR self);
    // Shows the tooltip of item `item` of the list of `tips` at once (where it has a text);
    // -1 hides it.
    void ShowItemTip(ItemTips& tips, int item);
    void HideItemTip(const ItemTips& tips);
    // The status list's keys: Ctrl+C copies.
    static LRESULT CALLBACK StatusListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR id, DWORD_PTR self);
    // The status list's context menu, at a point on the screen, or (-1, -1) for the keyboard's.
    void ShowStatusMenu(LPARAM at);
    // The lines and, for a failure, why, on the clipboard as text.
    void CopyStatus();
    // The exchange trace, made when first asked for; from then on it takes every piece of the line.
    void ShowExchangeTrace();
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
    torven::win32::FormControls controls_;
    torven::ReaderSession session_;
    torven::WindowFrame frame_;
    HINSTANCE instance_;
    HFONT font_ = nullptr;  // the form's font at the window's DPI
    UINT dpi_ = 96;         // the DPI of the monitor the window is on
    HWND window_ = nullptr;
    // The control that had the focus when the window was disabled or deactivated.
    HWND focus_ = nullptr;
    bool hourglass_ = false;
    HWND itemTip_ = nullptr;             // the tooltip of the lists' items
    ItemTips portTips_;                  // the dropped-down port list's
    ItemTips lineTips_;                  // the status list's: why, for each line (or empty)
    const ItemTips* tipList_ = nullptr;  // the list whose item's tooltip shows
    int tipItem_ = -1;                   // that item
    std::unique_ptr<ExchangeTrace> trace_;
    HACCEL accelerators_ = nullptr;  // the menu items' keys
    std::unique_ptr<QualifyDialog> qualify_;
    std::vector<std::string> leftJournals_;  // still to be offered
};
