// The planting test's helper, run from the folder the DLLs and tools are
// planted in, as the executables are. It starts as they do (the DLL search
// restricted first) and then:
//   /trust           makes the runner's test CA trusted (e2e_support.h)
//   /caches LIBRARY  clears the browser's caches as the repair does: first
//                    with LIBRARY (a stand-in for InetCpl.cpl, copied into
//                    system32 for the run) and waits until the system's
//                    rundll32 has run it, then the SSL cache and the real
//                    InetCpl.cpl's clearing
//   /window PREFIX   waits for a top-level window whose caption starts
//                    with PREFIX (a minute at most) and ends its process
// Exit code 0 when it did what it was asked, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

#include "checks/browser.h"
#include "common/system_folders.h"
#include "tests/e2e/e2e_support.h"

namespace {

constexpr wchar_t kStandIn[] = L"wayfarer-test-clear.cpl";

bool WaitFor(const std::wstring& path) {
    for (int i = 0; i < 600; ++i) {
        if (wayfarer::e2e::Exists(path)) {
            return true;
        }
        ::Sleep(100);
    }
    return false;
}

int ClearCaches(const std::wstring& library) {
    const std::wstring installed = wayfarer::SystemFile(kStandIn);
    if (installed.empty() || !::CopyFileW(library.c_str(), installed.c_str(), FALSE)) {
        std::fprintf(stderr, "plant_probe: cannot copy the stand-in library into the system folder\n");
        return 1;
    }
    const std::wstring ran = wayfarer::e2e::Env(L"WAYFARER_PLANT_MARKERS") + L"\\clear-tracks.ran";
    const bool started = wayfarer::ClearBrowserCache(kStandIn);
    const bool done = WaitFor(ran);
    // rundll32 may still hold it for a moment.
    for (int i = 0; i < 50 && !::DeleteFileW(installed.c_str()); ++i) {
        ::Sleep(100);
    }
    const std::string bytes = wayfarer::e2e::ReadFile(ran);
    const std::wstring arguments(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::printf("stand-in clearing: started %d, ran %d, arguments [%ls]\n", started, done, arguments.c_str());
    std::printf("SSL cache cleared: %d\n", wayfarer::ClearSslCache());
    std::printf("browser cache cleared: %d\n", wayfarer::ClearBrowserCache());
    return started && done && arguments == L"264" ? 0 : 1;
}

struct WindowSearch {
    std::wstring prefix;
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    wchar_t caption[256] = {};
    ::GetWindowTextW(window, caption, 256);
    if (std::wstring(caption).compare(0, search->prefix.size(), search->prefix) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int CloseWindowWhenShown(const std::wstring& prefix) {
    WindowSearch search{prefix};
    for (int i = 0; i < 600 && search.found == nullptr; ++i) {
        ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) {
            ::Sleep(100);
        }
    }
    if (search.found == nullptr) {
        std::fprintf(stderr, "plant_probe: no window came up\n");
        return 1;
    }
    wchar_t windowClass[64] = {};
    ::GetClassNameW(search.found, windowClass, 64);
    std::printf("window up, class %ls\n", windowClass);
    // Its start-up is what is tested: the process ends here.
    DWORD processId = 0;
    ::GetWindowThreadProcessId(search.found, &processId);
    const wayfarer::unique_handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    return process && ::TerminateProcess(process.get(), 0) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wayfarer::RestrictDllSearch();
    const std::wstring action = argc > 1 ? argv[1] : L"";
    if (action == L"/trust" && argc == 2) {
        return wayfarer::e2e::TrustTestCa() ? 0 : 1;
    }
    if (action == L"/caches" && argc == 3) {
        return ClearCaches(argv[2]);
    }
    if (action == L"/window" && argc == 3) {
        return CloseWindowWhenShown(argv[2]);
    }
    std::fprintf(stderr, "usage: plant_probe /trust | /caches LIBRARY | /window PREFIX\n");
    return 2;
}
