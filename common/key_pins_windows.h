// The pin of a certificate's key as crypt32 has it decoded. Windows only.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <optional>

#include "common/key_pins.h"
#include "common/system_dlls.h"

namespace wayfarer {

// The SHA-256 of the certificate's SubjectPublicKeyInfo, encoded as it was
// decoded: the same bytes the deployment hashed from the certificate. None
// when there is no certificate or it cannot be encoded or hashed.
std::optional<KeyPin> CertificateKeyPin(const Crypt32Calls& crypt, PCCERT_CONTEXT certificate);

}  // namespace wayfarer
