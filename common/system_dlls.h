// The calls this program makes into system DLLs that are not KnownDLLs on
// every Windows it runs on: wininet, crypt32, wintrust and version. An import of
// them would make the loader look beside the executable first (the user's
// Downloads folder) before a line of ours has run, so they are bound here
// at run time instead, from system32 only, into tables of typed function
// pointers. A table is whole or absent: callers treat an absent table as
// the call failing. Windows only.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>
#include <wintrust.h>
#include <winver.h>

namespace wayfarer {

// X(name) for each function of the DLL that the program calls.
#define WAYFARER_WININET_CALLS(X) \
    X(InternetOpenW)              \
    X(InternetOpenUrlW)           \
    X(InternetSetOptionW)         \
    X(InternetQueryDataAvailable) \
    X(InternetReadFile)           \
    X(InternetCloseHandle)        \
    X(HttpQueryInfoW)             \
    X(InternetGetConnectedState)  \
    X(FindFirstUrlCacheEntryExA)  \
    X(FindNextUrlCacheEntryExA)   \
    X(FindCloseUrlCache)          \
    X(DeleteUrlCacheEntryA)       \
    X(UnlockUrlCacheEntryFileA)

#define WAYFARER_CRYPT32_CALLS(X)          \
    X(CertOpenSystemStoreW)                \
    X(CertOpenStore)                       \
    X(CertCloseStore)                      \
    X(CertFindCertificateInStore)          \
    X(CertAddEncodedCertificateToStore)    \
    X(CertFreeCertificateContext)          \
    X(CertGetEnhancedKeyUsage)             \
    X(CryptHashCertificate)                \
    X(CryptHashCertificate2)               \
    X(CryptEncodeObjectEx)                 \
    X(CryptVerifyDetachedMessageSignature) \
    X(CryptMsgOpenToDecode)                \
    X(CryptMsgUpdate)                      \
    X(CryptMsgGetParam)                    \
    X(CryptMsgClose)

#define WAYFARER_WINTRUST_CALLS(X)       \
    X(WinVerifyTrust)                    \
    X(WTHelperProvDataFromStateData)     \
    X(WTHelperGetProvSignerFromChain)

#define WAYFARER_VERSION_CALLS(X) \
    X(GetFileVersionInfoSizeW)    \
    X(GetFileVersionInfoW)        \
    X(VerQueryValueW)

#define WAYFARER_CALL_SLOT(name) decltype(&::name) name = nullptr;

struct WinInetCalls {
    WAYFARER_WININET_CALLS(WAYFARER_CALL_SLOT)
};

struct Crypt32Calls {
    WAYFARER_CRYPT32_CALLS(WAYFARER_CALL_SLOT)
};

struct WinTrustCalls {
    WAYFARER_WINTRUST_CALLS(WAYFARER_CALL_SLOT)
};

struct VersionCalls {
    WAYFARER_VERSION_CALLS(WAYFARER_CALL_SLOT)
};

#undef WAYFARER_CALL_SLOT

// Each table, bound on first use (safe from any thread); null when the DLL
// cannot be loaded from system32 or lacks one of the functions. The DLL
// stays loaded for the rest of the process.
const WinInetCalls* WinInet() noexcept;
const Crypt32Calls* Crypt32() noexcept;
const WinTrustCalls* WinTrust() noexcept;
const VersionCalls* Version() noexcept;

}  // namespace wayfarer
