// The exchange trace of the Windows build: a window of its own, owned by the main window but not
// modal, with every piece of the serial line since it was first opened, a line each (time,
// direction, hex and text, keys masked as the command line's --trace masks them); the last
// kMaxLines are kept. Clear, Save as (text) and Close, which hides it: it goes on collecting, and
// the next "Show exchange trace" shows it again with its lines.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "session/record.h"
#include "app/win32/window_procedure.h"

class ExchangeTrace {
  public:
    static constexpr int kMaxLines = 5000;
    static constexpr char kWindowClass[] = "TExchangeTrace";
    static constexpr char kTitle[] = "Exchange trace - TORVEN-M1 Value Test";
    // The identifiers of its controls; Close is IDCANCEL, so that Escape closes it too.
    static constexpr int kListId = 100;
    static constexpr int kClearId = 101;
    static constexpr int kSaveId = 102;

    // Creates the window, hidden, at its designed size scaled to the DPI of its monitor. Throws
    // std::runtime_error when it cannot be created.
    ExchangeTrace(HINSTANCE instance, HWND owner);
    ~ExchangeTrace();
    ExchangeTrace(const ExchangeTrace&) = delete;
    ExchangeTrace& operator=(const ExchangeTrace&) = delete;

    HWND Handle() const { return window_; }

    // Shows the window and brings it to the front.
    void Show();
    // One line more at the end (the oldest goes once there are kMaxLines); the list follows the
    // end while it shows the last line. As cheap as one line in a list box: it runs inside the
    // exchange.
    void Append(const torven::TracedBytes& bytes);
    void Clear();
    // Asks for a file and writes the lines to it; a failure is shown in a message box.
    void SaveAs();
    // The lines, each ended by "\r\n", as a text file on Windows has them.
    std::string Text() const;
    // Saving asks in a modal dialog, which would hold the exchange up: it waits while an operation
    // runs (the window itself stays enabled).
    void SetSaveEnabled(bool enabled);

    // The dialog keys of the window (Tab, Alt with an underlined letter, Escape) for a message
    // taken off the queue; true when it was one of them.
    bool DialogMessage(MSG& message);

  private:
    template <typename Window>
    friend LRESULT CALLBACK ObjectWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The controls' places in a client area of that size, at the window's DPI.
    void Layout(int width, int height);
    // The fonts at the window's DPI, given to the controls.
    void ScaleFonts();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    bool SaveTo(const std::string& path, std::string& error) const;

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND buttons_[3] = {};        // Clear, Save as, Close
    HFONT buttonFont_ = nullptr;  // the form's font
    HFONT lineFont_ = nullptr;    // monospace, for the lines
    int charWidth_ = 0;           // of the monospace font, in pixels
    std::size_t widest_ = 0;      // the most characters in a line kept
    UINT dpi_ = 96;
};
