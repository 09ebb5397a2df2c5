/*
 * Turns a DocumentReview, filled in by its caller, into the /validate report's English lines and
 * its exit code. DescribeReview stops at a single line when the file was unreadable or not a
 * document. Otherwise it writes a signature line, a serial and expiry line, one line for each
 * action, and a result line chosen from ReviewExitCode, so the printed result and the exit code
 * always agree. The exit code combines two separate judgements: whether the build would pass the
 * document over, and whether any action it asks for is refused.
 */
#include "app/console/document_review.h"

#include <utility>

namespace wayfarer {

namespace {

// True when the build would not act on the document at all: the signature was not checked, was
// refused, or the serial and expiry are judged anything but Fresh. A valid signature on a stale
// document still counts as passed over.
bool PassedOver(const DocumentReview& review) {
    return !review.signature.checked || review.signature.refusal != DocumentRefusal::None ||
           review.freshness != Freshness::Fresh;
}

// Stops at the first refused action; an empty action list counts as nothing refused.
bool ActionsRefused(const DocumentReview& review) {
    for (const DocumentAction& action : review.actions) {
        if (!action.allowed) {
            return true;
        }
    }
    return false;
}

// Short word for each action kind; a value outside the five listed kinds falls past the switch and
// gives an empty string.
const char* KindName(DocumentAction::Kind kind) {
    switch (kind) {
        case DocumentAction::Kind::Download: return "download";
        case DocumentAction::Kind::Command: return "command";
        case DocumentAction::Kind::RegistryWrite: return "registry";
        case DocumentAction::Kind::TrustedSite: return "trusted site";
        case DocumentAction::Kind::FilePlaced: return "file";
    }
    return "";
}

// The order of the tests matters: an unchecked signature is reported before any refusal, and a
// refused signature with no signature file given is worded as missing rather than with its refusal
// reason.
std::string SignatureLine(const DocumentReview& review) {
    if (!review.signature.checked) {
        return "signature: not checked: this build pins no document signer (WAYFARER_DOCUMENT_SIGNERS), so it "
               "would use any document for checking only, never to repair, install or update";
    }
    if (review.signature.refusal == DocumentRefusal::None) {
        return "signature: valid, by a key this build pins";
    }
    if (!review.signatureGiven) {
        return "signature: none found (give it as the second argument, or put it beside the document as .p7s)";
    }
    return std::string("signature: refused (") + DocumentRefusalReason(review.signature.refusal) + ")";
}

// An empty serial or expiry is shown as "none (0)" or "never". A Freshness other than Fresh
// appends its reason: for example, serial "7" with no expiry judged Rollback reads "serial: 7;
// expires: never (lower than a serial already taken)".
std::string StampLine(const DocumentReview& review) {
    std::string line = "serial: " + (review.serial.empty() ? std::string("none (0)") : review.serial) +
                       "; expires: " + (review.expires.empty() ? std::string("never") : review.expires);
    switch (review.freshness) {
        case Freshness::Fresh: break;
        case Freshness::Expired: line += " (already expired: it would be passed over)"; break;
        case Freshness::Malformed:
            line += " (does not read: serial is decimal digits, expires is YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ)";
            break;
        case Freshness::Rollback: line += " (lower than a serial already taken)"; break;
    }
    return line;
}

}  // namespace

std::vector<std::string> DescribeReview(const DocumentReview& review) {
    std::vector<std::string> lines;
    if (!review.readable) {
        lines.emplace_back("document: cannot be read");
        return lines;
    }
    if (!review.parsed) {
        lines.emplace_back("document: not a configuration document (no well-formed checkitems root)");
        return lines;
    }
    lines.push_back(SignatureLine(review));
    lines.push_back(StampLine(review));
    for (const DocumentAction& action : review.actions) {
        std::string line = std::string(action.allowed ? "allowed" : "REFUSED") + "  " + KindName(action.kind) +
                           ": " + action.what;
        if (!action.allowed && !action.reason.empty()) {
            line += " -- " + action.reason;
        }
        lines.push_back(std::move(line));
    }
    // The result line is taken from the exit code rather than judged again. kBoth lands in the
    // default branch; kNoDocument cannot arrive here because unreadable and unparsed reviews have
    // already returned.
    const int code = ReviewExitCode(review);
    switch (code) {
        case validate_exit::kAllowed: lines.emplace_back("result: this build takes it, and allows everything it asks"); break;
        case validate_exit::kActionsRefused: lines.emplace_back("result: the program would refuse what is marked REFUSED"); break;
        case validate_exit::kPassedOver: lines.emplace_back("result: this build would not act on it"); break;
        default: lines.emplace_back("result: this build would not act on it, and would refuse what is marked REFUSED"); break;
    }
    return lines;
}

int ReviewExitCode(const DocumentReview& review) {
    if (!review.readable || !review.parsed) {
        return validate_exit::kNoDocument;
    }
    const bool passedOver = PassedOver(review);
    const bool refused = ActionsRefused(review);
    // A refused signature together with one refused action gives 18. Only a refused action on a
    // valid, fresh document gives 16.
    if (passedOver && refused) {
        return validate_exit::kBoth;
    }
    if (passedOver) {
        return validate_exit::kPassedOver;
    }
    return refused ? validate_exit::kActionsRefused : validate_exit::kAllowed;
}

}  // namespace wayfarer
