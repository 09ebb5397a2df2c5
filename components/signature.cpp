#include "components/signature.h"

#include <algorithm>
#include <cstddef>

#include "common/number.h"

#ifndef WAYFARER_BANK_SIGNERS
#define WAYFARER_BANK_SIGNERS ""
#endif
#ifndef WAYFARER_MAKER_SIGNERS
#define WAYFARER_MAKER_SIGNERS ""
#endif

namespace wayfarer {

namespace {

bool ParsePin(std::string_view text, KeyPin& pin) {
    if (text.size() != pin.size() * 2) {
        return false;
    }
    for (size_t i = 0; i < pin.size(); ++i) {
        const int high = number::HexDigit(text[2 * i]);
        const int low = number::HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        pin[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

KeyPins DeploymentPins(std::string_view text) {
    KeyPins pins;
    if (!ParseKeyPins(text, pins)) {
        // A key nobody holds: the group stays checked, and nothing passes.
        pins.assign(1, KeyPin{});
    }
    return pins;
}

}  // namespace

bool ParseKeyPins(std::string_view text, KeyPins& pins) {
    pins.clear();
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

const KeyPins& BankSigners() {
    static const KeyPins pins = DeploymentPins(WAYFARER_BANK_SIGNERS);
    return pins;
}

const KeyPins& MakerSigners() {
    static const KeyPins pins = DeploymentPins(WAYFARER_MAKER_SIGNERS);
    return pins;
}

SignatureVerdict JudgeSignature(const KeyPins& pins, const SignatureFacts& facts) {
    if (pins.empty()) {
        return SignatureVerdict::NotChecked;
    }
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
    if (!facts.signerKey) {
        return SignatureVerdict::Invalid;
    }
    return std::find(pins.begin(), pins.end(), *facts.signerKey) != pins.end() ? SignatureVerdict::Trusted
                                                                               : SignatureVerdict::SignerNotPinned;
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
    return "signature-invalid";
}

}  // namespace wayfarer
