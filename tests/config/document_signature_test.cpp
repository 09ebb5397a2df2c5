/*
 * Runs JudgeDocumentSignature over a table of hand-built signature facts and key pin lists,
 * checking the verdict, its reason string and whether DocumentSignatureAccepted lets it through.
 * PinOf, Facts and OverAttributes build the inputs, so each case changes one fact from a signature
 * that would otherwise be trusted. The cases show the order the judge follows: an empty pin list
 * gives NotChecked whatever the facts are, and a missing signature gives Missing before any other
 * fact is weighed.
 */
#include "config/document_signature.h"

#include <gtest/gtest.h>

#include <optional>

namespace wayfarer {
namespace {

// Only the first byte tells these pins apart, so PinOf(1), PinOf(2) and PinOf(3) are three
// different keys that share every other byte.
KeyPin PinOf(uint8_t first) {
    KeyPin pin{};
    pin[0] = first;
    pin[31] = 0x5a;
    return pin;
}

// Starts from default facts and marks the signature as given, with the digest signed directly, so
// only the signer count, verification and key vary between cases; a signer count of -1 stands for
// input that did not read as a signed message.
DocumentSignatureFacts Facts(long signers, bool verified, std::optional<KeyPin> signer) {
    DocumentSignatureFacts facts;
    facts.signatureGiven = true;
    facts.signers = signers;
    facts.digestSignedItself = true;
    facts.verified = verified;
    facts.signerKey = signer;
    return facts;
}

// Clears only digestSignedItself, so a case that would otherwise be Trusted shows that this one
// field is enough to make it Invalid.
DocumentSignatureFacts OverAttributes(DocumentSignatureFacts facts) {
    facts.digestSignedItself = false;
    return facts;
}

// The decision a fetched document passes before it is read, and the reason
// the console gives when it does not.
TEST(JudgeDocumentSignature, OnlyOneVerifiedSignerWithAPinnedKeyIsTrusted) {
    // The trusted case is signed with the second pin, so a match anywhere in the list counts, not
    // only the first entry.
    const KeyPins pinned = {PinOf(1), PinOf(2)};
    // Default facts stand for no signature at all: with pins this gives Missing, and with no pins
    // it gives NotChecked.
    const DocumentSignatureFacts none;
    const struct {
        const char* name;
        KeyPins pins;
        DocumentSignatureFacts facts;
        DocumentSignatureVerdict verdict;
        const char* reason;
    } cases[] = {
        {"pinned key", pinned, Facts(1, true, PinOf(2)), DocumentSignatureVerdict::Trusted, "trusted"},
        {"another key", pinned, Facts(1, true, PinOf(3)), DocumentSignatureVerdict::SignerNotPinned,
         "signer-not-pinned"},
        {"no signature", pinned, none, DocumentSignatureVerdict::Missing, "unsigned"},
        {"not a signed message", pinned, Facts(-1, false, std::nullopt), DocumentSignatureVerdict::Invalid,
         "signature-invalid"},
        {"changed after signing, by a pinned key", pinned, Facts(1, false, PinOf(1)),
         DocumentSignatureVerdict::Invalid, "signature-invalid"},
        {"verified but no signer key read", pinned, Facts(1, true, std::nullopt), DocumentSignatureVerdict::Invalid,
         "signature-invalid"},
        {"verified over signed attributes, by a pinned key", pinned, OverAttributes(Facts(1, true, PinOf(1))),
         DocumentSignatureVerdict::Invalid, "signature-invalid"},
        {"no signer", pinned, Facts(0, false, std::nullopt), DocumentSignatureVerdict::SignerCount, "signer-count"},
        {"two signers, the one read pinned", pinned, Facts(2, true, PinOf(1)), DocumentSignatureVerdict::SignerCount,
         "signer-count"},
        {"no pins: not checked, even unsigned", {}, none, DocumentSignatureVerdict::NotChecked, "not-checked"},
        {"no pins: not checked, even changed", {}, Facts(1, false, PinOf(1)), DocumentSignatureVerdict::NotChecked,
         "not-checked"},
        {"a list the build got wrong matches nothing", {KeyPin{}}, Facts(1, true, PinOf(1)),
         DocumentSignatureVerdict::SignerNotPinned, "signer-not-pinned"},
    };
    for (const auto& c : cases) {
        const DocumentSignatureVerdict verdict = JudgeDocumentSignature(c.pins, c.facts);
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << DocumentSignatureReason(verdict);
        EXPECT_STREQ(DocumentSignatureReason(verdict), c.reason) << c.name;
        // Only Trusted and NotChecked are accepted; every other verdict keeps the document from
        // being read.
        EXPECT_EQ(DocumentSignatureAccepted(verdict), c.verdict == DocumentSignatureVerdict::Trusted ||
                                                           c.verdict == DocumentSignatureVerdict::NotChecked)
            << c.name;
    }
}

}  // namespace
}  // namespace wayfarer
