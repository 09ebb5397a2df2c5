/*
 * Runs the Windows trust provider over a file through its open handle and, when verification
 * succeeds, takes the leaf signer's key pin; VerifyHeldSignature wraps that for a held file by
 * rewinding it before and after the read and handing the facts to JudgeSignature. The WinTrust and
 * Crypt32 call tables are fetched on each call. Once past the input checks, the verify state that
 * the first WinVerifyTrust opens is closed by a second call with WTD_STATEACTION_CLOSE.
 */
#include "components/signature_windows.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "common/key_pins_windows.h"
#include "common/system_dlls.h"

namespace wayfarer {

SignatureFacts ReadSignature(HANDLE file, const std::wstring& path) {
    SignatureFacts facts;
    // Starts as a failure so that each early return reports the signature as unverified.
    facts.trust = static_cast<uint32_t>(TRUST_E_SYSTEM_ERROR);
    const WinTrustCalls* trust = WinTrust();
    const Crypt32Calls* crypt = Crypt32();
    if (trust == nullptr || crypt == nullptr || file == nullptr || file == INVALID_HANDLE_VALUE) {
        return facts;
    }
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = path.c_str();
    info.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // No window: nothing is ever shown to the user from here.
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    facts.trust = static_cast<uint32_t>(trust->WinVerifyTrust(noWindow, &action, &data));
    if (facts.trust == trust_result::kTrusted) {
        // The provider data lives in the verify state, so it is read before that state is closed
        // below.
        CRYPT_PROVIDER_DATA* provider = trust->WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider != nullptr ? trust->WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        // Index 0 of the signer's chain is the leaf certificate that signed the file.
        if (signer != nullptr && signer->csCertChain > 0 && signer->pasCertChain != nullptr) {
            facts.signerKey = CertificateKeyPin(*crypt, signer->pasCertChain[0].pCert);
        }
    }
    // Closing releases hWVTStateData and must follow the signer read, which points into it.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    trust->WinVerifyTrust(noWindow, &action, &data);
    return facts;
}

SignatureVerdict VerifyHeldSignature(const HeldFile& file, const KeyPins& pins) {
    if (pins.empty()) {
        return SignatureVerdict::NotChecked;
    }
    if (!file.IsOpen() || !file.Rewind()) {
        return SignatureVerdict::Invalid;
    }
    const SignatureFacts facts = ReadSignature(file.Handle(), file.Path());
    // A failed rewind after a good read still gives Invalid, because callers rely on the position
    // being at the start.
    const bool rewound = file.Rewind();
    return rewound ? JudgeSignature(pins, facts) : SignatureVerdict::Invalid;
}

}  // namespace wayfarer
