#include "app/window/key_routing.h"

namespace wayfarer {

namespace {

// Virtual keys and messages, as Windows numbers them.
constexpr uint32_t kTab = 0x09;
constexpr uint32_t kReturn = 0x0D;
constexpr uint32_t kMenu = 0x12;  // Alt
constexpr uint32_t kEscape = 0x1B;
constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kLeft = 0x25;
constexpr uint32_t kDown = 0x28;
constexpr uint32_t kF4 = 0x73;

constexpr uint32_t kKeyDown = 0x0100;
constexpr uint32_t kKeyUp = 0x0101;
constexpr uint32_t kChar = 0x0102;
constexpr uint32_t kSysKeyDown = 0x0104;
constexpr uint32_t kSysKeyUp = 0x0105;
constexpr uint32_t kSysChar = 0x0106;
constexpr intptr_t kContextCode = intptr_t{1} << 29;  // Alt was down

bool IsArrow(uint32_t key) { return key >= kLeft && key <= kDown; }

KeyRoute RouteCharacter(const Keystroke& stroke) {
    if (stroke.message == KeyMessage::SysChar) {
        return stroke.alt && stroke.key == ' ' ? KeyRoute::Window : KeyRoute::Swallowed;
    }
    // What Tab, Enter and Space leave after translation; every other
    // character would be typing, and the page takes none.
    if (!stroke.ctrl && !stroke.alt && (stroke.key == '\t' || stroke.key == '\r' || stroke.key == ' ')) {
        return KeyRoute::Page;
    }
    return KeyRoute::Swallowed;
}

}  // namespace

std::optional<Keystroke> KeystrokeOfMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, bool ctrl,
                                            bool shift) {
    Keystroke stroke;
    switch (message) {
        case kKeyDown: stroke.message = KeyMessage::Down; break;
        case kKeyUp: stroke.message = KeyMessage::Up; break;
        case kChar: stroke.message = KeyMessage::Char; break;
        case kSysKeyDown: stroke.message = KeyMessage::SysDown; break;
        case kSysKeyUp: stroke.message = KeyMessage::SysUp; break;
        case kSysChar: stroke.message = KeyMessage::SysChar; break;
        default: return std::nullopt;
    }
    stroke.key = static_cast<uint32_t>(wParam);
    stroke.ctrl = ctrl;
    stroke.shift = shift;
    stroke.alt = (lParam & kContextCode) != 0;
    return stroke;
}

KeyRoute RouteKey(const Keystroke& stroke) {
    if (stroke.message == KeyMessage::Char || stroke.message == KeyMessage::SysChar) {
        return RouteCharacter(stroke);
    }
    const uint32_t key = stroke.key;
    if (stroke.alt) {
        // Alt+Left and Alt+Right are back and forward; every other Alt chord
        // is an engine accelerator or the page's access key, none of them
        // wanted, apart from the system's own.
        if (!stroke.ctrl && (key == kF4 || key == kMenu || key == kSpace)) {
            return KeyRoute::Window;
        }
        return KeyRoute::Swallowed;
    }
    if (stroke.ctrl) {
        return KeyRoute::Swallowed;  // find, print, new window, open, address, select all, …
    }
    if (key == kEscape) {
        return KeyRoute::Window;
    }
    if (key == kTab || key == kReturn || key == kSpace || IsArrow(key)) {
        return KeyRoute::Page;
    }
    // Backspace (back), the function keys (refresh, full screen, the
    // context menu on Shift+F10), the context-menu and browser keys, and
    // letters, which would only be the page's access keys.
    return KeyRoute::Swallowed;
}

}  // namespace wayfarer
