// Where a key message in the window goes: to the page (its own keyboard
// use), nowhere (what a browser inside an elevated program must not do),
// or to the window itself. Portable: the window's message filter and the
// view's UI handler ask the same table.
#pragma once

#include <cstdint>
#include <optional>

namespace wayfarer {

enum class KeyRoute {
    Page,       // Tab and Shift+Tab between the page's controls, Enter and Space on one, the arrows
    Swallowed,  // refresh, find, print, new window, address, back and forward, full screen, the context menu, …
    Window,     // Escape closes the window; Alt+F4, Alt and Alt+Space are the system's
};

enum class KeyMessage { Down, Up, SysDown, SysUp, Char, SysChar };

struct Keystroke {
    KeyMessage message = KeyMessage::Down;
    uint32_t key = 0;  // the virtual key; for Char and SysChar the character
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// The key messages (WM_KEYDOWN … WM_SYSCHAR) as a Keystroke, with the state
// of Ctrl and Shift when the message was made; Alt is the message's own
// context bit. Nothing for any other message.
std::optional<Keystroke> KeystrokeOfMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool ctrl,
                                            bool shift);

KeyRoute RouteKey(const Keystroke& stroke);

// Escape pressed: the window closes.
inline bool ClosesWindow(const Keystroke& stroke) {
    return stroke.message == KeyMessage::Down && RouteKey(stroke) == KeyRoute::Window && stroke.key == 0x1B;
}

}  // namespace wayfarer
