// Keys the deployment pins: whose signatures the program accepts, as the
// SHA-256 of the signer's public key. Shared by the code-signing checks of
// what runs elevated and the signature of the bank's document. Portable.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wayfarer {

// The SHA-256 of a signing certificate's SubjectPublicKeyInfo (DER): the
// signer's key, whichever certificate it comes in.
using KeyPin = std::array<uint8_t, 32>;
using KeyPins = std::vector<KeyPin>;

// Pins as the deployment writes them: 64 hex digits each, separated by
// commas. False, and no pins, when any entry is not one.
bool ParseKeyPins(std::string_view text, KeyPins& pins);

// Whether `pin` is one of `pins`.
bool KeyPinned(const KeyPins& pins, const KeyPin& pin);

// The pins the build compiled in for `group` ("bank", "maker", "document"),
// from their text. An empty text: that group is not checked. A text the
// build got wrong pins a key nobody holds, so the group stays checked and
// nothing passes. In a test build, a group that the environment variable
// WAYFARER_TEST_UNPINNED names gets no pins, as in a release built without
// them; a release never reads that variable.
KeyPins DeploymentKeyPins(std::string_view group, std::string_view text);

// Whether the comma-separated `list` names `group` as one of its entries.
bool ListNamesGroup(std::string_view list, std::string_view group);

}  // namespace wayfarer
