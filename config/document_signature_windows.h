// Verifying the configuration document's detached signature with crypt32.
// Windows only.
#pragma once

#include <string_view>

#include "config/document_signature.h"

namespace wayfarer {

// What crypt32 says of `signature` (a DER CMS message without content) over
// the bytes of `document`: how many signers it names and, when it names
// one, whether it signed the document's digest itself (no signed
// attributes), whether its signature verifies and the key of the
// certificate the check returned as the signer's, never of another
// certificate the message carries. Nothing is fetched and no chain is
// built: the pins, not a certificate authority, decide whose documents
// count.
DocumentSignatureFacts ReadDocumentSignature(std::string_view document, std::string_view signature);

// JudgeDocumentSignature of the above against `pins`. NotChecked, without
// looking at anything, when `pins` is empty.
DocumentSignatureVerdict VerifyDocumentSignature(std::string_view document, std::string_view signature,
                                                 const KeyPins& pins);

}  // namespace wayfarer
