// The window's DPI, the dialog's size at it, and the client area that the
// 836x592 window of dialog template 102 leaves for the page.
//
// The page tests use 822x555 as their viewport (tests/page/harness.mjs,
// CLIENT_AREA): the smallest client area of that window on the systems the
// program runs on, at 100 %. From the documented frame metrics
// (GetSystemMetrics; for a program built for subsystem 6.0 and later, as
// wayfarer.exe and this test are, whose frames carry the padded border):
//   Windows 10, 11  caption 23, fixed frame 3 + padded border 4: 822 x 555
//   Windows 7       caption 22, fixed frame 3 + padded border 4: 822 x 556
// Built for subsystem 4.0 (mingw's default), the same window gets no padded
// border there: 830 x 563 on Windows 10. Wine draws no padded border for any
// subsystem version (caption 19, fixed frame 3: 830 x 567), so there the
// exact size is skipped and only the fit is tested.
#include "app/window/dpi.h"

#include <gtest/gtest.h>

#include <iostream>

#include "common/handles.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

constexpr int kWindowWidth = 836;
constexpr int kWindowHeight = 592;
constexpr SIZE kPageViewport{822, 555};

TEST(ScaleForDpi, ScalesA96DpiLengthAndRounds) {
    struct Case {
        int pixels;
        UINT dpi;
        int scaled;
    };
    const Case cases[] = {
        {836, 96, 836},   {592, 96, 592},   {836, 120, 1045}, {592, 120, 740},
        {836, 144, 1254}, {592, 144, 888},  {836, 192, 1672}, {592, 192, 1184},
        {836, 168, 1463}, {592, 168, 1036}, {1, 144, 2},      {0, 144, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleForDpi(c.pixels, c.dpi), c.scaled) << c.pixels << " px at " << c.dpi << " DPI";
    }
}

// Dialog template 102 as wayfarer.exe carries it (DLGTEMPLATEEX).
struct DialogTemplate {
    const void* bytes = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
};

#pragma pack(push, 1)
struct DialogTemplateExHead {
    WORD dlgVer;
    WORD signature;
    DWORD helpID;
    DWORD exStyle;
    DWORD style;
};
#pragma pack(pop)

DialogTemplate FindDialogTemplate(HMODULE exe) {
    DialogTemplate found;
    HRSRC info = ::FindResourceW(exe, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(5));  // RT_DIALOG
    HGLOBAL loaded = info != nullptr ? ::LoadResource(exe, info) : nullptr;
    if (loaded == nullptr || ::SizeofResource(exe, info) < sizeof(DialogTemplateExHead)) {
        return found;
    }
    found.bytes = ::LockResource(loaded);
    const auto* head = static_cast<const DialogTemplateExHead*>(found.bytes);
    if (head->dlgVer != 1 || head->signature != 0xFFFF) {
        found.bytes = nullptr;
        return found;
    }
    found.style = head->style;
    found.exStyle = head->exStyle;
    return found;
}

// Wine's ntdll has an export of its own.
bool OnWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

INT_PTR CALLBACK QuietDialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(WindowDpi, AnswersForAWindowAndMatchesTheScreenHere) {
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    const UINT dpi = WindowDpi(window);
    const unique_screen_dc screen(::GetDC(nullptr));
    ASSERT_TRUE(screen);
    std::cout << "WindowDpi " << dpi << ", screen LOGPIXELSX " << ::GetDeviceCaps(screen.get(), LOGPIXELSX)
              << "\n";
    EXPECT_GE(dpi, 96u);
    // This test program declares no DPI awareness, so every lookup gives the
    // screen's DPI, which is what the fallback reads.
    EXPECT_EQ(static_cast<int>(dpi), ::GetDeviceCaps(screen.get(), LOGPIXELSX));
    ::DestroyWindow(window);
}

TEST(DialogWindow, HasTheStylesOfItsTemplateAndItsClientAreaHoldsThePage) {
    const unique_hmodule exe(
        ::LoadLibraryExW(test::Widen(WAYFARER_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(exe);
    const DialogTemplate dialog = FindDialogTemplate(exe.get());
    ASSERT_NE(dialog.bytes, nullptr) << "no extended dialog template 102 in wayfarer.exe";
    // What the frame depends on: popup with caption, system menu and minimize
    // box, a modal frame, no sizing border; a taskbar button.
    const DWORD wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
    EXPECT_EQ(dialog.style & wanted, wanted);
    EXPECT_EQ(dialog.style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_CHILD), 0u);
    EXPECT_EQ(dialog.exStyle & WS_EX_APPWINDOW, static_cast<DWORD>(WS_EX_APPWINDOW));

    // The frame AdjustWindowRectEx gives here for those styles (a modal frame
    // is the extended style WS_EX_DLGMODALFRAME on the window).
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(::AdjustWindowRectEx(&frame, dialog.style, FALSE, dialog.exStyle | WS_EX_DLGMODALFRAME));
    const SIZE predicted{kWindowWidth - (frame.right - frame.left),
                         kWindowHeight - (frame.bottom - frame.top)};
    std::cout << "AdjustWindowRectEx: left " << -frame.left << ", top " << -frame.top << ", right "
              << frame.right << ", bottom " << frame.bottom << "; client of 836x592: " << predicted.cx
              << " x " << predicted.cy << " (caption " << ::GetSystemMetrics(SM_CYCAPTION)
              << ", fixed frame " << ::GetSystemMetrics(SM_CXFIXEDFRAME) << ", padded border "
              << ::GetSystemMetrics(SM_CXPADDEDBORDER) << ")\n";

    const HWND window = ::CreateDialogIndirectParamW(
        ::GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(dialog.bytes), nullptr,
        &QuietDialog, 0);
    if (window == nullptr) {
        GTEST_SKIP() << "Wine cannot create a top-level window here (no display driver, error "
                     << ::GetLastError() << "): the dialog's size is computed only";
    }
    SizeWindowForDpi(window, kWindowWidth, kWindowHeight);
    const UINT dpi = WindowDpi(window);
    RECT outer{};
    RECT client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    ::DestroyWindow(window);
    std::cout << "dialog at " << dpi << " DPI: window " << outer.right - outer.left << " x "
              << outer.bottom - outer.top << ", client " << client.right << " x " << client.bottom
              << "\n";
    EXPECT_EQ(outer.right - outer.left, ScaleForDpi(kWindowWidth, dpi));
    EXPECT_EQ(outer.bottom - outer.top, ScaleForDpi(kWindowHeight, dpi));
    EXPECT_GE(client.right, ScaleForDpi(kPageViewport.cx, dpi)) << "the page's width does not fit";
    EXPECT_GE(client.bottom, ScaleForDpi(kPageViewport.cy, dpi)) << "the page's height does not fit";
    if (dpi != 96) {
        return;
    }
    EXPECT_EQ(client.right, predicted.cx);
    EXPECT_EQ(client.bottom, predicted.cy);
    if (OnWine()) {
        GTEST_SKIP() << "Wine draws no padded border whatever the subsystem version, so the client area is "
                     << client.right << " x " << client.bottom << ", not the page's 822 x 555 of Windows";
    }
    // Windows 7's caption is one pixel shorter than 10's and 11's.
    const LONG pageHeight = ::GetSystemMetrics(SM_CYCAPTION) == 22 ? kPageViewport.cy + 1 : kPageViewport.cy;
    EXPECT_EQ(client.right, kPageViewport.cx);
    EXPECT_EQ(client.bottom, pageHeight);
}

}  // namespace
}  // namespace wayfarer
