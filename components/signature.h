// Whether a downloaded program may be run elevated: its Authenticode
// signature as Windows verified it, and the key of its signer against the
// keys the deployment pins. A download server that is taken over can send a
// program and its matching md5, but not a signature by a key that never sat
// on that server. Portable: the verification itself is in signature_windows.
#pragma once

#include <cstdint>
#include <optional>

#include "common/key_pins.h"

namespace wayfarer {

// The deployment's pins for the bank's own programs (the update) and for the
// makers of what the document installs. An empty list: that group's
// signatures are not checked. A list the build got wrong pins nothing that
// can match, so it refuses rather than lets through (DeploymentKeyPins,
// which also lets a test build switch a group off).
const KeyPins& BankSigners();
const KeyPins& MakerSigners();

// WinVerifyTrust's answers that have a reason of their own.
namespace trust_result {
constexpr uint32_t kTrusted = 0;
constexpr uint32_t kNoSignature = 0x800B0100;         // TRUST_E_NOSIGNATURE
constexpr uint32_t kSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN: cannot carry one
constexpr uint32_t kBadDigest = 0x80096010;           // TRUST_E_BAD_DIGEST
}  // namespace trust_result

// What the system said of a file's signature.
struct SignatureFacts {
    uint32_t trust = trust_result::kNoSignature;  // WinVerifyTrust's result
    std::optional<KeyPin> signerKey;             // the verified leaf signer's key
};

enum class SignatureVerdict {
    NotChecked,       // the deployment pins no signer for this group: nothing of it is taken
    Trusted,          // verified, by a pinned signer
    Unsigned,         // no signature, or a file that cannot carry one
    Altered,          // changed after it was signed
    Invalid,          // any other failure: expired, distrusted, unreadable
    SignerNotPinned,  // a valid signature by a signer the deployment does not name
};

SignatureVerdict JudgeSignature(const KeyPins& pins, const SignatureFacts& facts);

// Only a pinned signer's file runs: a build that pins no signer for a group
// runs nothing of that group.
inline bool SignatureAccepted(SignatureVerdict verdict) { return verdict == SignatureVerdict::Trusted; }

// A short reason in English for logs and the console's JSON ("unsigned", ...).
const char* SignatureReason(SignatureVerdict verdict);

}  // namespace wayfarer
