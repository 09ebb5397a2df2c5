#include "config/document_signature.h"

#ifndef WAYFARER_DOCUMENT_SIGNERS
#define WAYFARER_DOCUMENT_SIGNERS ""
#endif

namespace wayfarer {

const KeyPins& DocumentSigners() {
    static const KeyPins pins = DeploymentKeyPins("document", WAYFARER_DOCUMENT_SIGNERS);
    return pins;
}

DocumentSignatureVerdict JudgeDocumentSignature(const KeyPins& pins, const DocumentSignatureFacts& facts) {
    if (pins.empty()) {
        return DocumentSignatureVerdict::NotChecked;
    }
    if (!facts.signatureGiven) {
        return DocumentSignatureVerdict::Missing;
    }
    if (facts.signers < 0) {
        return DocumentSignatureVerdict::Invalid;
    }
    // One signer, so that no second signature can be the one that verifies
    // while another is the one whose key is looked at.
    if (facts.signers != 1) {
        return DocumentSignatureVerdict::SignerCount;
    }
    // Over signed attributes the signature covers a digest that crypt32
    // need not compare with the document (Wine's does not): it would hold
    // for any document. The bank's command never makes one.
    if (!facts.digestSignedItself) {
        return DocumentSignatureVerdict::Invalid;
    }
    if (!facts.verified || !facts.signerKey) {
        return DocumentSignatureVerdict::Invalid;
    }
    return KeyPinned(pins, *facts.signerKey) ? DocumentSignatureVerdict::Trusted
                                             : DocumentSignatureVerdict::SignerNotPinned;
}

const char* DocumentSignatureReason(DocumentSignatureVerdict verdict) {
    switch (verdict) {
        case DocumentSignatureVerdict::NotChecked: return "not-checked";
        case DocumentSignatureVerdict::Trusted: return "trusted";
        case DocumentSignatureVerdict::Missing: return "unsigned";
        case DocumentSignatureVerdict::Invalid: return "signature-invalid";
        case DocumentSignatureVerdict::SignerCount: return "signer-count";
        case DocumentSignatureVerdict::SignerNotPinned: return "signer-not-pinned";
    }
    return "signature-invalid";
}

}  // namespace wayfarer
