/*
 * Hashes a certificate's public key into a KeyPin: the SubjectPublicKeyInfo is re-encoded to DER
 * in a buffer crypt32 allocates, which unique_hlocal frees, and then hashed with SHA-256 into the
 * pin.
 */
#include "common/key_pins_windows.h"

#include "common/handles.h"

namespace wayfarer {

std::optional<KeyPin> CertificateKeyPin(const Crypt32Calls& crypt, PCCERT_CONTEXT certificate) {
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return std::nullopt;
    }
    BYTE* encoded = nullptr;
    DWORD encodedSize = 0;
    if (!crypt.CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                                   &certificate->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG, nullptr,
                                   &encoded, &encodedSize)) {
        return std::nullopt;
    }
    const unique_hlocal owned(encoded);
    KeyPin pin{};
    DWORD size = static_cast<DWORD>(pin.size());
    // size goes in as 32 and must come back as 32, so a hash of any other length is refused.
    if (!crypt.CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, encoded, encodedSize, pin.data(), &size) ||
        size != pin.size()) {
        return std::nullopt;
    }
    return pin;
}

}  // namespace wayfarer
