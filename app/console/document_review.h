// `wayfarer-cli /validate`: what a bank's engineer learns of a document
// before publishing it. Whether this build would take it (its signature
// against the build's pins, its serial and expiry) and everything it would
// make the program do, each allowed or refused. Portable: the console reads
// the files and verifies the signature, this file judges and words it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/document_policy.h"
#include "config/retrieval.h"

namespace wayfarer {

// The exit codes of /validate, apart from the checker's verdicts (0-5, 8-11).
namespace validate_exit {
constexpr int kAllowed = 0;          // taken, and everything it asks is allowed
constexpr int kActionsRefused = 16;  // something it asks would be refused
constexpr int kPassedOver = 17;      // this build would not act on it: signature, serial or expiry
constexpr int kBoth = 18;            // both of the above
constexpr int kNoDocument = 19;      // the file cannot be read, or is no document
constexpr int kUsage = 20;           // /validate without a document, or with more than two files
}  // namespace validate_exit

struct DocumentReview {
    bool readable = false;  // the document's file was read
    bool parsed = false;    // it is a checkitems document
    // The signature against the build's document pins: `checked` false when
    // the build pins none (the document would serve for checking only).
    SignatureOutcome signature;
    bool signatureGiven = false;  // a signature file was there to check
    std::string serial;           // as written
    std::string expires;          // as written
    Freshness freshness = Freshness::Fresh;  // against no serial taken before
    std::vector<DocumentAction> actions;
};

// The report's lines, in English, and the exit code.
std::vector<std::string> DescribeReview(const DocumentReview& review);
int ReviewExitCode(const DocumentReview& review);

}  // namespace wayfarer
