// Start-up before the window: the "/update" argument, the wait for the
// previous executable, the single-instance lock (and who holds it), also
// across processes and through wayfarer.exe itself.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

#include "app/wayfarer_app.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

using test::StartProgram;
using test::WaitForExit;
using test::Widen;

TEST(IsUpdateStart, OnlyTheExactFirstArgument) {
    const struct {
        const wchar_t* commandLine;
        bool update;
    } cases[] = {
        {L"wayfarer.exe /update", true},
        {L"\"C:\\Program Files\\Lunmar\\wayfarer.exe\" /update", true},
        {L"wayfarer.exe \"/update\"", true},
        {L"wayfarer.exe /update more", true},
        {L"wayfarer.exe", false},
        {L"wayfarer.exe /UPDATE", false},
        {L"wayfarer.exe /Update", false},
        {L"wayfarer.exe update", false},
        {L"wayfarer.exe /updates", false},
        {L"wayfarer.exe other /update", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUpdateStart(c.commandLine), c.update) << "command line: [" << c.commandLine << "]";
    }
    EXPECT_FALSE(IsUpdateStart(nullptr));
}

TEST(OldExecutablePath, IsTheModulePathWithOldAppended) {
    wchar_t module[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(OldExecutablePath(), std::wstring(module, length) + L".old");
}

class OldFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t folder[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
        path = std::wstring(folder) + L"wayfarer-startup-" +
               Widen(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               L".exe.old";
        DeleteFileW(path.c_str());
    }
    void TearDown() override {
        held.reset();
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
    void Create() {
        unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
    }
    // Open without delete sharing: as the previous instance's mapped image.
    void Hold() {
        held.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
    }
    bool Exists() const { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    std::wstring path;
    unique_hfile held;
    int pauses = 0;
};

TEST_F(OldFileTest, NoFileMeansNoWait) {
    EXPECT_EQ(RemoveOldExecutable(path, 300, [this] { ++pauses; }), OldFileOutcome::Absent);
    EXPECT_EQ(pauses, 0);
}

TEST_F(OldFileTest, DeletableFileIsDeletedAtOnce) {
    Create();
    EXPECT_EQ(RemoveOldExecutable(path, 300, [this] { ++pauses; }), OldFileOutcome::Deleted);
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(Exists());
}

TEST_F(OldFileTest, WaitsWhileTheFileIsHeldAndDeletesItOnRelease) {
    Create();
    Hold();
    // The previous instance ends during the third pause.
    const OldFileOutcome outcome = RemoveOldExecutable(path, 300, [this] {
        if (++pauses == 3) {
            held.reset();
        }
    });
    EXPECT_EQ(outcome, OldFileOutcome::Deleted);
    EXPECT_EQ(pauses, 3) << "it kept trying while the file was held, and stopped when it could delete";
    EXPECT_FALSE(Exists());
}

// Reads PendingFileRenameOperations, the list of moves made at the next boot.
std::wstring PendingRenames() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    const unique_hkey owner(key);
    DWORD size = 0;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                     reinterpret_cast<BYTE*>(value.data()), &size);
    return value;
}

// Held for ever: start-up goes on, and nothing is left for the next boot to
// do. The folder is the user's, who could by then make the name lead to a
// file of the system's, which SYSTEM would delete.
TEST_F(OldFileTest, FileHeldForeverIsLeftAndNothingIsScheduledForTheNextBoot) {
    Create();
    Hold();
    const std::wstring pendingBefore = PendingRenames();
    const OldFileOutcome outcome = RemoveOldExecutable(path, 4, [this] { ++pauses; });
    EXPECT_EQ(outcome, OldFileOutcome::Left);
    EXPECT_EQ(pauses, 3) << "four tries, a pause between each two";
    EXPECT_TRUE(Exists());
    // The system keeps the name in the NT form (\??\C:\...).
    EXPECT_EQ(PendingRenames().find(path.substr(2)), std::wstring::npos)
        << "a delete at the next boot was registered for a path in the user's folder";
    EXPECT_EQ(PendingRenames(), pendingBefore);
}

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
