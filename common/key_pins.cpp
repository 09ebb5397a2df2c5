/*
 * Parses comma-separated hex pin lists, looks pins up, and picks the pins for a deployment group.
 * DeploymentKeyPins is the entry point: a test build may drop a group's pins through the
 * environment; otherwise the compiled text goes through ParseKeyPins, which accepts an entry only
 * when ParsePin reads exactly 64 hex digits.
 */
#include "common/key_pins.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "common/number.h"

namespace wayfarer {

namespace {

bool ParsePin(std::string_view text, KeyPin& pin) {
    // Exactly two digits per byte: a 63- or 65-digit entry, surrounding spaces, or an empty entry
    // from ",," or a trailing comma all fail.
    if (text.size() != pin.size() * 2) {
        return false;
    }
    for (size_t i = 0; i < pin.size(); ++i) {
        const int high = number::HexDigit(text[2 * i]);
        const int low = number::HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For example "a7" gives 10*16+7 = 167; either case is accepted.
        pin[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

bool UnpinnedForTests(std::string_view group) {
#ifdef WAYFARER_TEST_UNPINNED_VARIABLE
    const char* list = std::getenv(WAYFARER_TEST_UNPINNED_VARIABLE);
    return list != nullptr && ListNamesGroup(list, group);
#else
    (void)group;
    return false;
#endif
}

}  // namespace

bool ParseKeyPins(std::string_view text, KeyPins& pins) {
    pins.clear();
    // Empty text is success with no pins, which DeploymentKeyPins passes on as a group that is not
    // checked.
    if (text.empty()) {
        return true;
    }
    for (;;) {
        const size_t comma = text.find(',');
        KeyPin pin{};
        if (!ParsePin(text.substr(0, comma), pin)) {
            pins.clear();
            return false;
        }
        pins.push_back(pin);
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

bool KeyPinned(const KeyPins& pins, const KeyPin& pin) {
    return std::find(pins.begin(), pins.end(), pin) != pins.end();
}

KeyPins DeploymentKeyPins(std::string_view group, std::string_view text) {
    KeyPins pins;
    if (UnpinnedForTests(group)) {
        return pins;
    }
    if (!ParseKeyPins(text, pins)) {
        // A key nobody holds: the group stays checked, and nothing passes.
        pins.assign(1, KeyPin{});
    }
    return pins;
}

bool ListNamesGroup(std::string_view list, std::string_view group) {
    if (group.empty()) {
        return false;
    }
    for (;;) {
        const size_t comma = list.find(',');
        // Entries match exactly and case-sensitively; the empty group is rejected above, so an
        // empty entry never matches.
        if (list.substr(0, comma) == group) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

}  // namespace wayfarer
