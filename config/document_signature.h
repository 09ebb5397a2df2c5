// Whether the bank's configuration document may be believed: its detached
// signature (CMS, made by scripts/sign-document.sh) as Windows verified it,
// and the key of its one signer against the keys the deployment pins for
// documents. A download server that is taken over can send any document,
// but not a signature by a key that never sat on that server. Portable: the
// verification itself is in document_signature_windows.
#pragma once

#include <optional>

#include "common/key_pins.h"

namespace wayfarer {

// The deployment's pins for the document's signer (WAYFARER_DOCUMENT_SIGNERS):
// a key of its own, never one of the code-signing groups. An empty list:
// the document's signature is not checked. A list the build got wrong pins
// nothing that can match (DeploymentKeyPins).
const KeyPins& DocumentSigners();

// What the system said of a document's signature.
struct DocumentSignatureFacts {
    bool signatureGiven = false;      // a signature of at least one byte came with the document
    long signers = -1;                // signers the signature names; negative when it is no signed message
    bool digestSignedItself = false;  // its one signer signed the document's digest, not signed attributes
    bool verified = false;            // its one signer's signature verified over the document's bytes
    std::optional<KeyPin> signerKey;  // the key of the certificate it verified with
};

enum class DocumentSignatureVerdict {
    NotChecked,       // the deployment pins no document signer
    Trusted,          // verified, by a pinned signer
    Missing,          // no signature, or an empty one
    Invalid,          // does not verify: a changed document, garbage, no signer certificate, signed attributes
    SignerCount,      // not exactly one signer
    SignerNotPinned,  // a valid signature by a signer the deployment does not name
};

DocumentSignatureVerdict JudgeDocumentSignature(const KeyPins& pins, const DocumentSignatureFacts& facts);

inline bool DocumentSignatureAccepted(DocumentSignatureVerdict verdict) {
    return verdict == DocumentSignatureVerdict::NotChecked || verdict == DocumentSignatureVerdict::Trusted;
}

// A short reason in English for logs and the console's JSON ("unsigned", ...).
const char* DocumentSignatureReason(DocumentSignatureVerdict verdict);

}  // namespace wayfarer
