/*
 * Checks the key-routing functions without any window. KeystrokeOfMessage turns a message number,
 * key code, lParam and Ctrl/Shift state into an optional Keystroke. RouteKey sorts that stroke
 * into Page, Swallowed or Window, and ClosesWindow picks out the stroke that closes. Alt is read
 * from lParam, while Ctrl and Shift are passed as flags, the way a caller that reads the key state
 * would pass them. Each stroke is built and checked before it is routed.
 */
#include "app/window/key_routing.h"

#include <gtest/gtest.h>

#include <string>

namespace wayfarer {
namespace {

// These are the message numbers of WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYUP and
// WM_SYSCHAR.
constexpr uint32_t kKeyDown = 0x100, kKeyUp = 0x101, kChar = 0x102, kSysKeyDown = 0x104, kSysKeyUp = 0x105,
                   kSysChar = 0x106;
// Bit 29 of lParam is the context code, which Windows sets when Alt is held.
constexpr intptr_t kAlt = intptr_t{1} << 29;

// Key × modifiers → where it goes, as the window's message filter and the
// view's UI handler both decide it.
TEST(RouteKey, ThePageGetsItsOwnKeysAndNothingABrowserWouldDoWithThem) {
    // The modifiers are bits and combine, so Ctrl | Alt is 5.
    enum Mod { None = 0, Ctrl = 1, Shift = 2, Alt = 4 };
    const struct {
        const char* name;
        uint32_t message;
        uint32_t key;
        int mods;
        KeyRoute route;
    } cases[] = {
        // The page's keyboard use.
        {"Tab", kKeyDown, 0x09, None, KeyRoute::Page},
        {"Shift+Tab", kKeyDown, 0x09, Shift, KeyRoute::Page},
        {"Tab released", kKeyUp, 0x09, None, KeyRoute::Page},
        {"Enter", kKeyDown, 0x0D, None, KeyRoute::Page},
        {"Space", kKeyDown, 0x20, None, KeyRoute::Page},
        {"Space released (a button acts on it)", kKeyUp, 0x20, None, KeyRoute::Page},
        {"Left", kKeyDown, 0x25, None, KeyRoute::Page},
        {"Up", kKeyDown, 0x26, None, KeyRoute::Page},
        {"Right", kKeyDown, 0x27, None, KeyRoute::Page},
        {"Down", kKeyDown, 0x28, None, KeyRoute::Page},
        {"the character of Enter", kChar, '\r', None, KeyRoute::Page},
        {"the character of Space", kChar, ' ', None, KeyRoute::Page},
        {"the character of Tab", kChar, '\t', None, KeyRoute::Page},
        // What a browser would do, inside an elevated program.
        {"F5 refresh", kKeyDown, 0x74, None, KeyRoute::Swallowed},
        {"Ctrl+F5", kKeyDown, 0x74, Ctrl, KeyRoute::Swallowed},
        {"Ctrl+F find", kKeyDown, 'F', Ctrl, KeyRoute::Swallowed},
        {"Ctrl+P print", kKeyDown, 'P', Ctrl, KeyRoute::Swallowed},
        {"Ctrl+N new window", kKeyDown, 'N', Ctrl, KeyRoute::Swallowed},
        {"Ctrl+O open", kKeyDown, 'O', Ctrl, KeyRoute::Swallowed},
        {"Ctrl+L address", kKeyDown, 'L', Ctrl, KeyRoute::Swallowed},
        {"Ctrl+Enter", kKeyDown, 0x0D, Ctrl, KeyRoute::Swallowed},
        {"Ctrl+Tab", kKeyDown, 0x09, Ctrl, KeyRoute::Swallowed},
        {"Backspace as back", kKeyDown, 0x08, None, KeyRoute::Swallowed},
        {"Alt+Left back", kSysKeyDown, 0x25, Alt, KeyRoute::Swallowed},
        {"Alt+Right forward", kSysKeyDown, 0x27, Alt, KeyRoute::Swallowed},
        {"Alt+Home home page", kSysKeyDown, 0x24, Alt, KeyRoute::Swallowed},
        {"F11 full screen", kKeyDown, 0x7A, None, KeyRoute::Swallowed},
        {"the context-menu key", kKeyDown, 0x5D, None, KeyRoute::Swallowed},
        {"Shift+F10 context menu", kKeyDown, 0x79, Shift, KeyRoute::Swallowed},
        {"F10 menu", kSysKeyDown, 0x79, None, KeyRoute::Swallowed},
        {"browser Back key", kKeyDown, 0xA6, None, KeyRoute::Swallowed},
        {"F4 address list", kKeyDown, 0x73, None, KeyRoute::Swallowed},
        {"a letter, an access key at most", kKeyDown, 'A', None, KeyRoute::Swallowed},
        {"Alt+letter", kSysKeyDown, 'D', Alt, KeyRoute::Swallowed},
        {"a typed character", kChar, 'a', None, KeyRoute::Swallowed},
        {"Ctrl+F's character", kChar, 0x06, Ctrl, KeyRoute::Swallowed},
        {"Alt+letter's character", kSysChar, 'd', Alt, KeyRoute::Swallowed},
        // The window's own.
        {"Escape", kKeyDown, 0x1B, None, KeyRoute::Window},
        {"Alt+F4", kSysKeyDown, 0x73, Alt, KeyRoute::Window},
        {"Alt alone", kSysKeyDown, 0x12, Alt, KeyRoute::Window},
        {"Alt released", kSysKeyUp, 0x12, Alt, KeyRoute::Window},
        {"Alt+Space, the system menu", kSysKeyDown, 0x20, Alt, KeyRoute::Window},
        {"Alt+Space's character", kSysChar, ' ', Alt, KeyRoute::Window},
        {"Ctrl+Alt+F4", kSysKeyDown, 0x73, Ctrl | Alt, KeyRoute::Swallowed},
    };
    // Alt travels through lParam and never through a flag, just as in real messages. Ctrl+Alt+F4
    // is Swallowed while Alt+F4 goes to the Window, so adding Ctrl takes the key out of the
    // window's own set.
    for (const auto& c : cases) {
        const std::optional<Keystroke> stroke = KeystrokeOfMessage(
            c.message, c.key, (c.mods & Alt) != 0 ? kAlt : 0, (c.mods & Ctrl) != 0, (c.mods & Shift) != 0);
        ASSERT_TRUE(stroke.has_value()) << c.name;
        EXPECT_EQ(RouteKey(*stroke), c.route) << c.name;
    }
}

// Only Escape pressed, as WM_KEYDOWN with no Ctrl, closes. Its release and its character do not,
// and neither do Alt+F4 or Ctrl+Escape.
TEST(RouteKey, OnlyEscapePressedClosesTheWindow) {
    const auto closes = [](uint32_t message, uint32_t key, intptr_t lParam) {
        // The optional is dereferenced unchecked. Every message used here is a key message, and
        // the next test shows that key messages give a value.
        return ClosesWindow(*KeystrokeOfMessage(message, key, lParam, false, false));
    };
    EXPECT_TRUE(closes(kKeyDown, 0x1B, 0));
    EXPECT_FALSE(closes(kKeyUp, 0x1B, 0));
    EXPECT_FALSE(closes(kChar, 0x1B, 0));
    EXPECT_FALSE(closes(kSysKeyDown, 0x73, kAlt)) << "Alt+F4 closes through the system, not here";
    EXPECT_FALSE(ClosesWindow(*KeystrokeOfMessage(kKeyDown, 0x1B, 0, true, false))) << "Ctrl+Escape";
}

TEST(KeystrokeOfMessage, OnlyKeyMessagesAndAltFromTheMessage) {
    // Messages outside the key set give no stroke. This includes WM_DEADCHAR, even though its
    // number lies between the key messages used above.
    for (const uint32_t other : {0x0000u, 0x0103u /* WM_DEADCHAR */, 0x0200u /* WM_MOUSEMOVE */, 0x0113u}) {
        EXPECT_FALSE(KeystrokeOfMessage(other, 0x09, 0, false, false).has_value()) << other;
    }
    // F10 comes as WM_SYSKEYDOWN without the context bit, so alt is false although the message is
    // a system one.
    const Keystroke f10 = *KeystrokeOfMessage(kSysKeyDown, 0x79, 0, false, false);
    EXPECT_EQ(f10.message, KeyMessage::SysDown);
    EXPECT_FALSE(f10.alt) << "F10 comes as a system key without Alt";
    // Alt is read from bit 29 alone, with other lParam bits set beside it.
    EXPECT_TRUE(KeystrokeOfMessage(kSysKeyDown, 0x73, kAlt | 0x3E0001, false, false)->alt);
}

}  // namespace
}  // namespace wayfarer
