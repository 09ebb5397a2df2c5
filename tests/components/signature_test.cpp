/*
 * Table-drives JudgeSignature, which turns a pin list plus SignatureFacts (a trust result and,
 * when read, the signer's key) into a SignatureVerdict, and checks that SignatureAccepted accepts
 * a verdict only when it is Trusted. The cases show the order of the decision: an empty pin list
 * gives NotChecked whatever the trust result, a bad digest gives Altered even for a pinned signer,
 * and only a trusted result whose signer key is in the list gives Trusted.
 */
#include "components/signature.h"

#include <gtest/gtest.h>

namespace wayfarer {
namespace {

// Pins made here differ only in their first byte, so PinOf(3) is a well-formed key that is absent
// from a list of PinOf(1) and PinOf(2).
KeyPin PinOf(uint8_t first) {
    KeyPin pin{};
    pin[0] = first;
    pin[31] = 0x5a;
    return pin;
}

// The decision the installer, the control library and the update each pass
// before they may run.
TEST(JudgeSignature, OnlyAVerifiedSignatureByAPinnedKeyIsTrusted) {
    // The list every non-empty case is judged against: PinOf(1) and PinOf(2).
    const KeyPins pinned = {PinOf(1), PinOf(2)};
    const struct {
        const char* name;
        KeyPins pins;
        uint32_t trust;
        std::optional<KeyPin> signer;
        SignatureVerdict verdict;
    } cases[] = {
        {"pinned key", pinned, trust_result::kTrusted, PinOf(2), SignatureVerdict::Trusted},
        {"another key", pinned, trust_result::kTrusted, PinOf(3), SignatureVerdict::SignerNotPinned},
        {"verified but no signer read", pinned, trust_result::kTrusted, std::nullopt, SignatureVerdict::Invalid},
        {"no signature", pinned, trust_result::kNoSignature, std::nullopt, SignatureVerdict::Unsigned},
        {"a file that cannot carry one", pinned, trust_result::kSubjectFormUnknown, std::nullopt,
         SignatureVerdict::Unsigned},
        {"bad digest, though the signer is pinned", pinned, trust_result::kBadDigest, PinOf(1),
         SignatureVerdict::Altered},
        {"expired", pinned, 0x800B0101, PinOf(1), SignatureVerdict::Invalid},
        {"explicitly distrusted", pinned, 0x800B0111, PinOf(1), SignatureVerdict::Invalid},
        {"empty list: not checked, even unsigned", {}, trust_result::kNoSignature, std::nullopt,
         SignatureVerdict::NotChecked},
        {"empty list: not checked, even altered", {}, trust_result::kBadDigest, std::nullopt,
         SignatureVerdict::NotChecked},
        {"a list the build got wrong matches nothing", {KeyPin{}}, trust_result::kTrusted, PinOf(1),
         SignatureVerdict::SignerNotPinned},
    };
    for (const auto& c : cases) {
        // Fresh facts each round, so no trust result or signer carries over from the case before.
        SignatureFacts facts;
        facts.trust = c.trust;
        facts.signerKey = c.signer;
        const SignatureVerdict verdict = JudgeSignature(c.pins, facts);
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << SignatureReason(verdict);
        // A group without pins takes nothing: it is not checked, so nothing
        // of it is known to be the maker's.
        EXPECT_EQ(SignatureAccepted(verdict), c.verdict == SignatureVerdict::Trusted) << c.name;
    }
}

}  // namespace
}  // namespace wayfarer
