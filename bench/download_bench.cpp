// One HTTPS download under Wine, timed: ours (DownloadWithin, on a thread of
// its own under the idle bound, as the program downloads) against a minimal
// WinINet loop (one request, fixed-size reads straight into the file), which
// stands for the most the platform gives here, and that loop at other read
// sizes, which is what the read size of ours was chosen from.
// download_bench.sh starts the fake bank server, serves the body, runs this
// program and curl, and prints the ratios from what both report.
//
// Usage: download_bench.exe PATH REPETITIONS
//   PATH is the body's path on the server, e.g. /body.bin; it is also the
//   file under WAYFARER_E2E_ROOT that every download is compared with.
// Each download asks for PATH?VARIANT-REPETITION, so the server counts each
// on its own. Prints one line per download:
//   download VARIANT REPETITION SECONDS BYTES
// and exits non-zero when a download did not give the served file.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/text.h"
#include "config/http_windows.h"
#include "config/retrieval.h"
#include "tests/e2e/e2e_support.h"

namespace {

using wayfarer::unique_hfile;
using wayfarer::unique_hinternet;

double Now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The platform's loop: the same session and request flags as ours, one
// request, reads of `readSize` written as they come. The bytes stored, or
// -1 on any failure.
int64_t MinimalLoop(const std::wstring& url, const std::wstring& target, DWORD readSize) {
    const unique_hinternet session(
        ::InternetOpenW(L"Mozilla/5.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) {
        return -1;
    }
    const unique_hinternet request(
        ::InternetOpenUrlW(session.get(), url.c_str(), nullptr, 0, wayfarer::RequestFlags(url), 1));
    const unique_hfile file(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!request || !file) {
        return -1;
    }
    std::vector<char> buffer(readSize);
    int64_t stored = 0;
    for (;;) {
        DWORD read = 0;
        if (!::InternetReadFile(request.get(), buffer.data(), readSize, &read)) {
            return -1;
        }
        if (read == 0) {
            return stored;
        }
        DWORD written = 0;
        if (!::WriteFile(file.get(), buffer.data(), read, &written, nullptr) || written != read) {
            return -1;
        }
        stored += read;
    }
}

// True when the file at `path` holds exactly `body`.
bool Holds(const std::wstring& path, const std::string& body) {
    const unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    std::vector<char> buffer(1 << 20);
    size_t at = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return at == body.size();
        }
        if (read > body.size() - at || std::memcmp(buffer.data(), body.data() + at, read) != 0) {
            return false;
        }
        at += read;
    }
}

int64_t Ours(const std::wstring& url, const std::wstring& target) {
    const uint32_t result = wayfarer::DownloadWithin(wayfarer::kDownloadIdleBound, url, target, nullptr);
    return result == 0 ? -1 : static_cast<int64_t>(result);
}

struct Variant {
    const char* name;
    DWORD readSize;  // 0: ours
};

// Ours and the minimal loop first: the ratio is taken between them.
const Variant kVariants[] = {
    {"ours", 0},          {"minimal-64k", 65536}, {"minimal-4k", 4096},
    {"minimal-16k", 16384}, {"minimal-256k", 262144}, {"minimal-1m", 1048576},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH REPETITIONS\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int repetitions = std::atoi(argv[2]);
    const std::wstring port = wayfarer::e2e::Env(L"WAYFARER_E2E_PORT");
    const std::wstring root = wayfarer::e2e::Env(L"WAYFARER_E2E_ROOT");
    if (port.empty() || root.empty() || repetitions < 1) {
        std::fprintf(stderr, "run through bench/download_bench.sh, which starts the fake bank server\n");
        return 2;
    }
    if (!wayfarer::e2e::TrustTestCa()) {
        std::fprintf(stderr, "the test CA could not be added to the user's ROOT store\n");
        return 1;
    }
    std::wstring served = wayfarer::Utf8ToWide(path);
    for (wchar_t& c : served) {
        c = c == L'/' ? L'\\' : c;
    }
    const std::string body = wayfarer::e2e::ReadFile(root + served);
    wchar_t temp[MAX_PATH];
    if (body.empty() || ::GetTempPathW(MAX_PATH, temp) == 0) {
        std::fprintf(stderr, "nothing served at %s\n", path.c_str());
        return 1;
    }
    const std::wstring target = std::wstring(temp) + L"wayfarer-download-bench.bin";

    int failures = 0;
    // Variants take turns within each repetition, so a slow spell of the
    // machine falls on all of them alike.
    for (int r = 1; r <= repetitions; ++r) {
        for (const Variant& v : kVariants) {
            const std::string query = "?" + std::string(v.name) + "-" + std::to_string(r);
            const std::wstring url = L"https://localhost:" + port + wayfarer::Utf8ToWide(path + query);
            const double start = Now();
            const int64_t stored = v.readSize == 0 ? Ours(url, target) : MinimalLoop(url, target, v.readSize);
            const double seconds = Now() - start;
            if (stored != static_cast<int64_t>(body.size()) || !Holds(target, body)) {
                std::fprintf(stderr, "%s, repetition %d: the download is not the served file\n", v.name, r);
                ++failures;
            }
            ::DeleteFileW(target.c_str());
            std::printf("download %s %d %.6f %lld\n", v.name, r, seconds, static_cast<long long>(stored));
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
