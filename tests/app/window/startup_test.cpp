// The single-instance lock (and who holds it), also across processes and
// through wayfarer.exe itself, which waits for the previous executable first.
#include "app/window/single_instance.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

#include "app/window/wayfarer_app.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

using test::StartProgram;
using test::WaitForExit;
using test::Widen;

// Where the system makes no private namespaces (Wine 8 has no boundary
// descriptors), no holder can be proven an elevated Wayfarer: the second
// start is refused all the same, and says by whom.
InstanceLock RefusedBeside(const SingleInstance& holder) {
    return holder.mark ? InstanceLock::AlreadyRunning : InstanceLock::HeldByOther;
}

TEST(SingleInstance, SecondLockInTheSameSessionIsRefusedUntilTheFirstEnds) {
    const wchar_t* const name = L"{wayfarer-test-lock-in-process}";
    SingleInstance first = AcquireSingleInstance(name);
    ASSERT_EQ(first.state, InstanceLock::Acquired);
    EXPECT_TRUE(first.mutex);

    const SingleInstance second = AcquireSingleInstance(name);
    EXPECT_EQ(second.state, RefusedBeside(first));
    EXPECT_FALSE(second.mutex) << "the refused instance keeps no handle";
    EXPECT_FALSE(second.mark);

    first.mutex.reset();
    EXPECT_EQ(AcquireSingleInstance(name).state, InstanceLock::Acquired)
        << "the lock lives exactly as long as its holder";
}

TEST(SingleInstance, IsSharedAcrossProcesses) {
    const std::wstring helper = Widen(WAYFARER_LOCK_HELPER);
    const wchar_t* const name = L"{wayfarer-test-lock-across-processes}";

    EXPECT_EQ(WaitForExit(StartProgram(helper, name)), 0) << "free: the helper takes it";
    {
        const SingleInstance held = AcquireSingleInstance(name);
        ASSERT_EQ(held.state, InstanceLock::Acquired);
        EXPECT_EQ(WaitForExit(StartProgram(helper, name)), held.mark ? 1 : 3)
            << "held here: the helper is refused";
    }
    EXPECT_EQ(WaitForExit(StartProgram(helper, name)), 0) << "released: the helper takes it again";
}

TEST(SingleInstance, ARunningWayfarerIsProvenByItsMark) {
    const wchar_t* const name = L"{wayfarer-test-lock-marked}";
    const SingleInstance held = AcquireSingleInstance(name);
    ASSERT_EQ(held.state, InstanceLock::Acquired);
    if (!held.mark) {
        GTEST_SKIP() << "no private namespaces here (Wine 8: CreateBoundaryDescriptorW fails and "
                        "CreatePrivateNamespaceW is unimplemented), so no holder is proven ours and "
                        "a second start always names the holder; ending silently beside a running "
                        "Wayfarer is Windows-only";
    }
    EXPECT_TRUE(held.space);
    EXPECT_EQ(AcquireSingleInstance(name).state, InstanceLock::AlreadyRunning);
    EXPECT_EQ(WaitForExit(StartProgram(Widen(WAYFARER_LOCK_HELPER), name)), 1);
}

// Anyone can take the name first: a program of the user's, without
// elevation. Such a holder is named, never taken for a running Wayfarer.
TEST(SingleInstance, ForeignHolderIsNamedNotTakenForARunningWayfarer) {
    const wchar_t* const name = L"{wayfarer-test-lock-foreign}";
    const std::wstring helper = Widen(WAYFARER_LOCK_HELPER);
    PSECURITY_DESCRIPTOR closed = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                     &closed, nullptr));
    const unique_hlocal closedOwner(closed);
    SECURITY_ATTRIBUTES noOneElse{sizeof(noOneElse), closed, FALSE};
    const struct {
        const char* holder;
        std::function<HANDLE()> create;
    } holders[] = {
        {"a mutex of that name", [&] { return CreateMutexW(nullptr, FALSE, name); }},
        {"an owned mutex of that name", [&] { return CreateMutexW(nullptr, TRUE, name); }},
        {"a mutex no one else may open", [&] { return CreateMutexW(&noOneElse, TRUE, name); }},
        {"an event of that name", [&] { return CreateEventW(nullptr, TRUE, FALSE, name); }},
    };
    for (const auto& h : holders) {
        unique_handle foreign(h.create());
        ASSERT_TRUE(foreign) << h.holder;
        EXPECT_EQ(AcquireSingleInstance(name).state, InstanceLock::HeldByOther) << h.holder;
        EXPECT_EQ(WaitForExit(StartProgram(helper, name)), 3) << h.holder << ", from another process";
        foreign.reset();
        EXPECT_EQ(AcquireSingleInstance(name).state, InstanceLock::Acquired) << "once it is gone";
    }
}

// A top-level window of that process with that title.
struct WindowSearch {
    DWORD processId;
    std::wstring title;
    bool found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    WindowSearch& search = *reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    if (owner == search.processId && search.title == text) {
        search.found = true;
        return FALSE;
    }
    return TRUE;
}

bool HasWindowTitled(DWORD processId, const std::wstring& title) {
    WindowSearch search{processId, title, false};
    EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// wayfarer.exe itself, with the real lock held by this test so that it never
// gets as far as its window. Beside a proven Wayfarer it ends without a word
// (0); without private namespaces it names the holder in a notice, which
// cannot show without a display (the tests run without one) and so ends too.
TEST(WayfarerStartUp, EndsBesideARunningInstanceAndWaitsForTheOldFileFirst) {
    const std::wstring exe = Widen(WAYFARER_EXE);
    const std::wstring old = exe + L".old";
    const SingleInstance running = AcquireSingleInstance();
    ASSERT_EQ(running.state, InstanceLock::Acquired)
        << "another wayfarer.exe is running in this Wine prefix";
    const long refused = running.mark ? 0 : kExitLockTaken;

    // A plain start ends at once, without a window.
    EXPECT_EQ(WaitForExit(StartProgram(exe, L"")), refused);

    // "/update" in another case, or in second place, leaves the old file alone.
    for (const wchar_t* arguments : {L"/UPDATE", L"x /update"}) {
        unique_hfile file(CreateFileW(old.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        file.reset();
        EXPECT_EQ(WaitForExit(StartProgram(exe, arguments)), refused);
        EXPECT_NE(GetFileAttributesW(old.c_str()), INVALID_FILE_ATTRIBUTES)
            << "arguments: " << testing::PrintToString(std::wstring(arguments));
    }

    // "/update" with the old file still in use: it cannot end before the
    // file is released (its bound is far off), then it deletes the file and,
    // finding the lock taken, ends.
    unique_hfile held(CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const test::Started updating = StartProgram(exe, L"/update");
    ASSERT_TRUE(updating.ok());
    EXPECT_FALSE(test::HasEnded(updating)) << "it must wait for the previous instance's file";
    held.reset();
    EXPECT_EQ(WaitForExit(updating), refused);
    EXPECT_EQ(GetFileAttributesW(old.c_str()), INVALID_FILE_ATTRIBUTES) << "the old file is deleted";

    // "/update" without an old file goes straight on.
    EXPECT_EQ(WaitForExit(StartProgram(exe, L"/update")), refused);
    DeleteFileW(old.c_str());
}

// A program of the user's has taken the name first: wayfarer.exe says so
// instead of ending without a word.
TEST(WayfarerStartUp, SaysSoWhenAnotherProgramHoldsTheLock) {
    const unique_handle foreign(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
    ASSERT_TRUE(foreign);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
        << "another wayfarer.exe is running in this Wine prefix";
    const test::Started started = StartProgram(Widen(WAYFARER_EXE), L"");
    ASSERT_TRUE(started.ok());
    // On a desktop the notice waits for the user; without a display (the
    // tests under Wine) it cannot show, and the program ends.
    if (WaitForSingleObject(started.process.get(), 10000) != WAIT_OBJECT_0) {
        const bool shown = HasWindowTitled(GetProcessId(started.process.get()), L"Lunmar银行网银助手");
        TerminateProcess(started.process.get(), 0);
        EXPECT_TRUE(shown) << "it neither ended nor showed its notice";
        return;
    }
    EXPECT_EQ(WaitForExit(started), kExitLockTaken) << "refused with a notice, not without a word";
}

}  // namespace
}  // namespace wayfarer
