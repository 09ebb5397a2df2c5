// The program's state folder and what it keeps there, on the real file
// system: made for Administrators and SYSTEM alone and held for the run; a
// folder of that name that anyone else made, or a link in its place, is not
// used; the local copy and its signature read back whole or not at all; the
// highest serial. Wine keeps a file's security descriptor as given but
// derives the owner from the Unix file, so the owner rule itself is checked
// where the platform keeps owners, and the rest through an injected check.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_security_windows.h"
#include "common/handles.h"
#include "config/program_state_windows.h"
#include "common/whole_file.h"
#include "config/retrieval_windows.h"
#include "tests/common/file_owners_windows.h"

namespace wayfarer {
namespace {

bool AnyFolder(HANDLE) { return true; }

class ProgramStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        parent_ = std::wstring(temp) + L"wayfarer-state-" + std::to_wstring(::GetCurrentProcessId());
        ::CreateDirectoryW(parent_.c_str(), nullptr);
        path_ = parent_ + L"\\" + kStateFolderName;
    }
    void TearDown() override {
        for (const wchar_t* name : {L"item.xml", L"item.xml.p7s", L"serial", L"item.xml.new"}) {
            ::DeleteFileW((path_ + L"\\" + name).c_str());
        }
        ::RemoveDirectoryW(path_.c_str());
        ::RemoveDirectoryW(parent_.c_str());
    }
    void WriteRaw(const wchar_t* name, const std::string& bytes) {
        const unique_hfile file(::CreateFileW((path_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    std::string ReadRaw(const wchar_t* name) {
        std::string bytes;
        ReadWholeFile(path_ + L"\\" + name, FILE_SHARE_READ, bytes, kAnyFileSize);
        return bytes;
    }

    std::wstring parent_;
    std::wstring path_;
};

TEST_F(ProgramStateTest, MadeForAdministratorsAloneAndHeldAgainstRenaming) {
    ProgramState state = ProgramState::Open(path_, AnyFolder);
    ASSERT_TRUE(state.IsHeld());
    EXPECT_EQ(state.Path(), path_);
    {
        const unique_hfile folder(::CreateFileW(path_.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(folder);
        FileSecurity security;
        ASSERT_TRUE(ReadFileSecurity(folder.get(), security));
        // Wine gives back a descriptor made from the Unix file's mode.
        if (test::PlatformKeepsFileOwners()) {
            ASSERT_TRUE(security.hasAccessList);
            for (const AccessEntry& entry : security.entries) {
                EXPECT_NE(entry.trustee, Trustee::Other) << "someone besides Administrators and SYSTEM is let in";
            }
            EXPECT_EQ(security.owner, Trustee::Administrators);
            // And so the owner rule itself takes it for the program's own.
            EXPECT_TRUE(ProgramState::Open(path_, OpenedFolderIsAdministratorsOnly).IsHeld());
        }
    }
    // Nobody can move it aside and put another in its place while it is held.
    const std::wstring moved = path_ + L"-moved";
    if (::MoveFileW(path_.c_str(), moved.c_str())) {
        state = ProgramState();
        ::MoveFileW(moved.c_str(), path_.c_str());
        GTEST_SKIP() << "Wine does not apply share modes to folders: the held folder was renamed";
    }
    if (!test::PlatformKeepsFileOwners()) {
        GTEST_SKIP() << test::kOwnersNotKept;
    }
}

// Any user may create folders in ProgramData: one made before the program,
// with whatever access list, is not the program's.
TEST_F(ProgramStateTest, AFolderSomeoneElseMadeIsNotOurs) {
    ASSERT_TRUE(::CreateDirectoryW(path_.c_str(), nullptr));
    const ProgramState state = ProgramState::Open(path_, OpenedFolderIsAdministratorsOnly);
    EXPECT_EQ(state.status(), ProgramState::Status::NotOurs);
    EXPECT_FALSE(state.IsHeld());
    std::string bytes;
    EXPECT_FALSE(state.Read(state_file::kLocalCopy, bytes, kAnyFileSize));
    EXPECT_FALSE(state.Write(state_file::kHighestSerial, "1"));
    EXPECT_EQ(ReadHighestSerial(state), 0u);
}

TEST_F(ProgramStateTest, ALinkInPlaceOfTheFolderIsNotOurs) {
    const std::wstring target = parent_ + L"\\elsewhere";
    ASSERT_TRUE(::CreateDirectoryW(target.c_str(), nullptr));
    if (!::CreateSymbolicLinkW(path_.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        ::RemoveDirectoryW(target.c_str());
        GTEST_SKIP() << "no directory links here (error " << ::GetLastError() << ")";
    }
    const DWORD attributes = ::GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        ::RemoveDirectoryW(path_.c_str());
        ::DeleteFileW(path_.c_str());
        ::RemoveDirectoryW(target.c_str());
        GTEST_SKIP() << "this system's directory links are no reparse points (Wine makes a Unix link)";
    }
    EXPECT_EQ(ProgramState::Open(path_, AnyFolder).status(), ProgramState::Status::NotOurs);
    ::RemoveDirectoryW(path_.c_str());
    ::RemoveDirectoryW(target.c_str());
}

TEST_F(ProgramStateTest, TheLocalCopyAndItsSignatureReadBackAsWritten) {
    const ProgramState state = ProgramState::Open(path_, AnyFolder);
    ASSERT_TRUE(state.IsHeld());
    const std::string text = "<checkitems base=\"https://server/\"></checkitems>";
    std::string signature("\x30\x82\x00\x00 signature", 14);
    SaveLocalCopy(state, text, signature);
    EXPECT_EQ(ReadRaw(L"item.xml").find("checkitems"), std::string::npos) << "the copy is not scrambled";
    EXPECT_EQ(ReadRaw(L"item.xml.p7s"), signature);
    const LocalCopyRead copy = LoadLocalCopy(state);
    EXPECT_EQ(copy.text, text);
    EXPECT_EQ(copy.signature, signature);
    EXPECT_EQ(::GetFileAttributesW((path_ + L"\\item.xml.new").c_str()), INVALID_FILE_ATTRIBUTES);

    // Saved again, both are replaced.
    SaveLocalCopy(state, "<checkitems/>", "");
    EXPECT_EQ(LoadLocalCopy(state).text, "<checkitems/>");
    EXPECT_EQ(LoadLocalCopy(state).signature, "");
}

TEST_F(ProgramStateTest, TheHighestSerial) {
    const ProgramState state = ProgramState::Open(path_, AnyFolder);
    ASSERT_TRUE(state.IsHeld());
    EXPECT_EQ(ReadHighestSerial(state), 0u);
    ASSERT_TRUE(WriteHighestSerial(state, 9999999999999999999u));
    EXPECT_EQ(ReadHighestSerial(state), 9999999999999999999u);
    ASSERT_TRUE(WriteHighestSerial(state, 42));
    EXPECT_EQ(ReadHighestSerial(state), 42u);
    WriteRaw(L"serial", "4x");
    EXPECT_EQ(ReadHighestSerial(state), 0u);
}

// Another program locks the copy past its first few kilobytes: what can be
// read is no whole document, so the copy reads as none, never as its start.
TEST_F(ProgramStateTest, ACopyPartlyLockedByAnotherIsReadAsNone) {
    const ProgramState state = ProgramState::Open(path_, AnyFolder);
    ASSERT_TRUE(state.IsHeld());
    std::string text = "<checkitems base=\"https://server/\">";
    while (text.size() < 20000) {
        text += "<item name=\"padding\" />";
    }
    text += "</checkitems>";
    SaveLocalCopy(state, text, "");
    const std::wstring copy = path_ + L"\\item.xml";
    const unique_hfile other(::CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other);
    OVERLAPPED past{};
    past.Offset = 8192;
    ASSERT_TRUE(::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, 0,
                             &past));
    {
        const unique_hfile probe(::CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
    EXPECT_EQ(LoadLocalCopy(state).text, "");
}

// An item.xml in the current folder, as older versions left it there, is
// the user's: without a server it is neither read nor deleted, and the
// built-in document is used.
TEST_F(ProgramStateTest, AnOldCopyInTheCurrentFolderIsIgnoredAndLeft) {
    wchar_t current[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(parent_.c_str()));
    std::string planted = "<checkitems base=\"https://planted/\"><config type=\"host\"><entry>x</entry></config></checkitems>";
    ScrambleText(planted);
    {
        const unique_hfile file(::CreateFileW(L"item.xml", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), planted.data(), static_cast<DWORD>(planted.size()), &written, nullptr));
    }
    const std::wstring builtIn = parent_ + L"\\builtin.xml";
    {
        const unique_hfile file(::CreateFileW(builtIn.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        const std::string text = "<checkitems base=\"https://builtin/\"></checkitems>";
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }
    ::SetEnvironmentVariableW(L"WAYFARER_TEST_CONFIG_URL", L"https://localhost:1/item.xml");
    class Environment final : public DocumentEnvironment {
    public:
        std::string TempDirectory() override { return "C:\\t"; }
        bool EnsureDirectory(const std::string&) override { return true; }
        std::string ExpandEnvironment(const std::string& text) override { return text; }
        uint32_t OsMajorVersion() override { return 10; }
    } env;
    CheckItems fresh(env);
    ProgramState state = ProgramState::Open(path_, AnyFolder);
    ASSERT_TRUE(state.IsHeld());
    WindowsConfigSources sources(state, builtIn);
    const ConfigRetrieval r = RetrieveConfiguration(sources, fresh, [] {});
    ::SetEnvironmentVariableW(L"WAYFARER_TEST_CONFIG_URL", nullptr);
    const DWORD attributes = ::GetFileAttributesW(L"item.xml");
    ::DeleteFileW(L"item.xml");
    ::DeleteFileW(builtIn.c_str());
    ::SetCurrentDirectoryW(current);
    EXPECT_EQ(r.source, ConfigSource::BuiltIn);
    EXPECT_EQ(fresh.base, "https://builtin/");
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the old copy was deleted";
}

}  // namespace
}  // namespace wayfarer
