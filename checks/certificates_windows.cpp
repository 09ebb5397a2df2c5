#include "checks/certificates_windows.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace wayfarer {

static_assert(kStatusAbort == E_ABORT && kStatusFail == E_FAIL, "statuses");

namespace {

constexpr StoreLocation kLocations[] = {StoreLocation::User, StoreLocation::Machine};

std::wstring StoreName(CertificateStore store) {
    return store == CertificateStore::Root ? L"ROOT" : L"CA";
}

std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The store may hand back a hash property written with the certificate, not
// computed from it: anyone who can write the user's stores can give a
// self-made certificate the chain's thumbprint that way.
bool HashesTo(const Crypt32Calls& crypt, PCCERT_CONTEXT certificate, const std::vector<uint8_t>& expected) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    return crypt.CryptHashCertificate(0, CALG_SHA1, 0, certificate->pbCertEncoded, certificate->cbCertEncoded,
                                      hash, &size) &&
           size == expected.size() && std::equal(expected.begin(), expected.end(), hash);
}

// A property beside the certificate may narrow what it is trusted for, and
// whoever can write the store can set one: a root kept from vouching for
// web servers is no root for the bank's site.
bool ServesServerAuthentication(const Crypt32Calls& crypt, PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!crypt.CertGetEnhancedKeyUsage(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) {
        return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);  // no such property
    }
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (size < sizeof(CERT_ENHKEY_USAGE) ||
        !crypt.CertGetEnhancedKeyUsage(certificate, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
        return false;
    }
    if (usage->cUsageIdentifier == 0) {
        // Good for every use, or (last error 0) for none.
        return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

unique_hcertstore OpenSystemStore(const std::wstring& name, StoreLocation where) {
    const Crypt32Calls* crypt = Crypt32();
    if (crypt == nullptr) {
        return unique_hcertstore();
    }
    if (where == StoreLocation::User) {
        return unique_hcertstore(crypt->CertOpenSystemStoreW(0, name.c_str()));
    }
    return unique_hcertstore(crypt->CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                  CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG,
                                                  name.c_str()));
}

HRESULT FindCertificateByThumbprint(unique_hcertstore store, std::string_view thumbprint, CertificatePurpose purpose) {
    const Crypt32Calls* crypt = Crypt32();
    std::vector<uint8_t> hash = ThumbprintBytes(thumbprint);
    if (!store || crypt == nullptr || hash.empty()) {
        return E_FAIL;
    }
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    unique_cert_context found;
    // Each call frees the context it goes on from.
    do {
        found.reset(crypt->CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH,
                                                      &blob, found.release()));
    } while (found && !(HashesTo(*crypt, found.get(), hash) &&
                        (purpose == CertificatePurpose::Any || ServesServerAuthentication(*crypt, found.get()))));
    return found ? S_OK : E_FAIL;
}

HRESULT AddCertificateFromResource(const CertificateBlobs& blobs, std::string_view resourceName,
                                   unique_hcertstore store) {
    const Crypt32Calls* crypt = Crypt32();
    if (!store || crypt == nullptr) {
        return E_FAIL;
    }
    const std::vector<uint8_t> der = blobs.Load(resourceName);
    unique_cert_context added;
    if (!crypt->CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.empty() ? nullptr : der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 added.put())) {
        return GetLastError() == ERROR_CANCELLED ? E_ABORT : E_FAIL;
    }
    return S_OK;
}

std::vector<uint8_t> ResourceCertificateBlobs::Load(std::string_view resourceName) const {
    const std::wstring name = Widen(resourceName);
    HRSRC resource = FindResourceW(module_, name.c_str(), L"CER");
    if (resource == nullptr) {
        return {};
    }
    const DWORD size = SizeofResource(module_, resource);
    HGLOBAL loaded = LoadResource(module_, resource);
    const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
    if (data == nullptr || size == 0) {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

Status SystemCertificateStores::Find(CertificateStore store, std::string_view thumbprint) {
    // The browser builds the chain from either; the machine's are looked at
    // explicitly too, so that they count even where the user's view lacks them.
    for (const StoreLocation where : kLocations) {
        if (FindCertificateByThumbprint(open_(StoreName(store), where), thumbprint,
                                        CertificatePurpose::ServerAuthentication) == S_OK) {
            return S_OK;
        }
    }
    return E_FAIL;
}

bool SystemCertificateStores::Distrusted(std::string_view thumbprint) {
    for (const StoreLocation where : kLocations) {
        unique_hcertstore disallowed = open_(L"Disallowed", where);
        // What cannot be read cannot show that the chain is trusted.
        if (!disallowed || FindCertificateByThumbprint(std::move(disallowed), thumbprint) == S_OK) {
            return true;
        }
    }
    return false;
}

Status SystemCertificateStores::Add(CertificateStore store, std::string_view resourceName) {
    return AddCertificateFromResource(blobs_, resourceName, open_(StoreName(store), StoreLocation::User));
}

}  // namespace wayfarer
