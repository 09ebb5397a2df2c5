/*
 * Turns SHA-1 thumbprints into bytes and walks a certificate chain through the CertificateStores
 * interface alone, so the walks do not depend on the platform. Checking stops at the first
 * certificate that is missing or distrusted. Installing handles the root first, then adds each
 * missing intermediate in chain order.
 */
#include "checks/certificates.h"

#include "common/number.h"

namespace wayfarer {

std::vector<uint8_t> ThumbprintBytes(std::string_view thumbprint) {
    constexpr size_t kSha1Bytes = 20;
    if (thumbprint.size() != kSha1Bytes * 2) {
        return {};
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(kSha1Bytes);
    for (size_t i = 0; i < thumbprint.size(); i += 2) {
        const int high = number::HexDigit(thumbprint[i]);
        const int low = number::HexDigit(thumbprint[i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        // Two hex digits make one byte: "A" and "F" give 10 * 16 + 15 = 175.
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

Status CheckRootCertificates(CertificateStores& stores, const CertificateChain& chain) {
    // A certificate that is present but distrusted fails the check just as a missing one does.
    for (const auto& certificate : chain) {
        if (stores.Find(certificate.store, certificate.thumbprint) != kStatusOk ||
            stores.Distrusted(certificate.thumbprint)) {
            return kStatusFail;
        }
    }
    return kStatusOk;
}

Status InstallRootCertificates(CertificateStores& stores, const CertificateChain& chain) {
    // The chain is a fixed array of five, so index 0 always exists; the root is first by the
    // chain's order.
    const ChainCertificate& root = chain[0];
    if (stores.Find(root.store, root.thumbprint) != kStatusOk) {
        // Nothing else is added under a root the user declined.
        const Status added = stores.Add(root.store, root.resourceName);
        if (added < 0) {
            return added;
        }
    }
    // A later success does not hide an earlier failure: the status stays
    // failed once an addition failed.
    Status status = kStatusOk;
    for (size_t i = 1; i < chain.size(); ++i) {
        const ChainCertificate& certificate = chain[i];
        if (stores.Find(certificate.store, certificate.thumbprint) == kStatusOk) {
            continue;
        }
        const Status added = stores.Add(certificate.store, certificate.resourceName);
        // Example: additions that return fail, then ok, then abort end with abort; fail then ok
        // ends with fail.
        if (added < 0 || status >= 0) {
            status = added;
        }
    }
    return status;
}

}  // namespace wayfarer
