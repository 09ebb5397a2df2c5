// /validate's judgement and words: the exit code for each way a document
// can fail, and a report that names each refused action with its reason.
#include "app/console/document_review.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wayfarer {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Taken builds a review that clears every gate: readable, parsed, a signature given and checked
// with no refusal set, and one allowed command. Each case below changes only what it names from
// this baseline, so that change alone decides the exit code.
DocumentReview Taken() {
    DocumentReview review;
    review.readable = true;
    review.parsed = true;
    review.signatureGiven = true;
    review.signature.checked = true;
    review.actions.push_back({DocumentAction::Kind::Command, "run \"%1\" /S (setup.exe)", true, ""});
    return review;
}

TEST(DocumentReviewTest, ExitCodes) {
    // A case pairs a label with a function that alters the baseline and the exit code that should
    // follow. The label is streamed into each failure message.
    struct Case {
        const char* name;
        void (*change)(DocumentReview&);
        int code;
    };
    const Case cases[] = {
        {"taken, everything allowed", [](DocumentReview&) {}, validate_exit::kAllowed},
        {"unreadable", [](DocumentReview& r) { r.readable = false; }, validate_exit::kNoDocument},
        {"no document", [](DocumentReview& r) { r.parsed = false; }, validate_exit::kNoDocument},
        {"a build without document pins", [](DocumentReview& r) { r.signature.checked = false; },
         validate_exit::kPassedOver},
        {"unsigned",
         [](DocumentReview& r) {
             // Both the flag and the matching refusal are set, as an unsigned document would leave
             // them.
             r.signatureGiven = false;
             r.signature.refusal = DocumentRefusal::Unsigned;
         },
         validate_exit::kPassedOver},
        {"another key", [](DocumentReview& r) { r.signature.refusal = DocumentRefusal::SignerNotPinned; },
         validate_exit::kPassedOver},
        {"expired", [](DocumentReview& r) { r.freshness = Freshness::Expired; }, validate_exit::kPassedOver},
        {"undated", [](DocumentReview& r) { r.freshness = Freshness::Malformed; }, validate_exit::kPassedOver},
        {"an action refused",
         [](DocumentReview& r) {
             // One refused action beside the allowed baseline command is enough for
             // kActionsRefused while the signature still passes.
             r.actions.push_back({DocumentAction::Kind::RegistryWrite, "write HKLM\\x Debugger", false, "not allowed"});
         },
         validate_exit::kActionsRefused},
        {"both",
         [](DocumentReview& r) {
             // A signature refusal together with a refused action must give kBoth rather than
             // either single code.
             r.signature.refusal = DocumentRefusal::SignatureInvalid;
             r.actions.push_back({DocumentAction::Kind::TrustedSite, "trust https://evil.example", false, "no"});
         },
         validate_exit::kBoth},
    };
    // Every case starts from a fresh baseline, so no change carries over into the next case.
    for (const Case& c : cases) {
        DocumentReview review = Taken();
        c.change(review);
        EXPECT_EQ(ReviewExitCode(review), c.code) << c.name;
        // The report must have lines for every outcome, failures included.
        EXPECT_FALSE(DescribeReview(review).empty()) << c.name;
    }
}

TEST(DocumentReviewTest, TheReportNamesEachRefusalWithItsReason) {
    DocumentReview review = Taken();
    review.serial = "2027011501";
    review.expires = "2027-06-30";
    // The expected lines show the row format: "allowed" or "REFUSED", two spaces, the kind's
    // label, the action text, then " -- " and the reason for refusals only.
    review.actions.push_back({DocumentAction::Kind::RegistryWrite,
                              "write HKLM\\SOFTWARE\\...\\sethc.exe Debugger = \"cmd.exe\" (REG_SZ)", false,
                              "not on the allow-list"});
    const std::vector<std::string> lines = DescribeReview(review);
    EXPECT_THAT(lines, Contains("signature: valid, by a key this build pins"));
    EXPECT_THAT(lines, Contains("serial: 2027011501; expires: 2027-06-30"));
    EXPECT_THAT(lines, Contains("allowed  command: run \"%1\" /S (setup.exe)"));
    EXPECT_THAT(lines, Contains("REFUSED  registry: write HKLM\\SOFTWARE\\...\\sethc.exe Debugger = \"cmd.exe\" "
                                "(REG_SZ) -- not on the allow-list"));
    // The refused action was pushed last, and the report's final line must still carry REFUSED.
    EXPECT_THAT(lines.back(), HasSubstr("REFUSED"));

    // With signatures unchecked by this build, the report has to name WAYFARER_DOCUMENT_SIGNERS on
    // its first line, ahead of everything else.
    review.signature.checked = false;
    EXPECT_THAT(DescribeReview(review).front(), HasSubstr("WAYFARER_DOCUMENT_SIGNERS"));
}

}  // namespace
}  // namespace wayfarer
