#include "config/document_signature_windows.h"

#include <windows.h>
#include <wincrypt.h>

#include <limits>

#include "common/handles.h"
#include "common/key_pins_windows.h"
#include "common/system_dlls.h"

namespace wayfarer {

DocumentSignatureFacts ReadDocumentSignature(std::string_view document, std::string_view signature) {
    DocumentSignatureFacts facts;
    facts.signatureGiven = !signature.empty();
    const Crypt32Calls* crypt = Crypt32();
    constexpr size_t kMost = std::numeric_limits<DWORD>::max();
    if (!facts.signatureGiven || crypt == nullptr || signature.size() > kMost || document.size() > kMost) {
        return facts;
    }
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const auto* blob = reinterpret_cast<const BYTE*>(signature.data());
    const auto blobSize = static_cast<DWORD>(signature.size());
    facts.signers = crypt->CryptGetMessageSignerCount(kEncoding, blob, blobSize);
    if (facts.signers != 1) {
        return facts;
    }
    // No callback for the signer's certificate: the default takes it from
    // the certificates the message carries, by the issuer and serial number
    // the signer names, and checks the signature with its key.
    CRYPT_VERIFY_MESSAGE_PARA parameters{};
    parameters.cbSize = sizeof(parameters);
    parameters.dwMsgAndCertEncodingType = kEncoding;
    static const BYTE kNothing = 0;
    const BYTE* parts[] = {document.empty() ? &kNothing : reinterpret_cast<const BYTE*>(document.data())};
    DWORD partSizes[] = {static_cast<DWORD>(document.size())};
    unique_cert_context signer;
    facts.verified = crypt->CryptVerifyDetachedMessageSignature(&parameters, 0, blob, blobSize, 1, parts, partSizes,
                                                                signer.put()) != FALSE;
    if (facts.verified) {
        facts.signerKey = CertificateKeyPin(*crypt, signer.get());
    }
    return facts;
}

DocumentSignatureVerdict VerifyDocumentSignature(std::string_view document, std::string_view signature,
                                                 const KeyPins& pins) {
    if (pins.empty()) {
        return DocumentSignatureVerdict::NotChecked;
    }
    return JudgeDocumentSignature(pins, ReadDocumentSignature(document, signature));
}

}  // namespace wayfarer
