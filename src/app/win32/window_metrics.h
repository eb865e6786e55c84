// What the Win32 windows share about their size on the screen: the form's geometry and font are
// designed at 96 pixels per inch (100 %), and each window shows them scaled to the DPI of the
// monitor it is on.
#pragma once

#include <windows.h>

namespace torven::win32 {

inline constexpr int kDesignDpi = 96;

// A position or size designed at 96 DPI, at `dpi`.
int Scaled(int designed, UINT dpi);

// The DPI of the monitor the window is on (Windows 10 1607 and later); else, and without a
// window, the system's DPI, which is the screen's for a program that knows no other.
UINT DpiOf(HWND window);

// A window's outer size around a client area of that size, with the frame of `style` (and a menu
// bar of one line with `menu`) at `dpi` where the system can tell (Windows 10 1607 and later),
// else at the system's DPI.
SIZE WindowSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi,
                bool menu = false);

// The form's font (the main window's, its buttons' in every window) at `dpi`.
HFONT CreateFormFont(UINT dpi);

}  // namespace torven::win32
