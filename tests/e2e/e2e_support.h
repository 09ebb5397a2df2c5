// What the end-to-end test programs share: the settings their runner gives
// them (bank_server.sh), small file helpers, and trusting the runner's test
// CA in the run's own Wine prefix. Windows only.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "common/handles.h"
#include "common/system_dlls.h"

namespace wayfarer::e2e {

inline std::wstring Env(const wchar_t* name) {
    wchar_t buffer[1024];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 1024);
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

inline std::string ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What the fake bank server counted for one path, query included.
struct PathCounts {
    int requests = 0;
    int answered = 0;
    unsigned long long sent = 0;  // body bytes written to the connection
};

// From the server's counts file (WAYFARER_E2E_COUNTS): one line per path,
// "REQUESTS ANSWERED SENT PATH". All zero for a path never asked for.
inline PathCounts CountsFor(const std::string& path) {
    PathCounts counts;
    std::istringstream lines(ReadFile(Env(L"WAYFARER_E2E_COUNTS")));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        PathCounts entry;
        std::string rest;
        if (fields >> entry.requests >> entry.answered >> entry.sent && fields.get() == ' ' &&
            std::getline(fields, rest) && rest == path) {
            counts = entry;
        }
    }
    return counts;
}

inline int RequestsFor(const std::string& path) { return CountsFor(path).requests; }

inline bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Adds the runner's test CA (WAYFARER_E2E_CA) to the user's ROOT store. The
// prefix is the run's own and goes with it, so nothing is removed. False
// when there is no CA or it cannot be added.
inline bool TrustTestCa() {
    const std::string ca = ReadFile(Env(L"WAYFARER_E2E_CA"));
    if (ca.empty()) {
        return false;
    }
    // Bound as the program binds it: the planting test runs this from the
    // folder it plants crypt32.dll in.
    const Crypt32Calls* crypt = Crypt32();
    if (crypt == nullptr) {
        return false;
    }
    const unique_hcertstore store(crypt->CertOpenSystemStoreW(0, L"ROOT"));
    return store && crypt->CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                                            reinterpret_cast<const BYTE*>(ca.data()),
                                                            static_cast<DWORD>(ca.size()),
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
}

}  // namespace wayfarer::e2e
