#include "components/signature.h"

#include <gtest/gtest.h>

#include <string>

namespace wayfarer {
namespace {

KeyPin PinOf(uint8_t first) {
    KeyPin pin{};
    pin[0] = first;
    pin[31] = 0x5a;
    return pin;
}

TEST(KeyPins, ParsedFromTheDeploymentsText) {
    const std::string a(64, 'a');
    const std::string mixed = "00FF" + std::string(60, '0');
    const struct {
        const char* name;
        std::string text;
        bool ok;
        size_t count;
    } cases[] = {
        {"none", "", true, 0},
        {"one", a, true, 1},
        {"two, either case", a + "," + mixed, true, 2},
        {"one digit short", std::string(63, 'a'), false, 0},
        {"one digit long", std::string(65, 'a'), false, 0},
        {"not hex", std::string(63, 'a') + "g", false, 0},
        {"an empty entry", a + ",", false, 0},
        {"space around an entry", " " + a, false, 0},
        {"a good one before a bad one", a + ",xyz", false, 0},
    };
    for (const auto& c : cases) {
        KeyPins pins(3, KeyPin{});  // what was there before is not kept
        EXPECT_EQ(ParseKeyPins(c.text, pins), c.ok) << c.name;
        EXPECT_EQ(pins.size(), c.count) << c.name;
    }
    KeyPins pins;
    ASSERT_TRUE(ParseKeyPins(mixed, pins));
    EXPECT_EQ(pins[0][0], 0x00);
    EXPECT_EQ(pins[0][1], 0xff);
}

// The decision the installer, the control library and the update each pass
// before they may run.
TEST(JudgeSignature, OnlyAVerifiedSignatureByAPinnedKeyIsTrusted) {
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
        SignatureFacts facts;
        facts.trust = c.trust;
        facts.signerKey = c.signer;
        const SignatureVerdict verdict = JudgeSignature(c.pins, facts);
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << SignatureReason(verdict);
        EXPECT_EQ(SignatureAccepted(verdict),
                  c.verdict == SignatureVerdict::Trusted || c.verdict == SignatureVerdict::NotChecked)
            << c.name;
    }
}

}  // namespace
}  // namespace wayfarer
