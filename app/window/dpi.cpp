/*
 * Finds the DPI a window is shown at and scales lengths given at 96 DPI to it. WindowDpi tries
 * three sources in turn (GetDpiForWindow, GetDpiForMonitor and the screen's LOGPIXELSX), each
 * looked up at run time, and falls back to 96. SizeWindowForDpi reads the DPI first and then
 * resizes the window with both lengths scaled.
 */
#include "app/window/dpi.h"

#include "common/handles.h"
#include "common/module_export.h"

namespace wayfarer {

namespace {

constexpr UINT kBaseDpi = 96;
// shellscalingapi.h, which older SDKs lack.
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

}  // namespace

UINT WindowDpi(HWND window) noexcept {
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (const auto forWindow = ModuleExport<GetDpiForWindowFn>(user32, "GetDpiForWindow")) {
        // Zero means the call gave no answer for this window, so the next source is tried.
        if (const UINT dpi = forWindow(window); dpi != 0) {
            return dpi;
        }
    }
    // From system32 only: the program runs elevated from a folder anyone may
    // write to. Windows 7 has no shcore.dll (and may refuse the flag).
    const unique_hmodule shcore(
        ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (const auto forMonitor = ModuleExport<GetDpiForMonitorFn>(shcore.get(), "GetDpiForMonitor")) {
        UINT x = 0;
        UINT y = 0;
        const HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
        // Only the horizontal value is used; the effective DPI is the same in x and y.
        if (monitor != nullptr && SUCCEEDED(forMonitor(monitor, kEffectiveDpi, &x, &y)) && x != 0) {
            return x;
        }
    }
    const unique_screen_dc screen(::GetDC(nullptr));
    if (screen) {
        const int dpi = ::GetDeviceCaps(screen.get(), LOGPIXELSX);
        if (dpi > 0) {
            return static_cast<UINT>(dpi);
        }
    }
    // At 96 ScaleForDpi returns lengths unchanged.
    return kBaseDpi;
}

int ScaleForDpi(int pixels, UINT dpi) noexcept {
    // MulDiv multiplies by dpi, divides by 96 and rounds to the nearest integer. For example, 100
    // at 144 DPI gives 150, 100 at 120 gives 125, and 10 at 115 gives 11.98, returned as 12.
    return ::MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kBaseDpi));
}

void SizeWindowForDpi(HWND window, int width, int height) noexcept {
    const UINT dpi = WindowDpi(window);
    ::SetWindowPos(window, nullptr, 0, 0, ScaleForDpi(width, dpi), ScaleForDpi(height, dpi),
                   SWP_NOMOVE | SWP_NOZORDER);
}

}  // namespace wayfarer
