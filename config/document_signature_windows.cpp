#include "config/document_signature_windows.h"

#include <windows.h>
#include <wincrypt.h>

#include <limits>
#include <vector>

#include "common/handles.h"
#include "common/key_pins_windows.h"
#include "common/system_dlls.h"

namespace wayfarer {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// How many signers the decoded message names; -1 when it is not a signed
// message.
long SignerCount(const Crypt32Calls& crypt, HCRYPTMSG message) {
    DWORD count = 0;
    DWORD size = sizeof(count);
    if (crypt.CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) == FALSE ||
        size != sizeof(count) || count > static_cast<DWORD>(std::numeric_limits<long>::max())) {
        return -1;
    }
    return static_cast<long>(count);
}

// Whether the message's first signer signed no attributes. Wine says so
// with an empty answer, Windows documents CRYPT_E_ATTRIBUTES_MISSING;
// any answer that cannot be read counts as attributes.
bool SignsNoAttributes(const Crypt32Calls& crypt, HCRYPTMSG message) {
    DWORD size = 0;
    if (crypt.CryptMsgGetParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size) == FALSE) {
        return ::GetLastError() == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING);
    }
    if (size == 0) {
        return true;
    }
    if (size < sizeof(CRYPT_ATTRIBUTES)) {
        return false;
    }
    // The buffer of operator new is aligned for the structure.
    std::vector<BYTE> buffer(size);
    if (crypt.CryptMsgGetParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, buffer.data(), &size) == FALSE) {
        return false;
    }
    return reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data())->cAttr == 0;
}

}  // namespace

DocumentSignatureFacts ReadDocumentSignature(std::string_view document, std::string_view signature) {
    DocumentSignatureFacts facts;
    facts.signatureGiven = !signature.empty();
    const Crypt32Calls* crypt = Crypt32();
    constexpr size_t kMost = std::numeric_limits<DWORD>::max();
    if (!facts.signatureGiven || crypt == nullptr || signature.size() > kMost || document.size() > kMost) {
        return facts;
    }
    const auto* blob = reinterpret_cast<const BYTE*>(signature.data());
    const auto blobSize = static_cast<DWORD>(signature.size());
    // The count and the attributes come from one decoding of the bytes, the
    // one the verification below makes again.
    const unique_hcryptmsg message(crypt->CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    if (!message || crypt->CryptMsgUpdate(message.get(), blob, blobSize, TRUE) == FALSE) {
        return facts;
    }
    facts.signers = SignerCount(*crypt, message.get());
    if (facts.signers != 1) {
        return facts;
    }
    facts.digestSignedItself = SignsNoAttributes(*crypt, message.get());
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
