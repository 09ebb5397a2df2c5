/*
 * Builds each group's signer pins once, judges what the system reported about a file's signature
 * against a group's pins, and turns each verdict into a short log reason. JudgeSignature's verdict
 * feeds SignatureAccepted, which lets only Trusted run.
 */
#include "components/signature.h"

#ifndef WAYFARER_BANK_SIGNERS
#define WAYFARER_BANK_SIGNERS ""
#endif
#ifndef WAYFARER_MAKER_SIGNERS
#define WAYFARER_MAKER_SIGNERS ""
#endif

namespace wayfarer {

const KeyPins& BankSigners() {
    // A function-local static is built on the first call, and C++ makes that thread-safe; later
    // calls return the same object.
    static const KeyPins pins = DeploymentKeyPins("bank", WAYFARER_BANK_SIGNERS);
    return pins;
}

const KeyPins& MakerSigners() {
    static const KeyPins pins = DeploymentKeyPins("maker", WAYFARER_MAKER_SIGNERS);
    return pins;
}

SignatureVerdict JudgeSignature(const KeyPins& pins, const SignatureFacts& facts) {
    // Checked before the trust result, so an empty group yields NotChecked, which
    // SignatureAccepted still refuses.
    if (pins.empty()) {
        return SignatureVerdict::NotChecked;
    }
    // Only kTrusted goes on to the key check. For example, 0x80096010 returns Altered here.
    switch (facts.trust) {
        case trust_result::kTrusted:
            break;
        case trust_result::kNoSignature:
        case trust_result::kSubjectFormUnknown:
            return SignatureVerdict::Unsigned;
        case trust_result::kBadDigest:
            return SignatureVerdict::Altered;
        default:
            return SignatureVerdict::Invalid;
    }
    // A trusted result that carries no signer key is still Invalid.
    if (!facts.signerKey) {
        return SignatureVerdict::Invalid;
    }
    return KeyPinned(pins, *facts.signerKey) ? SignatureVerdict::Trusted : SignatureVerdict::SignerNotPinned;
}

const char* SignatureReason(SignatureVerdict verdict) {
    switch (verdict) {
        case SignatureVerdict::NotChecked: return "not-checked";
        case SignatureVerdict::Trusted: return "trusted";
        case SignatureVerdict::Unsigned: return "unsigned";
        case SignatureVerdict::Altered: return "changed-after-signing";
        case SignatureVerdict::Invalid: return "signature-invalid";
        case SignatureVerdict::SignerNotPinned: return "signer-not-pinned";
    }
    // Reached only by a value outside the enumerators.
    return "signature-invalid";
}

}  // namespace wayfarer
