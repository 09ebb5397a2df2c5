// The local copy on the real file system: the one this program writes is
// read back as ours; one any other program could have written is not.
// Wine keeps a file's security descriptor as given (it does not enforce it),
// so what is tested here is what the program writes and what it reads back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_security_windows.h"
#include "common/handles.h"
#include "config/retrieval_windows.h"
#include "tests/common/file_owners_windows.h"

namespace wayfarer {
namespace {

constexpr const wchar_t* kCopy = L".\\item.xml";

class LocalCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"wayfarer-local-copy-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        wchar_t current[MAX_PATH];
        ::GetCurrentDirectoryW(MAX_PATH, current);
        previous_ = current;
        ASSERT_TRUE(::SetCurrentDirectoryW(folder_.c_str()));
    }
    void TearDown() override {
        ::SetFileAttributesW(kCopy, FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(kCopy);
        ::SetCurrentDirectoryW(previous_.c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    // What another program of the user's writes: scrambled like ours, with
    // the folder's inherited access list.
    static void WritePlainly(std::string text) {
        ScrambleText(text);
        ::SetFileAttributesW(kCopy, FILE_ATTRIBUTE_NORMAL);
        unique_hfile file(::CreateFileW(kCopy, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }

    std::wstring folder_;
    std::wstring previous_;
};

const std::string kDocument = "<checkitems base=\"https://server/\"></checkitems>";

TEST_F(LocalCopyTest, TheCopyThisProgramWroteIsOurs) {
    SaveLocalCopy(kDocument);
    const LocalCopyRead copy = LoadLocalCopy();
    EXPECT_EQ(copy.text, kDocument);
    if (!test::PlatformKeepsFileOwners()) {
        EXPECT_FALSE(copy.ours);
        GTEST_SKIP() << test::kOwnersNotKept;
    }
    EXPECT_TRUE(copy.ours);

    // Read back: owner Administrators, only Administrators and SYSTEM.
    unique_hfile file(::CreateFileW(kCopy, READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    FileSecurity security;
    ASSERT_TRUE(ReadFileSecurity(file.get(), security));
    EXPECT_EQ(security.owner, Trustee::Administrators);
    ASSERT_TRUE(security.hasAccessList);
    for (const AccessEntry& entry : security.entries) {
        EXPECT_NE(entry.trustee, Trustee::Other);
    }
}

TEST_F(LocalCopyTest, ACopyAnyoneElseCouldHaveWrittenIsNotOurs) {
    WritePlainly(kDocument);
    const LocalCopyRead copy = LoadLocalCopy();
    EXPECT_EQ(copy.text, kDocument);
    EXPECT_FALSE(copy.ours);
}

// Our copy deleted and another put in its place (the user may delete in
// their own folder): the newcomer is not ours. Saving again makes it ours.
TEST_F(LocalCopyTest, AReplacedCopyIsNotOursUntilSavedAgain) {
    SaveLocalCopy(kDocument);
    ::SetFileAttributesW(kCopy, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(::DeleteFileW(kCopy));
    WritePlainly("<checkitems base=\"https://elsewhere/\"></checkitems>");
    EXPECT_FALSE(LoadLocalCopy().ours);

    SaveLocalCopy(kDocument);  // over the other one: created anew, with our descriptor
    const LocalCopyRead copy = LoadLocalCopy();
    EXPECT_EQ(copy.text, kDocument);
    if (!test::PlatformKeepsFileOwners()) {
        GTEST_SKIP() << test::kOwnersNotKept;
    }
    EXPECT_TRUE(copy.ours);
}

// The name .\item.xml hard-linked to a file the user may not change (the
// hosts file, say): neither saving nor loading changes that file's
// attributes or content, and the link is no copy of ours.
TEST_F(LocalCopyTest, AHardLinkInPlaceOfTheCopyLeavesTheLinkedFileAlone) {
    const std::wstring victim = folder_ + L"\\victim";
    {
        unique_hfile file(::CreateFileW(victim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), "127.0.0.1 localhost", 19, &written, nullptr));
    }
    ASSERT_TRUE(::SetFileAttributesW(victim.c_str(), FILE_ATTRIBUTE_READONLY));
    if (!::CreateHardLinkW(kCopy, victim.c_str(), nullptr)) {
        ::SetFileAttributesW(victim.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(victim.c_str());
        GTEST_SKIP() << "this file system makes no hard links (error " << ::GetLastError() << ")";
    }
    const LocalCopyRead read = LoadLocalCopy();
    EXPECT_FALSE(read.ours);
    // Wine adds the archive bit of its own accord.
    constexpr DWORD kWatched = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(::GetFileAttributesW(victim.c_str()) & kWatched, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
        << "loading changed the linked file's attributes";
    SaveLocalCopy(kDocument);
    EXPECT_EQ(::GetFileAttributesW(victim.c_str()) & kWatched, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
        << "saving changed the linked file's attributes";
    {
        unique_hfile file(::CreateFileW(victim.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
        ASSERT_TRUE(file);
        char content[64] = {};
        DWORD read = 0;
        ASSERT_TRUE(::ReadFile(file.get(), content, sizeof content, &read, nullptr));
        EXPECT_EQ(std::string(content, read), "127.0.0.1 localhost");
    }
    EXPECT_FALSE(LoadLocalCopy().ours);
    ::SetFileAttributesW(victim.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(kCopy);
    ::DeleteFileW(victim.c_str());
}

// The whole chain without a server: a copy not ours gives way to the
// built-in document and says so.
TEST_F(LocalCopyTest, WithoutTheServerACopyNotOursGivesWayToTheBuiltInDocument) {
    WritePlainly("<checkitems base=\"https://planted/\"><config type=\"host\"><entry>x</entry></config></checkitems>");
    ::SetEnvironmentVariableW(L"WAYFARER_TEST_CONFIG_URL", L"https://localhost:1/item.xml");
    wchar_t builtIn[MAX_PATH];
    ASSERT_NE(::GetFullPathNameW(L"builtin.xml", MAX_PATH, builtIn, nullptr), 0u);
    {
        unique_hfile file(::CreateFileW(builtIn, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        const std::string text = "<checkitems base=\"https://builtin/\"><config type=\"host\"><entry>y</entry></config></checkitems>";
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }
    class Environment final : public DocumentEnvironment {
    public:
        std::string TempDirectory() override { return "C:\\t"; }
        bool EnsureDirectory(const std::string&) override { return true; }
        std::string ExpandEnvironment(const std::string& text) override { return text; }
        uint32_t OsMajorVersion() override { return 10; }
    } env;
    CheckItems fresh(env);
    const ConfigRetrieval r = ConfigWorker(fresh, [] {}, builtIn);
    ::DeleteFileW(builtIn);
    ::SetEnvironmentVariableW(L"WAYFARER_TEST_CONFIG_URL", nullptr);
    EXPECT_TRUE(r.localCopyRefused);
    EXPECT_EQ(r.source, ConfigSource::BuiltIn);
    EXPECT_EQ(fresh.base, "https://builtin/");
}

// Another program locks the copy past its first few kilobytes: what can be
// read is no whole document, so the copy reads as none, never as its start.
TEST_F(LocalCopyTest, ACopyPartlyLockedByAnotherIsReadAsNone) {
    std::string text = "<checkitems base=\"https://server/\">";
    while (text.size() < 20000) {
        text += "<item name=\"padding\" />";
    }
    text += "</checkitems>";
    WritePlainly(text);
    const unique_hfile other(::CreateFileW(kCopy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other);
    OVERLAPPED past{};
    past.Offset = 8192;
    ASSERT_TRUE(::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, 0,
                             &past));
    {
        const unique_hfile probe(::CreateFileW(kCopy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(probe);
        char byte = 0;
        DWORD read = 0;
        OVERLAPPED at{};
        at.Offset = 9000;
        if (::ReadFile(probe.get(), &byte, 1, &read, &at)) {
            GTEST_SKIP() << "this Wine does not keep other handles from reading a locked range";
        }
    }
    EXPECT_EQ(LoadLocalCopy().text, "");
}

}  // namespace
}  // namespace wayfarer
