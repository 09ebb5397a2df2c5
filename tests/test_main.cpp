// The test programs' entry point: GoogleTest's own, and on Windows a quiet
// end for the thread GoogleTest starts to watch the main thread.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <set>

#include "common/handles.h"

namespace {

std::set<DWORD> OtherThreads() {
    std::set<DWORD> ids;
    const wayfarer::unique_hfile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        return ids;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId() && entry.th32ThreadID != ::GetCurrentThreadId()) {
            ids.insert(entry.th32ThreadID);
        }
    }
    return ids;
}

// GoogleTest gives each thread that traces or fails a thread of its own,
// started on first use, that waits for it to end; the main thread's waits
// until the process ends, which then has to end it. Wine (8.0, 32-bit)
// sometimes crashes while it ends a thread that waits, after every test
// has passed. So the main thread's watcher is started here, where it can be
// told apart, and the main thread ends before the process does: the
// watcher then ends by itself, and the process ends once it has.
HANDLE StartMainThreadWatcher() {
    const std::set<DWORD> before = OtherThreads();
    { SCOPED_TRACE("start"); }
    for (const DWORD id : OtherThreads()) {
        if (before.count(id) == 0) {
            return ::OpenThread(SYNCHRONIZE, FALSE, id);
        }
    }
    return nullptr;
}

// What the last thread needs; its handles stay open until the process ends.
struct Ending {
    HANDLE mainThread = nullptr;
    HANDLE watcher = nullptr;
    int result = 0;
} ending;

DWORD WINAPI EndAfterWatcher(void*) {
    ::WaitForSingleObject(ending.mainThread, INFINITE);
    ::WaitForSingleObject(ending.watcher, 10000);
    std::exit(ending.result);
}

}  // namespace
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    wayfarer::unique_handle watcher(StartMainThreadWatcher());
#endif
    const int result = RUN_ALL_TESTS();
#ifdef _WIN32
    if (watcher && ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                                     &ending.mainThread, SYNCHRONIZE, FALSE, 0)) {
        ending.watcher = watcher.release();
        ending.result = result;
        if (wayfarer::unique_handle(::CreateThread(nullptr, 0, &EndAfterWatcher, nullptr, 0, nullptr))) {
            ::ExitThread(0);
        }
    }
#endif
    return result;
}
