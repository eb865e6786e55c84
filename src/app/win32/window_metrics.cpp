/*
 * Converts between designed sizes, points and pixels for a given DPI. The per-monitor calls of
 * user32 are looked up at run time rather than linked, so the program still starts on systems
 * without them, and older calls stand in.
 */
#include "app/win32/window_metrics.h"

#include "app/win32/frm_main_form.h"

namespace torven::win32 {
namespace {

// A function of user32 that older systems (and older Wine) lack, looked up as the program runs;
// null where there is none.
template <typename Function>
Function User32Function(const char* name) {
    const FARPROC address = ::GetProcAddress(::GetModuleHandleA("user32.dll"), name);
    // Through void (*)(), the function type that converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

int Scaled(int designed, UINT dpi) {
    // MulDiv rounds to the nearest pixel and multiplies in 64 bits: 15 at 120 DPI is 18.75, giving
    // 19.
    return ::MulDiv(designed, static_cast<int>(dpi), kDesignDpi);
}

UINT DpiOf(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Static, so the lookup happens once, on the first call.
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (window != nullptr && getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0)
            return dpi;
    }
    // With a null window this is the whole screen's device context.
    HDC dc = ::GetDC(window);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

SIZE WindowSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, UINT dpi,
                bool menu) {
    using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi =
        User32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, clientWidth, clientHeight};
    if (adjustForDpi == nullptr || !adjustForDpi(&frame, style, menu, exStyle, dpi))
        ::AdjustWindowRectEx(&frame, style, menu, exStyle);
    // The adjusted left and top are usually negative, so the size is the difference, not right and
    // bottom.
    return {frame.right - frame.left, frame.bottom - frame.top};
}

HFONT CreateFormFont(UINT dpi) {
    // A negative height asks for character height without internal leading; 9 points at 96 DPI
    // give -12. The caller must delete the font.
    return ::CreateFontA(-::MulDiv(form::kForm.fontPointSize, static_cast<int>(dpi), 72), 0, 0, 0,
                         FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         form::kForm.fontFamily);
}

}  // namespace torven::win32
