// Edge's IE mode on the registry and files of the prefix: the policies in
// the 64-bit view (read back with reg.exe /reg:64), the site list's bytes,
// its folder's owner and DACL, an organisation's list left as it was, and
// nothing at all where the check does not apply. Every test has policy and
// App Paths keys and a folder under %ProgramData% of its own; Edge is this
// test program, registered as msedge.exe.
// Where the system keeps a file's security descriptor, the folder's owner
// and DACL are read back; Wine 8 keeps none (it shows one made from the Unix
// mode bits, owned by the Wine user) and enforces none, so there those tests
// skip, and that a user cannot write the folder is shown nowhere here.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/edge_mode.h"
#include "common/handles.h"
#include "common/text.h"
#include "tests/common/environment_windows.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

// The running test's own name, widened. SetUp builds every key and folder name from it, so each
// test works in places of its own and leftovers of one test never meet another.
std::wstring TestName() {
    return Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::wstring ProgramData() { return test::KnownFolderPath(FOLDERID_ProgramData); }

// The full path of this test program, which the fixture registers as msedge.exe so the check finds
// a file that exists; n counts the characters copied, without the terminator.
std::wstring OwnPath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

// A failed IsWow64Process call counts as false, so the 32-bit-view checks run only where the call
// succeeds and reports a 32-bit process on 64-bit Windows.
bool IsWow64() {
    BOOL wow = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// The file's whole content, read 4096 bytes at a time until ReadFile reports zero bytes; a file
// that cannot be opened gives an empty string, because the loop tests the handle before reading.
std::string ReadBytes(const std::wstring& path) {
    const unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// CREATE_ALWAYS truncates a file already there, so only the new bytes remain; true only when one
// WriteFile call writes every byte.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    const unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// When the attributes cannot be read, the zeroed structure gives an all-zero time rather than an
// error.
FILETIME LastWrite(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Deletes a folder and everything in it, depth first; errors are ignored and a missing folder does
// nothing, so Clean can call it before anything exists.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const unique_hfind find(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (find) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // Only real subfolders are entered: a directory link is removed as a link in the next
            // branch, so the folder it leads to, such as corpFolder_ in the link test, is not
            // emptied through it.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveTree(path);
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveDirectoryW(path.c_str());
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.get(), &found));
    }
    // Last, the folder itself, which can be removed only once it is empty.
    RemoveDirectoryW(folder.c_str());
}

// The folder's owner, when it can be read.
enum class Owner { Unreadable, AdministratorsOrSystem, Users, Other };
// Reads only the owner SID and compares it before the descriptor that holds it is freed; any owner
// other than the recognised groups is Other.
Owner OwnerOf(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return Owner::Unreadable;
    }
    Owner result = Owner::Other;
    // A call that succeeds but gives no owner is treated like one that failed.
    if (owner == nullptr) {
        result = Owner::Unreadable;
    } else if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) {
        result = Owner::AdministratorsOrSystem;
    } else if (IsWellKnownSid(owner, WinBuiltinUsersSid)) {
        result = Owner::Users;
    }
    LocalFree(descriptor);
    return result;
}

constexpr const char* kNoSecurityKept =
    "the folder made with an Administrators-owned descriptor reads back with another owner: this system "
    "keeps no security descriptor for files (Wine 8 shows one made from the Unix mode bits)";

// A string value's size, its terminator included.
DWORD StringBytes(const std::wstring& text) {
    // For example "abc" with the two-byte wchar_t of Windows gives (3 + 1) * 2 = 8; registry
    // string values are stored with their terminator.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    return static_cast<DWORD>(bytes);
}

struct RegRun {
    // Starts nonzero, so a reg.exe that could not be started reads as a failed query.
    DWORD exitCode = 1;
    std::string output;
};

// reg.exe of the prefix with these arguments; its output and exit code.
RegRun Reg(const std::wstring& arguments) {
    RegRun run;
    // Both pipe ends are made inheritable here; the read end is then made not inheritable, so only
    // the write end reaches reg.exe.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return run;
    const unique_handle readEnd(read);
    unique_handle writeEnd(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // reg.exe from the system directory, its path quoted for spaces; the /reg:64 or /reg:32 in the
    // arguments picks the registry view, whatever view this process has.
    std::wstring line = L"\"" + std::wstring(system) + L"\\reg.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // bInheritHandles is TRUE so the child receives the pipe's write end as both its output and
    // its error stream.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        return run;
    }
    const unique_handle processHandle(process.hProcess);
    const unique_handle threadHandle(process.hThread);
    // Our copy of the write end must be closed once the child holds its own: ReadFile reports the
    // end of the pipe only after every write handle is gone, and without this the loop below would
    // wait forever.
    writeEnd.reset();
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        run.output.append(buffer, got);
    }
    // Waits at most 60 seconds; a reg.exe still running then reports STILL_ACTIVE, which is
    // nonzero and so fails the exit-code checks.
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    return run;
}

class EdgeModeWindowsTest : public ::testing::Test {
protected:
    // Clean runs first to clear anything an earlier, interrupted run left behind; then this
    // program is registered as Edge in the 64-bit view and places_ is pointed at this test's keys
    // and folder.
    void SetUp() override {
        name_ = TestName();
        policyKey_ = L"SOFTWARE\\WayfarerTest\\EdgePolicy\\" + name_;
        appPathsKey_ = L"SOFTWARE\\WayfarerTest\\EdgeAppPaths\\" + name_ + L"\\msedge.exe";
        const std::wstring programData = ProgramData();
        ASSERT_FALSE(programData.empty());
        folder_ = programData + L"\\WayfarerTest-" + name_;
        corpFolder_ = programData + L"\\WayfarerTest-" + name_ + L"-corp";
        Clean();
        SetAppPath(KEY_WOW64_64KEY, OwnPath());
        places_.policyKey = policyKey_.c_str();
        places_.appPathsKey = appPathsKey_.c_str();
        places_.listFolder = folder_;
        // The lambda reads major_ at each call, so a test may change major_ after SetUp, as the
        // not-applicable cases do.
        places_.trueMajorVersion = [this] { return major_; };
        // The trust group holds two sites, the second with a non-ASCII host name and a path;
        // Hosts() builds the expected site list from this group.
        items_.groups.push_back(trust_);
    }
    void TearDown() override { Clean(); }

    void Clean() {
        // Both views are cleared because one FindEdgePath case writes its registration only into
        // the 32-bit view; RegDeleteTreeW removes this test's subkey, and its result is ignored
        // when there is none.
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            for (const wchar_t* parentPath : {L"SOFTWARE\\WayfarerTest\\EdgePolicy", L"SOFTWARE\\WayfarerTest\\EdgeAppPaths"}) {
                unique_hkey parent;
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath, 0, KEY_ALL_ACCESS | view, &parent) ==
                    ERROR_SUCCESS) {
                    RegDeleteTreeW(parent.get(), name_.c_str());
                }
            }
        }
        RemoveTree(folder_);
        RemoveTree(corpFolder_);
    }
    // Writes the key's default value (a null value name) as a REG_SZ path, terminator included, in
    // the chosen view.
    void SetAppPath(REGSAM view, const std::wstring& path) {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, appPathsKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 StringBytes(path)),
                  ERROR_SUCCESS);
    }
    // A policy as an organisation's tools set it (64-bit view, where Edge reads).
    void SetPolicy(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policyKey_.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    void SetLevel(DWORD level) { SetPolicy(kEdgeLevelValue, REG_DWORD, &level, sizeof level); }
    void SetSiteList(const std::wstring& value) {
        SetPolicy(kEdgeSiteListValue, REG_SZ, value.c_str(), StringBytes(value));
    }
    // Runs, for example, reg query "HKLM\SOFTWARE\WayfarerTest\EdgePolicy\<test>" /v <value>
    // /reg:64; exit code 0 means the value exists in that view.
    RegRun QueryPolicy(const wchar_t* value, const wchar_t* view) const {
        return Reg(L"query \"HKLM\\" + policyKey_ + L"\" /v " + value + L" " + view);
    }
    // Looks in the 64-bit view only, where SetPolicy writes and where the check's policies are
    // expected.
    bool PolicyKeyExists() const {
        unique_hkey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, policyKey_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) ==
               ERROR_SUCCESS;
    }
    bool Exists(const std::wstring& path) const { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The stored mode is first set to a value other than the usual result of that call, so a
    // CheckEdgeMode that returned a mode without storing it would mostly show up as a mismatch in
    // the EXPECT_EQ below.
    EdgeMode Check(bool repair) {
        items_.edgeMode = repair ? EdgeMode::NotApplicable : EdgeMode::InOrder;  // not what it should store
        const EdgeMode mode = CheckEdgeMode(items_, repair, places_);
        EXPECT_EQ(items_.edgeMode, mode);
        return mode;
    }
    // Where the repair is expected to put its site list: the test's folder plus the list's file
    // name.
    std::wstring ListPath() const { return folder_ + L"\\" + kSiteListFileName; }
    std::vector<std::string> Hosts() const { return BankHosts(items_); }

    std::wstring name_, policyKey_, appPathsKey_, folder_, corpFolder_;
    // 10 makes the check apply; the not-applicable test lowers it to 6 or 0.
    uint32_t major_ = 10;
    EdgeModePlaces places_;
    test::FakeEnvironment env_;
    // Declared after env_, and members are built in declaration order, so env_ already exists when
    // items_ is given it.
    CheckItems items_{env_};
    const ConfigGroup trust_{"trust",
                             {{"https://ebank.lunmarbank.example", "", "", "", ""},
                              {"https://网银.伦玛银行.example/perbank/", "", "", "", ""}}};
};

TEST_F(EdgeModeWindowsTest, TheRepairWritesTheListThenBothPoliciesInTheSixtyFourBitView) {
    // A plain check of an untouched machine finds nothing in order and must create neither the
    // folder nor the policy key.
    EXPECT_EQ(Check(false), EdgeMode::NotInOrder);
    EXPECT_FALSE(Exists(folder_)) << "a check writes nothing";
    EXPECT_FALSE(PolicyKeyExists());

    // After the repair a new check agrees, and the list holds exactly what BuildSiteList makes
    // from the bank's hosts with version 1.
    EXPECT_EQ(Check(true), EdgeMode::InOrder);
    EXPECT_EQ(Check(false), EdgeMode::InOrder);
    EXPECT_EQ(ReadBytes(ListPath()), BuildSiteList(Hosts(), 1));
    EXPECT_FALSE(Exists(ListPath() + L".new")) << "nothing left of the write";

    // Read back with reg.exe in the 64-bit view rather than through this process: the level must
    // be the DWORD 1 and the site list a string naming ListPath().
    const RegRun level = QueryPolicy(kEdgeLevelValue, L"/reg:64");
    EXPECT_EQ(level.exitCode, 0u) << level.output;
    EXPECT_NE(level.output.find("REG_DWORD"), std::string::npos) << level.output;
    EXPECT_NE(level.output.find("0x1"), std::string::npos) << level.output;
    const RegRun list = QueryPolicy(kEdgeSiteListValue, L"/reg:64");
    EXPECT_EQ(list.exitCode, 0u) << list.output;
    EXPECT_NE(list.output.find("REG_SZ"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(WideToUtf8(ListPath())), std::string::npos) << list.output;
    if (IsWow64()) {
        // Where a 32-bit program's HKLM\SOFTWARE is redirected, the view
        // our process would see by default has nothing: Edge would not
        // have seen a policy written there.
        EXPECT_NE(QueryPolicy(kEdgeLevelValue, L"/reg:32").exitCode, 0u);
        EXPECT_NE(QueryPolicy(kEdgeSiteListValue, L"/reg:32").exitCode, 0u);
    }

    // In order: a second repair writes nothing.
    const FILETIME written = LastWrite(ListPath());
    // A short pause, so that a rewrite would show a different last-write time from the first
    // write.
    Sleep(20);
    EXPECT_EQ(Check(true), EdgeMode::InOrder);
    const FILETIME again = LastWrite(ListPath());
    EXPECT_EQ(CompareFileTime(&written, &again), 0);
}

TEST_F(EdgeModeWindowsTest, TheListsFolderBelongsToAdministratorsWithAProtectedDacl) {
    ASSERT_EQ(Check(true), EdgeMode::InOrder);
    if (OwnerOf(folder_) != Owner::AdministratorsOrSystem) {
        GTEST_SKIP() << kNoSecurityKept;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Owner and DACL come from one descriptor, which freeDescriptor frees on every exit, including
    // the early return of a failing ASSERT.
    ASSERT_EQ(GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const struct Free {
        PSECURITY_DESCRIPTOR d;
        ~Free() { LocalFree(d); }
    } freeDescriptor{descriptor};
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) << "owner: Administrators";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing inherited from %ProgramData%";
    ASSERT_NE(dacl, nullptr);
    // Each ACE: allowed, inherited by folders and files made inside.
    const struct {
        WELL_KNOWN_SID_TYPE who;
        ACCESS_MASK mask;
    } expected[] = {
        {WinLocalSystemSid, FILE_ALL_ACCESS},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
        {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
    };
    // Exactly three entries, compared by position: SYSTEM, then Administrators, both with full
    // access, then Users with read and execute only.
    ASSERT_EQ(dacl->AceCount, 3u);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << i;
        // SidStart is the first DWORD of the SID stored inside the ACE; const_cast is needed
        // because IsWellKnownSid takes a non-const PSID.
        EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), expected[i].who)) << i;
        EXPECT_EQ(ace->Mask, expected[i].mask) << i;
    }
}

TEST_F(EdgeModeWindowsTest, AFolderOfSomebodyElsesIsRefused) {
    // A folder made without a descriptor of ours: an elevated program's is
    // owned by Administrators, so it is handed to Users; Wine's is the Wine
    // user's already.
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    if (OwnerOf(folder_) == Owner::AdministratorsOrSystem) {
        BYTE usersSid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof usersSid;
        ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, usersSid, &size));
        // SetNamedSecurityInfoW takes a writable string, so a copy is passed; its result is not
        // checked because the owner is read back next and decides whether the test runs.
        std::wstring folder = folder_;
        SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, usersSid, nullptr, nullptr,
                              nullptr);
    }
    const Owner owner = OwnerOf(folder_);
    if (owner == Owner::AdministratorsOrSystem || owner == Owner::Unreadable) {
        GTEST_SKIP() << "the folder cannot be given an owner other than Administrators here";
    }
    EXPECT_FALSE(PrepareSiteListFolder(folder_));
    EXPECT_EQ(Check(true), EdgeMode::NotInOrder);
    EXPECT_FALSE(Exists(ListPath())) << "nothing written into somebody else's folder";
    EXPECT_FALSE(PolicyKeyExists()) << "and no policy names a list that is not there";
}

TEST_F(EdgeModeWindowsTest, ALinkInTheFoldersPlaceIsRefused) {
    ASSERT_TRUE(CreateDirectoryW(corpFolder_.c_str(), nullptr));
    // Making a directory link may be refused for lack of privilege, so a failure skips rather than
    // fails; folder_ becomes a link leading to corpFolder_.
    if (!CreateSymbolicLinkW(folder_.c_str(), corpFolder_.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        GTEST_SKIP() << "no directory links here (CreateSymbolicLinkW: " << GetLastError() << ")";
    }
    const DWORD attributes = GetFileAttributesW(folder_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system shows the link as a plain folder (attributes " << attributes
                     << "): the refusal rests on that attribute";
    }
    EXPECT_FALSE(PrepareSiteListFolder(folder_));
    EXPECT_EQ(Check(true), EdgeMode::NotInOrder);
    // A list written through the link would appear in corpFolder_, so that is where its absence is
    // checked.
    EXPECT_FALSE(Exists(corpFolder_ + L"\\" + kSiteListFileName)) << "nothing lands where the link leads";
    EXPECT_FALSE(PolicyKeyExists());
}

TEST_F(EdgeModeWindowsTest, AFolderOfOursIsTakenAndGivenItsDaclAgain) {
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    if (OwnerOf(folder_) != Owner::AdministratorsOrSystem) {
        GTEST_SKIP() << "a folder this elevated program makes is not owned by Administrators here: "
                     << kNoSecurityKept;
    }
    // A folder this program made and Administrators own is accepted, and its DACL is set again to
    // the three entries checked in the folder test.
    ASSERT_TRUE(PrepareSiteListFolder(folder_));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(dacl, nullptr);
    if (dacl != nullptr) {
        EXPECT_EQ(dacl->AceCount, 3u);
    }
    LocalFree(descriptor);
}

TEST_F(EdgeModeWindowsTest, AStaleListOfOursIsReplacedByTheNextVersion) {
    ASSERT_TRUE(PrepareSiteListFolder(folder_));
    if (OwnerOf(folder_) != Owner::AdministratorsOrSystem) {
        GTEST_SKIP() << "the folder is ours but would be refused as somebody else's when written again: "
                     << kNoSecurityKept;
    }
    // An older list of ours with version 4 and another host, with both policies already naming it;
    // the repair replaces it with the current hosts at version 5, one above the old.
    ASSERT_TRUE(WriteFileReplacing(folder_, kSiteListFileName, BuildSiteList({"old.lunmarbank.example"}, 4)));
    SetSiteList(ListPath());
    SetLevel(1);
    EXPECT_EQ(Check(false), EdgeMode::NotInOrder);
    EXPECT_EQ(Check(true), EdgeMode::InOrder);
    EXPECT_EQ(ReadBytes(ListPath()), BuildSiteList(Hosts(), 5));
}

TEST_F(EdgeModeWindowsTest, AnOrganisationsListIsLeftByteForByteAndCountsWhenItCoversTheBank) {
    ASSERT_TRUE(CreateDirectoryW(corpFolder_.c_str(), nullptr));
    const std::wstring corpList = corpFolder_ + L"\\sites.xml";
    const std::string intranet =
        "<?xml version=\"1.0\"?>\r\n<site-list version=\"31\">\r\n"
        "  <site url=\"intranet.corp.example\"><compat-mode>IE8Enterprise</compat-mode><open-in>IE11</open-in>"
        "</site>\r\n</site-list>\r\n";
    ASSERT_TRUE(WriteBytes(corpList, intranet));
    SetSiteList(corpList);
    SetLevel(1);
    // A snapshot of every value under the policy key in the 64-bit view, compared as text after
    // the repair to show nothing was added or changed.
    const RegRun policiesBefore = Reg(L"query \"HKLM\\" + policyKey_ + L"\" /reg:64");

    // A site list that is not ours and covers only an intranet site gives OrganisationList for
    // both the check and the repair.
    EXPECT_EQ(Check(false), EdgeMode::OrganisationList);
    EXPECT_EQ(Check(true), EdgeMode::OrganisationList);
    EXPECT_EQ(ReadBytes(corpList), intranet) << "their list, byte for byte";
    EXPECT_EQ(Reg(L"query \"HKLM\\" + policyKey_ + L"\" /reg:64").output, policiesBefore.output) << "their policies";
    EXPECT_FALSE(Exists(folder_)) << "no list of ours beside theirs";

    // Their list, once it covers the bank, in each form it may take.
    std::string covering = intranet;
    // The bank's two hosts are added just before the closing tag, the second in its Unicode form.
    covering.insert(covering.find("</site-list>"),
                    "  <site url=\"ebank.lunmarbank.example\"><open-in>IE11</open-in></site>\r\n"
                    "  <site url=\"网银.伦玛银行.example\"><open-in>IE11</open-in></site>\r\n");
    const std::wstring wide = Utf8ToWide(covering);
    // UTF-16LE: the FF FE byte-order mark, then the wide string's bytes as they lie in memory, two
    // per character on Windows.
    const std::string utf16 = "\xFF\xFE" + std::string(reinterpret_cast<const char*>(wide.data()),
                                                        wide.size() * sizeof(wchar_t));
    std::wstring url = L"file:///" + corpList;
    for (wchar_t& c : url) {
        if (c == L'\\') c = L'/';
    }
    const struct {
        const char* what;
        std::string bytes;
        std::wstring named;
        DWORD level;
        EdgeMode mode;
    } cases[] = {
        {"UTF-8, by path", covering, corpList, 1, EdgeMode::InOrder},
        {"UTF-16 with a byte-order mark", utf16, corpList, 1, EdgeMode::InOrder},
        {"by file: URL", covering, url, 1, EdgeMode::InOrder},
        {"covering, but their level is not IE mode", covering, corpList, 0, EdgeMode::OrganisationList},
        {"a list that is not there", covering, corpList + L".gone", 1, EdgeMode::OrganisationList},
    };
    // Each case rewrites the file and both policies; the check and the repair must agree, the file
    // must keep its bytes and the level must stay what the case set, 0 included.
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(corpList, c.bytes));
        SetSiteList(c.named);
        SetLevel(c.level);
        EXPECT_EQ(Check(false), c.mode) << c.what;
        EXPECT_EQ(Check(true), c.mode) << c.what;
        EXPECT_EQ(ReadBytes(corpList), c.bytes) << c.what;
        const RegRun level = QueryPolicy(kEdgeLevelValue, L"/reg:64");
        EXPECT_NE(level.output.find(c.level == 1 ? "0x1" : "0x0"), std::string::npos) << c.what << level.output;
    }
    EXPECT_FALSE(Exists(folder_));

    // A site-list value Edge cannot use is still theirs.
    const DWORD number = 7;
    SetPolicy(kEdgeSiteListValue, REG_DWORD, &number, sizeof number);
    EXPECT_EQ(Check(true), EdgeMode::OrganisationList);
    EXPECT_NE(QueryPolicy(kEdgeSiteListValue, L"/reg:64").output.find("REG_DWORD"), std::string::npos);
}

TEST_F(EdgeModeWindowsTest, WhereItDoesNotApplyNothingIsReadOrWritten) {
    // true major version, Edge registration → why
    const struct {
        const char* what;
        uint32_t major;
        std::wstring edge;
    } cases[] = {
        {"Windows 7", 6, OwnPath()},
        {"no true version", 0, OwnPath()},
        {"Windows 10, Edge's file gone", 10, L"C:\\no\\such\\msedge.exe"},
    };
    // The cases run in turn in one fixture: SetAppPath overwrites the registration, and major_ is
    // read through the lambda at each check.
    for (const auto& c : cases) {
        major_ = c.major;
        SetAppPath(KEY_WOW64_64KEY, c.edge);
        EXPECT_FALSE(EdgeModeAppliesHere(places_)) << c.what;
        EXPECT_EQ(Check(false), EdgeMode::NotApplicable) << c.what;
        EXPECT_EQ(Check(true), EdgeMode::NotApplicable) << c.what;
        EXPECT_FALSE(Exists(folder_)) << c.what;
        EXPECT_FALSE(PolicyKeyExists()) << c.what;
    }
}

TEST_F(EdgeModeWindowsTest, EdgeIsFoundInEitherViewAsAnExistingFile) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring own = OwnPath();
    // view, value type, value → found path
    const struct {
        const char* what;
        REGSAM view;
        DWORD type;
        std::wstring value;
        std::wstring found;
    } cases[] = {
        {"64-bit view", KEY_WOW64_64KEY, REG_SZ, own, own},
        {"32-bit view only", KEY_WOW64_32KEY, REG_SZ, own, own},
        {"in quotes", KEY_WOW64_64KEY, REG_SZ, L"\"" + own + L"\"", own},
        {"expandable", KEY_WOW64_64KEY, REG_EXPAND_SZ, L"%SystemRoot%\\system32\\cmd.exe",
         ExpandPath(L"%SystemRoot%\\system32\\cmd.exe")},
        {"a file that is not there", KEY_WOW64_64KEY, REG_SZ, L"C:\\no\\such\\msedge.exe", L""},
        {"a folder", KEY_WOW64_64KEY, REG_SZ, system, L""},
        {"empty", KEY_WOW64_64KEY, REG_SZ, L"", L""},
    };
    for (const auto& c : cases) {
        // Clean removes the registration from both views before each case, so the 32-bit case has
        // a key only in that view and no case sees another's value.
        Clean();
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, appPathsKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | c.view,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, c.type, reinterpret_cast<const BYTE*>(c.value.c_str()),
                                 StringBytes(c.value)),
                  ERROR_SUCCESS);
        // Expected: quotes stripped, REG_EXPAND_SZ values expanded, and an empty string for a
        // missing file, a folder or an empty value.
        EXPECT_EQ(FindEdgePath(appPathsKey_.c_str()), c.found) << c.what;
    }
    Clean();
    EXPECT_EQ(FindEdgePath(appPathsKey_.c_str()), L"") << "no registration";
}

TEST_F(EdgeModeWindowsTest, AReplacingWriteLeavesTheWholeNewFileOrTheOldOne) {
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    const std::wstring target = folder_ + L"\\list.xml";
    const std::wstring fresh = target + L".new";
    // A 10000-byte file, then a 5-byte one: the result must be exactly "short".
    ASSERT_TRUE(WriteFileReplacing(folder_, L"list.xml", std::string(10000, 'a')));
    ASSERT_TRUE(WriteFileReplacing(folder_, L"list.xml", "short"));
    EXPECT_EQ(ReadBytes(target), "short") << "no tail of the longer old file";

    // A stale .new file, as an interrupted write would leave, is overwritten and gone afterwards.
    ASSERT_TRUE(WriteBytes(fresh, "left by a write that was cut short"));
    ASSERT_TRUE(WriteFileReplacing(folder_, L"list.xml", "next"));
    EXPECT_EQ(ReadBytes(target), "next");
    EXPECT_FALSE(Exists(fresh));

    // The new file cannot be made: the old one stays as it was.
    ASSERT_TRUE(CreateDirectoryW(fresh.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(fresh + L"\\keep", "x"));
    EXPECT_FALSE(WriteFileReplacing(folder_, L"list.xml", "lost"));
    EXPECT_EQ(ReadBytes(target), "next");
}

}  // namespace
}  // namespace wayfarer
