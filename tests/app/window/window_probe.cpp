// wine.app.window's helper, run beside wayfarer.exe on the same display:
//   window_probe PREFIX LOG REFERENCE [/escape]
// Waits (30 s at most) for the top-level window whose caption starts with
// PREFIX and prints its DPI, outer size and client size. Then, as a user
// would, answers each message box of that process with its first button,
// until LOG (the window's page calls) holds as many lines as REFERENCE
// (the console checker's) or 30 s have passed. Then it closes the window as
// its close box does (WM_CLOSE), or with /escape as a press of Escape
// does, through the dialog's own message loop, and waits (10 s at most) for
// the process to end, or ends it. Prints one "name values" line for each finding:
//   wine 0|1 | dpi D | window W H | client W H | box TITLE | calls N |
//   exit CODE MS | left N
// Exit code 0 when the window came up and its process ended, 1 otherwise.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/window/dpi.h"
#include "common/handles.h"
#include "common/text.h"

namespace {

struct Search {
    std::wstring prefix;
    DWORD process = 0;  // 0: any
    HWND skip = nullptr;
    // The dialog, not one of its message boxes, whose title starts alike:
    // only the dialog has a minimize box.
    bool dialog = false;
    HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (window == search->skip || !::IsWindowVisible(window) ||
        (search->process != 0 && process != search->process) ||
        (search->dialog && (::GetWindowLongW(window, GWL_STYLE) & WS_MINIMIZEBOX) == 0)) {
        return TRUE;
    }
    wchar_t caption[256] = {};
    ::GetWindowTextW(window, caption, 256);
    if (std::wstring(caption).compare(0, search->prefix.size(), search->prefix) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopLevel(const std::wstring& prefix, DWORD process, HWND skip, bool dialog) {
    Search search{prefix, process, skip, dialog};
    ::EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

size_t Lines(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    size_t count = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++count;
    }
    return count;
}

// Any visible window of the process other than the dialog is a message box
// (a task dialog, or the message box where there is none): its first button.
void AnswerBoxes(DWORD process, HWND dialog) {
    while (const HWND box = FindTopLevel(L"", process, dialog, false)) {
        wchar_t title[256] = {};
        ::GetWindowTextW(box, title, 256);
        std::printf("box %s\n", wayfarer::WideToUtf8(title).c_str());
        std::fflush(stdout);
        ::SendMessageW(box, TDM_CLICK_BUTTON, IDOK, 0);
        if (::IsWindow(box)) {
            ::SendMessageW(box, WM_COMMAND, IDOK, 0);
        }
        for (int i = 0; i < 50 && ::IsWindowVisible(box); ++i) {
            ::Sleep(20);
        }
        if (::IsWindowVisible(box)) {
            std::fprintf(stderr, "window_probe: the box \"%s\" does not go\n", wayfarer::WideToUtf8(title).c_str());
            return;
        }
    }
}

int ProcessesNamed(const wchar_t* name) {
    const wayfarer::unique_handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return -1;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, name) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool escape = argc == 5 && std::wstring(argv[4]) == L"/escape";
    if (argc != 4 && !escape) {
        std::fprintf(stderr, "usage: window_probe PREFIX LOG REFERENCE [/escape]\n");
        return 2;
    }
    // Sizes in the window's own pixels: an unaware caller would get them
    // scaled back to 96 DPI.
    ::SetProcessDPIAware();
    const std::wstring prefix = argv[1];
    const std::wstring log = argv[2];
    const size_t expected = Lines(argv[3]);

    HWND dialog = nullptr;
    for (int i = 0; i < 300 && dialog == nullptr; ++i) {
        dialog = FindTopLevel(prefix, 0, nullptr, true);
        if (dialog == nullptr) {
            ::Sleep(100);
        }
    }
    if (dialog == nullptr) {
        std::fprintf(stderr, "window_probe: no window came up\n");
        return 1;
    }
    DWORD processId = 0;
    ::GetWindowThreadProcessId(dialog, &processId);
    const wayfarer::unique_handle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId));
    if (!process) {
        std::fprintf(stderr, "window_probe: cannot open the window's process (error %lu)\n", ::GetLastError());
        return 1;
    }

    RECT outer{};
    RECT client{};
    ::GetWindowRect(dialog, &outer);
    ::GetClientRect(dialog, &client);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    std::printf("wine %d\ndpi %u\nwindow %ld %ld\nclient %ld %ld\n", wine, wayfarer::WindowDpi(dialog),
                outer.right - outer.left, outer.bottom - outer.top, client.right, client.bottom);
    std::fflush(stdout);

    for (int i = 0; i < 300 && Lines(log) < expected; ++i) {
        AnswerBoxes(processId, dialog);
        ::Sleep(100);
    }
    // A call too many would come right after the last one expected.
    ::Sleep(500);
    AnswerBoxes(processId, dialog);
    std::printf("calls %zu\n", Lines(log));

    const DWORD closing = ::GetTickCount();
    if (escape) {
        // Queued for the window's thread, as the keyboard would: its modal
        // loop, not its window procedure, sees it first.
        const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)) << 16;
        ::PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, scan | 1);
        ::PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, scan | 1 | (LPARAM{3} << 30));
    } else {
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    const DWORD waited = ::WaitForSingleObject(process.get(), 10000);
    DWORD exitCode = STILL_ACTIVE;
    ::GetExitCodeProcess(process.get(), &exitCode);
    const DWORD took = ::GetTickCount() - closing;
    if (waited != WAIT_OBJECT_0) {
        std::fprintf(stderr, "window_probe: the window's process did not end; ended here\n");
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }
    std::printf("exit %lu %lu\nleft %d\n", exitCode, took, ProcessesNamed(L"wayfarer.exe"));
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}
