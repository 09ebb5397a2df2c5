// The download folder and the held file on the real file system. Wine keeps
// the security descriptor a file is created with and gives it back, but does
// not enforce it (every access is granted), so the DACL is read back here,
// not tried; what Wine does enforce are share modes, which is what keeps a
// held file from being written, deleted or renamed.
#include "common/protected_folder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/system_folders.h"
#include "common/text.h"

namespace wayfarer {
namespace {

// Each test works in its own folder under the temp folder, named by the process id. Paths passed
// to Later are removed in TearDown.
class ProtectedFolderTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        work_ = std::wstring(temp) + L"wayfarer-protected-" + std::to_wstring(::GetCurrentProcessId());
        // A folder of that name already there is accepted, not treated as a failure.
        ASSERT_TRUE(::CreateDirectoryW(work_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        // Each path is tried both as a file and as a folder; the call that does not fit the path
        // just fails, so one list serves both.
        for (const std::wstring& path : cleanup_) {
            ::DeleteFileW(path.c_str());
            ::RemoveDirectoryW(path.c_str());
        }
        ::RemoveDirectoryW(work_.c_str());
    }
    // Inserting at the front makes the last registered path the first removed, so a file
    // registered after its folder goes before it. The path is returned so a test can register and
    // use it in one line.
    std::wstring Later(std::wstring path) {
        cleanup_.insert(cleanup_.begin(), path);
        return path;
    }
    std::wstring work_;
    // Paths are removed from first to last, and each new one is put in front of the others.
    std::vector<std::wstring> cleanup_;  // removed first to last
};

// IsWellKnownSid returns a BOOL; this turns it into bool.
bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// Wine's ntdll has an export of its own.
bool OnWine() {
    // GetModuleHandleW takes no reference, so nothing has to be freed.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Owner Administrators; a protected DACL of exactly two entries, both full
// control for Administrators and for SYSTEM and inherited by files and
// folders made inside. Adds a failure for each difference; true when none.
bool IsProtectedDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    // Counts the failures recorded so far in this test. Each failed EXPECT or ADD_FAILURE below
    // adds one, so an unchanged count at the end means this descriptor had no difference.
    const int failures = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // EXPECT is used rather than ASSERT because ASSERT only works in functions returning void, and
    // this way every difference is still reported.
    EXPECT_TRUE(::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    EXPECT_TRUE(owner != nullptr && IsWellKnown(owner, WinBuiltinAdministratorsSid)) << "owner is not Administrators";

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    // SE_DACL_PROTECTED keeps the parent's inheritable entries from being added to this DACL.
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the DACL takes entries from the parent";

    BOOL present = FALSE;
    PACL dacl = nullptr;
    EXPECT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present && dacl != nullptr) << "no DACL: everyone may do anything";
    std::vector<WELL_KNOWN_SID_TYPE> allowed;
    // The null check keeps a missing DACL from being read; it has already been reported once
    // above.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) {
            ADD_FAILURE() << "entry " << i << " unreadable";
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
        const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // All of FILE_ALL_ACCESS must be granted; extra bits in the mask are not counted against
        // it.
        EXPECT_EQ(entry->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << "entry " << i;
        EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << "entry " << i << " is not inherited by what is made inside";
        // SidStart is the first DWORD of the SID held inside the entry, so its address is the SID.
        // const_cast is needed because IsWellKnownSid takes a non-const PSID.
        auto* sid = const_cast<DWORD*>(&entry->SidStart);
        if (IsWellKnown(sid, WinBuiltinAdministratorsSid)) {
            allowed.push_back(WinBuiltinAdministratorsSid);
        } else if (IsWellKnown(sid, WinLocalSystemSid)) {
            allowed.push_back(WinLocalSystemSid);
        } else {
            LPWSTR text = nullptr;
            ::ConvertSidToStringSidW(sid, &text);
            const unique_hlocal owned(text);
            ADD_FAILURE() << "entry " << i << " allows " << (text != nullptr ? WideToUtf8(text) : "?");
        }
    }
    // Exactly two allowed trustees, in this order: Administrators first, then SYSTEM. Any other
    // SID was already added as a failure above.
    EXPECT_EQ(allowed, (std::vector<WELL_KNOWN_SID_TYPE>{WinBuiltinAdministratorsSid, WinLocalSystemSid}));
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures;
}

// The descriptor the folder is made with, and what the folder's own handle
// gives back.
TEST_F(ProtectedFolderTest, OwnedByAdministratorsWithAProtectedDaclForAdministratorsAndSystem) {
    // Checks the SDDL text first, so a wrong text is told apart from a platform that did not apply
    // it.
    PSECURITY_DESCRIPTOR given = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnlySddl, SDDL_REVISION_1,
                                                                      &given, nullptr));
    const unique_hlocal givenOwned(given);
    {
        SCOPED_TRACE("the descriptor given");
        ASSERT_TRUE(IsProtectedDescriptor(given));
    }

    // Create makes parent\name and keeps it open. Later is called before the assert, so the folder
    // is removed even when the checks fail.
    const ProtectedFolder folder = ProtectedFolder::Create(work_, L"p");
    Later(work_ + L"\\p");
    ASSERT_TRUE(folder.IsOpen()) << ::GetLastError();
    EXPECT_EQ(folder.Path(), work_ + L"\\p");

    PSECURITY_DESCRIPTOR raw = nullptr;
    // Read through the folder's own handle, not by path, so the object checked is the one that is
    // held.
    ASSERT_EQ(::GetSecurityInfo(folder.Handle(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    const unique_hlocal readBack(raw);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(raw, &owner, &defaulted));
    // Skips only on Wine and only when the owner is not Administrators. Wherever the owner was
    // kept, the full check still runs.
    if (OnWine() && owner != nullptr && !IsWellKnown(owner, WinBuiltinAdministratorsSid)) {
        GTEST_SKIP() << "Wine does not keep a file's security descriptor: it gives back one made from the Unix "
                        "mode bits (the user as owner, the user and SYSTEM allowed) and enforces none";
    }
    SCOPED_TRACE("the folder's, read back");
    EXPECT_TRUE(IsProtectedDescriptor(raw));
}

TEST_F(ProtectedFolderTest, IsMadeFreshAndCannotBeRenamedOrDeletedWhileHeld) {
    // A folder made beforehand by someone else, here by the test itself.
    const std::wstring path = Later(work_ + L"\\f");
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
    // A folder that already exists is refused, not reused.
    EXPECT_FALSE(ProtectedFolder::Create(work_, L"f").IsOpen()) << "a folder someone made before was taken";
    // A name with a backslash is refused, so nothing is made below another folder.
    EXPECT_FALSE(ProtectedFolder::Create(work_, L"a\\b").IsOpen());

    ProtectedFolder folder = ProtectedFolder::Create(work_, L"g");
    const std::wstring made = Later(work_ + L"\\g");
    // g2 is registered so that it is removed if the rename below goes through.
    Later(work_ + L"\\g2");
    ASSERT_TRUE(folder.IsOpen());
    {
        // DELETE access with every share flag: the only thing that can refuse it is the share mode
        // of the held handle.
        const unique_hfile forDelete(::CreateFileW(made.c_str(), DELETE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // The error is read right after CreateFileW, before anything else can change it.
        const DWORD error = ::GetLastError();
        if (forDelete && OnWine()) {
            GTEST_SKIP() << "Wine does not apply share modes to folders: the held folder opened for deletion";
        }
        EXPECT_FALSE(forDelete.is_valid());
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // A rename needs delete access to the folder, so it meets the same hold.
    EXPECT_FALSE(::MoveFileW(made.c_str(), (work_ + L"\\g2").c_str())) << "the held folder was renamed";
}

// A junction (mount point) in the way is refused, whether it is the parent
// or a folder above it.
TEST_F(ProtectedFolderTest, AJunctionOnTheWayIsRefused) {
    // Both start as plain folders; link is turned into a junction to target below.
    const std::wstring target = Later(work_ + L"\\target");
    const std::wstring link = Later(work_ + L"\\link");
    ASSERT_TRUE(::CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(link.c_str(), nullptr));
    // Registered up front, so TearDown removes anything made through the junction as well as below
    // and x in target.
    Later(target + L"\\below");
    Later(target + L"\\x");

    // REPARSE_DATA_BUFFER's mount point form: \??\target, then the print name.
    const std::wstring substitute = L"\\??\\" + target;
    // Mount-point layout: a DWORD tag, a WORD data length, a WORD reserved, then four WORDs for
    // the substitute offset and length and the print offset and length. The names begin at byte
    // 16. The vector starts zeroed, so the reserved word and the name terminators are zero.
    std::vector<unsigned char> buffer(1024);
    auto* words = reinterpret_cast<WORD*>(buffer.data());
    const WORD substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    // The data length covers the four offset words (8 bytes), both names and a 2-byte terminator
    // after each. For a target of 20 units: the substitute is 24 units, 48 bytes, and the print
    // name 40 bytes, so 8+48+2+40+2 = 100.
    words[2] = static_cast<WORD>(8 + substituteBytes + 2 + printBytes + 2);  // data length
    words[4] = 0;                                                            // substitute offset
    words[5] = substituteBytes;
    // The print name starts after the substitute and its terminator.
    words[6] = static_cast<WORD>(substituteBytes + 2);  // print offset
    words[7] = printBytes;
    wchar_t* names = reinterpret_cast<wchar_t*>(buffer.data() + 16);
    substitute.copy(names, substitute.size());
    // The +1 skips the substitute's terminator, which the zeroed buffer already holds.
    target.copy(names + substitute.size() + 1, target.size());
    // The size handed over adds the 8-byte header of tag, length and reserved word to the data
    // length.
    const DWORD size = 8 + words[2];
    {
        // BACKUP_SEMANTICS opens a folder, and OPEN_REPARSE_POINT opens the link folder itself,
        // not anything it might already lead to.
        const unique_hfile handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        ASSERT_TRUE(handle.is_valid());
        DWORD returned = 0;
        if (!::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), size, nullptr, 0, &returned,
                               nullptr)) {
            GTEST_SKIP() << "this system cannot make a junction (error " << ::GetLastError() << ")";
        }
    }
    // Shows the junction is in place and leads to target: a folder made through it appears as
    // target\below.
    ASSERT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    ASSERT_TRUE(::CreateDirectoryW((link + L"\\below").c_str(), nullptr)) << "the junction does not lead anywhere";

    // PathHasReparsePoint looks at the path and every folder above it: true for the junction, for
    // a folder below it, and for a name below it that does not exist.
    EXPECT_TRUE(PathHasReparsePoint(link));
    EXPECT_TRUE(PathHasReparsePoint(link + L"\\below"));
    EXPECT_TRUE(PathHasReparsePoint(link + L"\\below\\absent"));
    // The same folder reached without the junction has none.
    EXPECT_FALSE(PathHasReparsePoint(target + L"\\below"));
    // Refused both with the junction as parent and with the junction higher up.
    EXPECT_FALSE(ProtectedFolder::Create(link, L"x").IsOpen());
    EXPECT_FALSE(ProtectedFolder::Create(link + L"\\below", L"x").IsOpen());
    // Neither refused Create left anything in the target.
    EXPECT_EQ(::GetFileAttributesW((target + L"\\x").c_str()), INVALID_FILE_ATTRIBUTES) << "made through the junction";
    EXPECT_EQ(::GetFileAttributesW((target + L"\\below\\x").c_str()), INVALID_FILE_ATTRIBUTES);
    ::RemoveDirectoryW((target + L"\\below").c_str());
    ::RemoveDirectoryW(link.c_str());  // removes the junction, not its target
}

TEST_F(ProtectedFolderTest, PathsThatAreNotPlainDrivePathsAreRefused) {
    for (const wchar_t* path : {L"", L"relative\\x", L"\\\\server\\share\\x", L"\\\\?\\C:\\x", L"C:"}) {
        EXPECT_TRUE(PathHasReparsePoint(path)) << "[" << path << "]";
    }
    // Folders that do not exist are not reparse points, so a path under work_ that is not there
    // yet passes.
    EXPECT_FALSE(PathHasReparsePoint(work_ + L"\\absent\\deeper"));
}

// The download folder of this process: in the Windows folder's Temp, one for
// the whole run, made as above.
TEST_F(ProtectedFolderTest, TheDownloadFolderIsOnePerRunUnderTheWindowsTemp) {
    // DownloadFolder returns a reference to one string; the same address on a second call shows
    // one value for the whole run.
    const std::wstring& folder = DownloadFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(&folder, &DownloadFolder());
    const std::wstring temp = WindowsFolder() + L"\\Temp\\Wayfarer-";
    // Narrows each wide unit to a char, only for the failure message.
    EXPECT_EQ(folder.compare(0, temp.size(), temp), 0) << std::string(folder.begin(), folder.end());
    EXPECT_NE(::GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Made as ProtectedFolder::Create makes one (its descriptor and hold are
    // tested above); a second folder of the same run is never made.
    EXPECT_FALSE(PathHasReparsePoint(folder));
}

// Between its check and its use nobody can change the held file: opening it
// for writing or for deleting, deleting it and renaming it all meet a
// sharing violation. Reading it and starting it still work.
TEST_F(ProtectedFolderTest, AHeldFileCannotBeWrittenDeletedOrRenamed) {
    const std::wstring path = Later(work_ + L"\\held.bin");
    const std::wstring renamed = Later(work_ + L"\\renamed.bin");
    const std::wstring copy = Later(work_ + L"\\copy.bin");
    // The id is read through the writer's handle, so it names the file this test wrote.
    FileId written;
    {
        const unique_hfile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.is_valid());
        DWORD count = 0;
        ASSERT_TRUE(::WriteFile(file.get(), "payload", 7, &count, nullptr));
        ASSERT_TRUE(ReadFileId(file.get(), written));
    }
    // With an id, Open holds the file only if the path still leads to that same file.
    HeldFile held = HeldFile::Open(path, &written);
    ASSERT_TRUE(held.IsOpen());

    struct Attempt {
        const char* name;
        DWORD access;
        DWORD share;
    };
    // Each attempt shares as much as it can, so its failure comes from the hold and not from its
    // own share mode.
    const Attempt attempts[] = {
        {"open for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {"open for deleting", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {"open for appending", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const Attempt& a : attempts) {
        const unique_hfile other(::CreateFileW(path.c_str(), a.access, a.share, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(other.is_valid()) << a.name;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << a.name;
    }
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "delete";
    EXPECT_FALSE(::MoveFileW(path.c_str(), renamed.c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "rename";
    EXPECT_FALSE(::MoveFileExW(renamed.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";

    // A reader that shares reading still gets in, as CreateProcess does.
    const unique_hfile reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader.is_valid());

    {
        const unique_hfile target(::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(target);
        // CopyInto writes the held file's content into the given handle; the copy is read back
        // below.
        ASSERT_TRUE(held.CopyInto(target.get()));
    }
    {
        const unique_hfile file(::CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                              nullptr));
        char content[16] = {};
        DWORD count = 0;
        ASSERT_TRUE(::ReadFile(file.get(), content, sizeof content, &count, nullptr));
        EXPECT_EQ(std::string(content, count), "payload");
    }

    // Release drops the hold, so the rename refused above now goes through.
    held.Release();
    EXPECT_TRUE(::MoveFileW(path.c_str(), renamed.c_str())) << "still held after Release";
}

// A file held while its writer is still open: from that moment on nobody
// can rename or delete it; tightened once the writer is closed, nobody can
// write to it either, only read it. A file put in place of the writer's is
// not held.
TEST_F(ProtectedFolderTest, AFileIsHeldBeforeItsWriterIsClosed) {
    const std::wstring path = Later(work_ + L"\\written.bin");
    const std::wstring other = Later(work_ + L"\\other.bin");
    const std::wstring renamed = Later(work_ + L"\\renamed.bin");
    // The writer shares only reading, and stays open while the file is held.
    unique_hfile writer(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(writer);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), "payload", 7, &written, nullptr));
    {
        // Written and closed beforehand, so it is a file other than the writer's.
        const unique_hfile file(::CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file);
        // OpenWhileWritten holds the path only if it leads to the file behind the writer's handle;
        // any other file is refused.
        EXPECT_FALSE(HeldFile::OpenWhileWritten(other, writer.get()).IsOpen()) << "another file was taken for it";
    }
    HeldFile held = HeldFile::OpenWhileWritten(path, writer.get());
    ASSERT_TRUE(held.IsOpen());
    // With the writer closed, the hold must keep the file on its own.
    writer.reset();
    EXPECT_FALSE(::MoveFileW(path.c_str(), renamed.c_str())) << "renamed while held";
    EXPECT_FALSE(::DeleteFileW(path.c_str())) << "deleted while held";
    // Deleting through a handle fails too, not only by name.
    EXPECT_FALSE(DeleteFileNoFollow(path)) << "deleted through a handle while held";
    EXPECT_FALSE(::MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced while held";
    // A reader that shares everything still gets in while the file is held.
    const unique_hfile reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader.is_valid()) << "a reader that shares reading is kept out";
    {
        const unique_hfile other(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        // Tighten fails while anyone else has the file open for writing.
        EXPECT_FALSE(held.Tighten()) << "tightened while another had it open for writing";
    }
    held = HeldFile::Open(path);
    ASSERT_TRUE(held.IsOpen());
    // With no writer open, Tighten succeeds, and from then on opening for writing is refused.
    ASSERT_TRUE(held.Tighten());
    EXPECT_FALSE(unique_hfile(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr)))
        << "opened for writing once tightened";
    held.Release();
    // After Release, RenameFileNoFollow moves the file, but it will not replace a file already at
    // the target.
    EXPECT_TRUE(RenameFileNoFollow(path, renamed));
    EXPECT_FALSE(RenameFileNoFollow(other, renamed)) << "renamed over an existing file";
    EXPECT_TRUE(DeleteFileNoFollow(renamed));
    EXPECT_TRUE(DeleteFileNoFollow(other));
    // DeleteFileNoFollow refuses folders.
    EXPECT_FALSE(DeleteFileNoFollow(work_)) << "a folder was deleted";
}

// A file put in place of the one written is not held, nor is a link.
TEST_F(ProtectedFolderTest, AFileThatIsNotTheOneWrittenIsNotHeld) {
    const std::wstring path = Later(work_ + L"\\a.bin");
    const std::wstring other = Later(work_ + L"\\b.bin");
    FileId first;
    // Two files are written; only the first's id is recorded.
    for (const std::wstring& name : {path, other}) {
        const unique_hfile file(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.is_valid());
        if (name == path) {
            ASSERT_TRUE(ReadFileId(file.get(), first));
        }
    }
    EXPECT_TRUE(HeldFile::Open(path, &first).IsOpen());
    // Now the name leads to the second file. Open with the first id refuses it, and Open without
    // an id accepts whatever is there.
    ASSERT_TRUE(::MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(HeldFile::Open(path, &first).IsOpen()) << "the swapped-in file was taken for the download";
    EXPECT_TRUE(HeldFile::Open(path).IsOpen());
    // Open refuses a folder.
    EXPECT_FALSE(HeldFile::Open(work_).IsOpen()) << "a folder was held as a file";

    // Open for writing elsewhere: cannot be held.
    const unique_hfile writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.is_valid());
    // Open refuses a file someone else has open for writing.
    EXPECT_FALSE(HeldFile::Open(path).IsOpen());
}

}  // namespace
}  // namespace wayfarer
