// The document's detached signature checked by crypt32, against signatures
// the build made with the test keys: document (pinned) and other (not),
// through the bank's own command, plus the forms that command never makes.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "common/text.h"
#include "common/whole_file.h"
#include "config/document_signature.h"
#include "config/document_signature_windows.h"

namespace wayfarer {
namespace {

// Putting L"" next to the build's narrow path macro makes the joined literal a wide string.
const std::wstring kSigned = L"" WAYFARER_SIGNED_DOCUMENTS;

// On failure the EXPECT marks the test as failed but still returns an empty string, so the
// remaining cases run instead of the test stopping.
std::string Read(const std::wstring& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, FILE_SHARE_READ, bytes, kAnyFileSize)) << WideToUtf8(path);
    return bytes;
}

// Signature files sit in the build's signed-documents folder and are joined with a backslash.
std::string Signature(const wchar_t* name) { return Read(kSigned + L"\\" + name); }

// If the hex does not parse, the test is marked as failed and a value-initialized pin comes back,
// so later comparisons fail instead of reading an empty list.
KeyPin Pin(const char* hex) {
    KeyPins pins;
    EXPECT_TRUE(ParseKeyPins(hex, pins)) << hex;
    return pins.empty() ? KeyPin{} : pins.front();
}

class DocumentSignatureWindowsTest : public testing::Test {
protected:
    // Requiring more than 100 bytes keeps the first, middle and last positions that Changed uses
    // apart from each other.
    void SetUp() override {
        document_ = Read(L"" WAYFARER_SIGNED_DOCUMENT);
        ASSERT_GT(document_.size(), 100u);
    }

    // The document with the byte at `at` changed.
    std::string Changed(size_t at) const {
        // Flipping the lowest bit keeps the length the same, so only the content differs from the
        // signed document.
        std::string changed = document_;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        return changed;
    }

    std::string document_;
};

// The key read is the one the deployment hashed from the certificate with
// openssl, and it is the key of the signer, not of another certificate the
// message carries (there the pinned key's certificate comes first).
TEST_F(DocumentSignatureWindowsTest, TheSignersKeyIsTheOneTheDeploymentHashed) {
    // The pin list built into the test build must hold exactly the document key, or the verdict
    // cases below would be judged against some other list.
    EXPECT_EQ(DocumentSigners(), KeyPins{Pin(WAYFARER_TEST_DOCUMENT_PIN)}) << "the test build pins its document key";
    const struct {
        const wchar_t* signature;
        const char* pin;
    } cases[] = {
        {L"document.p7s", WAYFARER_TEST_DOCUMENT_PIN},
        {L"other.p7s", WAYFARER_TEST_OTHER_PIN},
        {L"other-carrying-document.p7s", WAYFARER_TEST_OTHER_PIN},
    };
    for (const auto& c : cases) {
        // Each of these signatures is well formed and made over this document. They differ only in
        // the key, and other-carrying-document.p7s checks that the key is taken from the signer
        // even though the pinned certificate comes first in the message.
        const DocumentSignatureFacts facts = ReadDocumentSignature(document_, Signature(c.signature));
        EXPECT_EQ(facts.signers, 1) << WideToUtf8(c.signature);
        EXPECT_TRUE(facts.digestSignedItself) << WideToUtf8(c.signature);
        EXPECT_TRUE(facts.verified) << WideToUtf8(c.signature);
        // ASSERT ends the test here, so the dereference below never reads an empty optional.
        ASSERT_TRUE(facts.signerKey.has_value()) << WideToUtf8(c.signature);
        EXPECT_EQ(*facts.signerKey, Pin(c.pin)) << WideToUtf8(c.signature);
    }
}

TEST_F(DocumentSignatureWindowsTest, OnlyTheOneSignerOfTheUnchangedDocumentByAPinnedKeyIsTrusted) {
    // In both, the document pin comes second, so the "one of two pins" case also checks a match
    // after a miss.
    const KeyPins pinned = {Pin(WAYFARER_TEST_DOCUMENT_PIN)};
    const KeyPins both = {Pin(WAYFARER_TEST_OTHER_PIN), Pin(WAYFARER_TEST_DOCUMENT_PIN)};
    const std::string signature = Signature(L"document.p7s");
    // The built-in document and its own signature also serve further down as "another document's
    // signature" for document_.
    const std::string builtIn = Read(L"" WAYFARER_SOURCE_DIR "/app/res/item.xml");
    const struct {
        const char* name;
        std::string document;
        std::string signature;
        KeyPins pins;
        DocumentSignatureVerdict verdict;
    } cases[] = {
        {"the pinned key", document_, signature, pinned, DocumentSignatureVerdict::Trusted},
        {"one of two pins", document_, signature, both, DocumentSignatureVerdict::Trusted},
        {"the built-in document as the bank's command signs it", builtIn, Signature(L"item.xml.p7s"), pinned,
         DocumentSignatureVerdict::Trusted},
        {"another key", document_, Signature(L"other.p7s"), pinned, DocumentSignatureVerdict::SignerNotPinned},
        {"another key, carrying the pinned key's certificate", document_, Signature(L"other-carrying-document.p7s"),
         pinned, DocumentSignatureVerdict::SignerNotPinned},
        {"first byte changed", Changed(0), signature, pinned, DocumentSignatureVerdict::Invalid},
        {"a byte in the middle changed", Changed(document_.size() / 2), signature, pinned,
         DocumentSignatureVerdict::Invalid},
        {"last byte changed", Changed(document_.size() - 1), signature, pinned, DocumentSignatureVerdict::Invalid},
        {"a byte added", document_ + " ", signature, pinned, DocumentSignatureVerdict::Invalid},
        {"the last byte cut off", document_.substr(0, document_.size() - 1), signature, pinned,
         DocumentSignatureVerdict::Invalid},
        {"an empty document", "", signature, pinned, DocumentSignatureVerdict::Invalid},
        {"another document's signature", document_, Signature(L"item.xml.p7s"), pinned,
         DocumentSignatureVerdict::Invalid},
        {"no signature", document_, "", pinned, DocumentSignatureVerdict::Missing},
        {"garbage", document_, std::string(300, '\x5a'), pinned, DocumentSignatureVerdict::Invalid},
        {"the signature cut short", document_, signature.substr(0, signature.size() / 2), pinned,
         DocumentSignatureVerdict::Invalid},
        {"the document as its own signature", document_, document_, pinned, DocumentSignatureVerdict::Invalid},
        {"no certificate of the signer", document_, Signature(L"no-certificate.p7s"), pinned,
         DocumentSignatureVerdict::Invalid},
        {"two signers, one pinned", document_, Signature(L"two-signers.p7s"), pinned,
         DocumentSignatureVerdict::SignerCount},
        {"two signers, both pinned", document_, Signature(L"two-signers.p7s"), both,
         DocumentSignatureVerdict::SignerCount},
        {"no pins: not checked, even unsigned", document_, "", {}, DocumentSignatureVerdict::NotChecked},
        {"no pins: not checked, even changed", Changed(0), signature, {}, DocumentSignatureVerdict::NotChecked},
    };
    // VerifyDocumentSignature reads and judges in one call. The expected verdicts show its order:
    // no pins gives NotChecked even with no signature, an empty signature gives Missing, and two
    // signers give SignerCount even when both keys are pinned.
    for (const auto& c : cases) {
        const DocumentSignatureVerdict verdict = VerifyDocumentSignature(c.document, c.signature, c.pins);
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << DocumentSignatureReason(verdict);
    }
}

// The bank's command signs the document's digest itself. A signature made
// by other tools signs a set of attributes that carries the digest, which
// Wine 8's crypt32 never compares with the document; such a signature is
// refused on every platform, for its own document too, though crypt32
// verifies it.
TEST_F(DocumentSignatureWindowsTest, ASignatureOverSignedAttributesIsRefusedEvenForItsDocument) {
    // The signer of attributes.p7s is the pinned document key, so a pin mismatch cannot be the
    // reason it is refused.
    const KeyPins pinned = {Pin(WAYFARER_TEST_DOCUMENT_PIN)};
    const std::string signature = Signature(L"attributes.p7s");
    // The facts show one signer, a verified signature and the pinned key, with only
    // digestSignedItself false. That isolates this field as the cause of the Invalid verdicts
    // below.
    const DocumentSignatureFacts facts = ReadDocumentSignature(document_, signature);
    EXPECT_EQ(facts.signers, 1);
    EXPECT_FALSE(facts.digestSignedItself);
    EXPECT_TRUE(facts.verified) << "the signature itself holds for its document";
    // Comparing whole optionals makes an absent signerKey fail the check instead of being
    // dereferenced.
    EXPECT_EQ(facts.signerKey, std::optional<KeyPin>(Pin(WAYFARER_TEST_DOCUMENT_PIN)));
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"its own document", document_},
        {"a byte in the middle changed", Changed(document_.size() / 2)},
        {"another document", Read(L"" WAYFARER_SOURCE_DIR "/app/res/item.xml")},
    };
    for (const auto& c : cases) {
        // Every document gets Invalid, its own included, so the verdict does not depend on whether
        // crypt32 compared the digest with the document.
        const DocumentSignatureVerdict verdict = VerifyDocumentSignature(c.document, signature, pinned);
        EXPECT_EQ(verdict, DocumentSignatureVerdict::Invalid) << c.name << ": " << DocumentSignatureReason(verdict);
    }
}

}  // namespace
}  // namespace wayfarer
