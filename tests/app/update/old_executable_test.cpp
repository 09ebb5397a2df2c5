// The start of an updated instance: the "/update" argument and the wait for
// the previous executable, which stays mapped until its instance has ended.
#include "app/update/old_executable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/handles.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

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

}  // namespace
}  // namespace wayfarer
