// The system's certificate stores and the executable's "CER" resources
// behind the interfaces of certificates.h. Windows only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "checks/certificates.h"
#include "common/handles.h"

namespace wayfarer {

enum class StoreLocation { User, Machine };

// The system store of that name ("ROOT", "CA", "Disallowed"): the current
// user's, whose view on Windows includes the machine's, or the machine's
// own, read-only. Empty when it cannot be opened.
unique_hcertstore OpenSystemStore(const std::wstring& name, StoreLocation where);

// Any: the certificate whatever it is trusted for (a distrusted one is
// distrusted for everything). ServerAuthentication: only where no property
// of the store's keeps it from vouching for web servers.
enum class CertificatePurpose { Any, ServerAuthentication };

// S_OK when a certificate whose DER bytes have this SHA-1 thumbprint is in
// the store, for that purpose; closes the store. E_FAIL for a malformed
// thumbprint.
HRESULT FindCertificateByThumbprint(unique_hcertstore store, std::string_view thumbprint,
                                    CertificatePurpose purpose = CertificatePurpose::Any);
// Adds the DER bytes of the named certificate, replacing an identical one;
// closes the store. E_ABORT when the user declined the confirmation for a new
// trusted root, E_FAIL for every other failure, empty bytes included.
HRESULT AddCertificateFromResource(const CertificateBlobs& blobs, std::string_view resourceName,
                                   unique_hcertstore store);

// Resources of type "CER" in a module (null: the executable).
class ResourceCertificateBlobs : public CertificateBlobs {
public:
    explicit ResourceCertificateBlobs(HMODULE module = nullptr) : module_(module) {}
    std::vector<uint8_t> Load(std::string_view resourceName) const override;

private:
    HMODULE module_;
};

class SystemCertificateStores : public CertificateStores {
public:
    using Opener = std::function<unique_hcertstore(const std::wstring& name, StoreLocation where)>;

    // `open` maps "ROOT", "CA" and "Disallowed" of either location to a
    // store; tests give stores of their own. Additions go to the user's.
    explicit SystemCertificateStores(const CertificateBlobs& blobs, Opener open = OpenSystemStore)
        : blobs_(blobs), open_(std::move(open)) {}

    Status Find(CertificateStore store, std::string_view thumbprint) override;
    bool Distrusted(std::string_view thumbprint) override;
    Status Add(CertificateStore store, std::string_view resourceName) override;

private:
    const CertificateBlobs& blobs_;
    Opener open_;
};

}  // namespace wayfarer
