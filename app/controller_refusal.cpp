// What this elevated program declines to do, and when it says so.
#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

namespace {

bool StartsWithHttps(const std::string& url) {
    static const char kScheme[] = "https://";
    if (url.size() < sizeof kScheme - 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kScheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Maps each refusal to a string-table id for the host's notice; DocumentSignatureInvalid and
// DocumentUndated share one id, and kCount, or any value outside the enum, gives 0.
int RefusalText(Refusal what) {
    switch (what) {
        case Refusal::LocalCopyNotOurs: return 158;
        case Refusal::InstallWithoutServer: return 159;
        case Refusal::UnverifiedDownload: return 160;
        case Refusal::UpdateWithoutServer: return 161;
        case Refusal::UnprotectedLocalPath: return 162;
        case Refusal::TokenLibraryBesideProgram: return 163;
        case Refusal::UpdateNotSignedByBank: return 170;
        case Refusal::UpdateNotPinned: return 171;
        case Refusal::InstallersNotPinned: return 172;
        case Refusal::DocumentUnsigned: return 173;
        case Refusal::DocumentSignatureInvalid:
        case Refusal::DocumentUndated: return 174;
        case Refusal::DocumentSignerNotPinned: return 175;
        case Refusal::DocumentRollback: return 176;
        case Refusal::DocumentExpired: return 177;
        case Refusal::DocumentsNotPinned: return 178;
        case Refusal::StateUnavailable: return 179;
        case Refusal::RepairWithCheckOnlyDocument: return 180;
        case Refusal::CommandNotAllowed: return 181;
        case Refusal::RegistryWriteNotAllowed: return 182;
        case Refusal::TrustedSiteNotAllowed: return 183;
        case Refusal::LocalCopyOutdated: return 184;
        case Refusal::kCount: break;
    }
    return 0;
}

// The six server-document refusals take their reason from the document layer's own reason text by
// way of DocumentRefusalOf, so the console and that layer report the same words.
const char* RefusalReason(Refusal what) {
    switch (what) {
        case Refusal::LocalCopyNotOurs: return "local-copy-not-ours";
        case Refusal::InstallWithoutServer: return "install-without-server-document";
        case Refusal::UnverifiedDownload: return "download-neither-https-nor-md5";
        case Refusal::UpdateWithoutServer: return "update-without-server-document";
        case Refusal::UnprotectedLocalPath: return "local-path-not-protected";
        case Refusal::TokenLibraryBesideProgram: return "token-library-beside-program-not-protected";
        case Refusal::UpdateNotSignedByBank: return "update-not-signed-by-bank";
        case Refusal::UpdateNotPinned: return "update-signers-not-pinned";
        case Refusal::InstallersNotPinned: return "installer-signers-not-pinned";
        case Refusal::DocumentUnsigned:
        case Refusal::DocumentSignatureInvalid:
        case Refusal::DocumentSignerNotPinned:
        case Refusal::DocumentRollback:
        case Refusal::DocumentExpired:
        case Refusal::DocumentUndated:
            return DocumentRefusalReason(DocumentRefusalOf(what));
        case Refusal::LocalCopyOutdated: return "local-copy-outdated";
        case Refusal::DocumentsNotPinned: return "document-signers-not-pinned";
        case Refusal::StateUnavailable: return "state-folder-unavailable";
        case Refusal::RepairWithCheckOnlyDocument: return "repair-with-check-only-document";
        case Refusal::CommandNotAllowed: return "command-not-allowed";
        case Refusal::RegistryWriteNotAllowed: return "registry-write-not-allowed";
        case Refusal::TrustedSiteNotAllowed: return "trusted-site-not-allowed";
        case Refusal::kCount: break;
    }
    return "";
}

// Any DocumentRefusal not listed, SignatureInvalid included, becomes DocumentSignatureInvalid, so
// every value the caller passes yields some refusal; AdoptConfiguration only calls this when the
// reason is not None.
Refusal ServerDocumentRefusal(DocumentRefusal why) {
    switch (why) {
        case DocumentRefusal::Unsigned: return Refusal::DocumentUnsigned;
        case DocumentRefusal::SignerNotPinned: return Refusal::DocumentSignerNotPinned;
        case DocumentRefusal::Rollback: return Refusal::DocumentRollback;
        case DocumentRefusal::Expired: return Refusal::DocumentExpired;
        case DocumentRefusal::Undated: return Refusal::DocumentUndated;
        default: return Refusal::DocumentSignatureInvalid;
    }
}

// Reverses ServerDocumentRefusal for the six document refusals; every other refusal maps to None.
DocumentRefusal DocumentRefusalOf(Refusal what) {
    switch (what) {
        case Refusal::DocumentUnsigned: return DocumentRefusal::Unsigned;
        case Refusal::DocumentSignerNotPinned: return DocumentRefusal::SignerNotPinned;
        case Refusal::DocumentRollback: return DocumentRefusal::Rollback;
        case Refusal::DocumentExpired: return DocumentRefusal::Expired;
        case Refusal::DocumentUndated: return DocumentRefusal::Undated;
        case Refusal::DocumentSignatureInvalid: return DocumentRefusal::SignatureInvalid;
        default: return DocumentRefusal::None;
    }
}

bool DownloadVerifiable(const std::string& url, const std::string& md5) {
    return url.empty() || !md5.empty() || StartsWithHttps(url);
}

// Only the outermost PageCall delivers: nested page calls such as installandfix calling fix and
// install decrement the depth and return until it reaches zero.
WayfarerController::PageCall::~PageCall() {
    if (--owner_.refusals_.pageCallDepth != 0) {
        return;
    }
    // The mask is cleared before delivery, so the next outermost call starts empty; refusals come
    // out once each, in enum order rather than the order they were raised, e.g. bits 16 and 1 give
    // InstallWithoutServer before RepairWithCheckOnlyDocument.
    const uint32_t pending = owner_.refusals_.pending;
    owner_.refusals_.pending = 0;
    for (unsigned bit = 0; bit < static_cast<unsigned>(Refusal::kCount); ++bit) {
        if ((pending & (1u << bit)) != 0) {
            owner_.host_.Refused(static_cast<Refusal>(bit));
        }
    }
}

// The bit stays set in saidOnce, so a later RefuseOnce for the same refusal says nothing, while a
// plain Refuse for it still does.
void WayfarerController::RefuseOnce(Refusal what) {
    const uint32_t bit = 1u << static_cast<unsigned>(what);
    if ((refusals_.saidOnce & bit) == 0) {
        refusals_.saidOnce |= bit;
        Refuse(what);
    }
}

// Outside a page call the host is told at once; inside one the refusal only sets its bit, so
// twenty rows refused during one fix(0) produce a single notice. The 22 refusals before kCount all
// fit the 32-bit mask.
void WayfarerController::Refuse(Refusal what) {
    if (refusals_.pageCallDepth == 0) {
        host_.Refused(what);
    } else {
        refusals_.pending |= 1u << static_cast<unsigned>(what);
    }
}

}  // namespace wayfarer
