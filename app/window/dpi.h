// The dots per inch the window is shown at, and lengths scaled to them: the
// program is DPI-aware (its manifest says so), so Windows leaves the sizing
// to it instead of stretching a 96-DPI bitmap. Windows only.
#pragma once

#include <windows.h>

namespace wayfarer {

// The window's DPI: GetDpiForWindow (Windows 10 1607 and later), else
// GetDpiForMonitor (8.1), else the screen's LOGPIXELSX (7), each looked up
// at run time; 96 when none answers.
UINT WindowDpi(HWND window) noexcept;

// A length of `pixels` at 96 DPI, at `dpi` (rounded to the nearest pixel).
int ScaleForDpi(int pixels, UINT dpi) noexcept;

// Gives the window the outer size width x height (at 96 DPI) scaled to its
// DPI, without moving it or changing its z-order.
void SizeWindowForDpi(HWND window, int width, int height) noexcept;

}  // namespace wayfarer
