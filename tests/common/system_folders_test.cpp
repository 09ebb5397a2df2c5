/*
 * Checks that the folder and path helpers take the Windows, system and program folders from the
 * system rather than from environment variables, and that DLLs are loaded only from the system
 * folder or by a full path. Small local helpers get the expected values straight from the OS, and
 * each test compares the code under test against them. The environment tests first plant
 * misleading values, held by ScopedVariable objects for the test's scope. The last test walks
 * every function pointer in the four bound tables and checks that each lies in a module directly
 * inside the system folder.
 */
#include "common/system_folders.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/system_dlls.h"
#include "common/text.h"
#include "tests/common/environment_windows.h"

namespace wayfarer {
namespace {

using test::KnownFolderPath;
using test::ScopedVariable;

// GetModuleFileNameW with a null module gives the running program's path; cutting at the last
// backslash keeps the folder with no trailing separator, e.g. C:\tests\run.exe gives C:\tests.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\'));
}

// The returned length excludes the terminating zero, so the string holds just the path; a failed
// call returns 0 and gives an empty string.
std::wstring SystemDirectory() {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path, length);
}

// GetSystemWindowsDirectoryW gives the shared Windows folder, which is what WindowsFolder and
// %windir% are expected to match.
std::wstring SystemWindowsDirectory() {
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(path, MAX_PATH);
    return std::wstring(path, length);
}

// The DLL search is the process's: each test program runs one test, so
// restricting it here changes no other test.
TEST(DllSearch, ALibraryBesideTheProgramIsLoadedOnlyByItsFullPath) {
    // The fixture DLL must sit beside the test program; without it the test cannot prove anything.
    const std::wstring beside = ProgramFolder() + L"\\wayfarer-beside.dll";
    ASSERT_NE(GetFileAttributesW(beside.c_str()), INVALID_FILE_ATTRIBUTES) << "the fixture is missing";
    {
        // Before the restriction, a bare name must load from the program's folder, or the refusal
        // checked below would prove nothing.
        const unique_hmodule found(LoadLibraryW(L"wayfarer-beside.dll"));
        ASSERT_TRUE(found) << "the loader's own search looks beside the program: this is what is closed";
    }
    // The handle has been freed, so the module must be gone; a module still loaded would be
    // returned by name and hide the new search order.
    ASSERT_EQ(GetModuleHandleW(L"wayfarer-beside.dll"), nullptr);

    EXPECT_EQ(RestrictDllSearch(), DllSearch::SystemFolderOnly);
    EXPECT_TRUE(HasDllSearchFlags());
    EXPECT_EQ(LoadLibraryW(L"wayfarer-beside.dll"), nullptr) << "a DLL loaded by name comes from system32 only";
    EXPECT_EQ(LoadSystemLibrary(L"wayfarer-beside.dll"), nullptr);
    // Only a bare name is accepted; a full path is refused even though the file exists.
    EXPECT_EQ(LoadSystemLibrary(beside.c_str()), nullptr) << "a path is not a system DLL's name";
    const unique_hmodule own(LoadLibraryWithItsFolder(beside));
    EXPECT_TRUE(own) << "a library of our own is loaded by its full path";

    // The version.dll that is bound must be the system folder's copy. The comparison ignores case
    // because a path's case can differ between calls.
    const unique_hmodule version(LoadSystemLibrary(L"version.dll"));
    ASSERT_TRUE(version);
    wchar_t loaded[MAX_PATH];
    const DWORD length = GetModuleFileNameW(version.get(), loaded, MAX_PATH);
    EXPECT_EQ(CompareStringOrdinal(loaded, static_cast<int>(length), (SystemDirectory() + L"\\version.dll").c_str(),
                                   -1, TRUE),
              CSTR_EQUAL)
        << WideToUtf8(std::wstring(loaded, length));
}

TEST(SystemFolders, ComeFromTheSystemWhateverTheEnvironmentSays) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring user = std::wstring(temp) + L"wayfarer-user-windows";
    // windir and SystemRoot point into the temp folder, and the system names must ignore this;
    // WAYFARER_OTHER is not a system name, so its value must pass through.
    const ScopedVariable windir(L"windir", user);
    const ScopedVariable systemRoot(L"SystemRoot", user);
    const ScopedVariable other(L"WAYFARER_OTHER", L"C:\\elsewhere");

    const std::wstring windows = SystemWindowsDirectory();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(WindowsFolder(), windows);
    EXPECT_EQ(SystemFolder(), SystemDirectory());
    // Names match without regard to case, as the environment's own lookup does.
    struct Case {
        const wchar_t* text;
        std::wstring expanded;
    } const cases[] = {
        {L"%windir%\\system32\\drivers\\etc\\hosts", windows + L"\\system32\\drivers\\etc\\hosts"},
        {L"%WINDIR%\\a.dll", windows + L"\\a.dll"},
        {L"%SystemRoot%\\a.dll", windows + L"\\a.dll"},
        {L"%systemroot%\\a.dll", windows + L"\\a.dll"},
        {L"%WAYFARER_OTHER%\\a.dll", L"C:\\elsewhere\\a.dll"},  // other names from the environment
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExpandPath(c.text), c.expanded) << WideToUtf8(c.text);
    }

    // A bare file name is joined to the system folder; a name that climbs out with .. is refused
    // with an empty result.
    EXPECT_EQ(SystemFile(L"regsvr32.exe"), SystemDirectory() + L"\\regsvr32.exe");
    EXPECT_TRUE(SystemFile(L"..\\regsvr32.exe").empty());
    std::wstring program;
    // A bare program name at the start of a command line resolves to the system folder's .exe. A
    // quoted full path gives true with an empty program, meaning it is started as named.
    EXPECT_TRUE(ProgramToStart(L"regsvr32 /s \"C:\\a b\\x.dll\"", program));
    EXPECT_EQ(program, SystemDirectory() + L"\\regsvr32.exe");
    EXPECT_TRUE(ProgramToStart(L"\"C:\\Temp\\DownTmp\\setup.exe\" /sp-", program));
    EXPECT_TRUE(program.empty()) << "a program named by its path is started as named";
}

// A 64-bit process implies 64-bit Windows; a 32-bit process is on 64-bit Windows only under WOW64.
// If IsWow64Process fails, the system counts as 32-bit.
bool Is64BitWindows() {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

// Wine sets ProgramFiles and ProgramData again for each process, so the
// user's HKCU\Environment does not reach a test as it reaches the program
// on Windows; the process's own environment is set here instead.
TEST(SystemFolders, ProgramFilesAndTheOtherSystemNamesIgnoreTheEnvironment) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring user = std::wstring(temp) + L"wayfarer-user-folder";
    // Each planted variable lives until the vector is destroyed at the end of the test.
    std::vector<std::unique_ptr<ScopedVariable>> planted;
    for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"CommonProgramFiles",
                                L"CommonProgramFiles(x86)", L"CommonProgramW6432", L"ProgramData",
                                L"ALLUSERSPROFILE", L"PUBLIC", L"SystemDrive", L"ComSpec"}) {
        planted.push_back(std::make_unique<ScopedVariable>(name, user));
    }

    // Expected values come from the known-folder API, never from the environment.
    const std::wstring programFiles = KnownFolderPath(FOLDERID_ProgramFiles);
    const std::wstring commonFiles = KnownFolderPath(FOLDERID_ProgramFilesCommon);
    const std::wstring programData = KnownFolderPath(FOLDERID_ProgramData);
    const std::wstring windows = SystemWindowsDirectory();
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(programData.empty());
    struct Case {
        const wchar_t* text;
        std::wstring expanded;
    } const cases[] = {
        {L"%ProgramFiles%\\Bank\\a.ocx", programFiles + L"\\Bank\\a.ocx"},
        {L"%PROGRAMFILES%\\a", programFiles + L"\\a"},
        {L"%programfiles%\\a", programFiles + L"\\a"},
        {L"%CommonProgramFiles%\\a", commonFiles + L"\\a"},
        {L"%ProgramData%\\a", programData + L"\\a"},
        {L"%ALLUSERSPROFILE%\\a", programData + L"\\a"},
        {L"%PUBLIC%\\a", KnownFolderPath(FOLDERID_Public) + L"\\a"},
        {L"%SystemDrive%\\a", windows.substr(0, 2) + L"\\a"},
        {L"%ComSpec%", SystemDirectory() + L"\\cmd.exe"},
        // 32-bit Windows has no such folders: the path is refused, never the
        // environment's value or a relative path in the current folder.
        {L"%ProgramFiles(x86)%\\a", Is64BitWindows() ? KnownFolderPath(FOLDERID_ProgramFilesX86) + L"\\a" : L""},
        {L"%CommonProgramFiles(x86)%\\a",
         Is64BitWindows() ? KnownFolderPath(FOLDERID_ProgramFilesCommonX86) + L"\\a" : L""},
    };
    // Every expansion is also checked for the planted folder, so no fallback to the environment's
    // value slips through.
    for (const Case& c : cases) {
        const std::wstring expanded = ExpandPath(c.text);
        EXPECT_EQ(expanded, c.expanded) << WideToUtf8(c.text);
        EXPECT_EQ(expanded.find(user), std::wstring::npos) << WideToUtf8(c.text);
    }
    // On 64-bit Windows ProgramW6432 must expand to something other than the planted value; on
    // 32-bit Windows it must be refused with an empty result.
    const std::wstring native = ExpandPath(L"%ProgramW6432%\\a");
    EXPECT_EQ(native.empty(), !Is64BitWindows()) << WideToUtf8(native);
    EXPECT_EQ(native.find(user), std::wstring::npos);

    // A spelling the environment takes for the same name, if this system's
    // upper-case table has one: it is the system's folder too.
    const std::wstring dotless = L"ProgramF\u0131les";
    // CompareStringOrdinal with case ignored uses the system's upper-case table. If that table
    // equates the two names, ExpandPath must treat the spelling as ProgramFiles.
    if (CompareStringOrdinal(dotless.c_str(), -1, L"ProgramFiles", -1, TRUE) == CSTR_EQUAL) {
        EXPECT_EQ(ExpandPath(L"%" + dotless + L"%\\a"), programFiles + L"\\a");
    } else {
        EXPECT_EQ(ExpandPath(L"%" + dotless + L"%\\a"), L"%" + dotless + L"%\\a") << "another name, not set";
    }
}

// Where a bound function's code lives: the file of the module holding it.
std::wstring ModuleFileOf(const void* code) {
    // FROM_ADDRESS treats the pointer as an address inside a module. UNCHANGED_REFCOUNT means no
    // FreeLibrary is owed. An empty result on failure then fails the prefix check.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const wchar_t*>(code), &module)) {
        return {};
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

// Every function of each table, by name, with the module that holds it. Some
// are forwarded (Wine's version.dll to kernelbase), so the module may be
// another one of the system folder.
TEST(SystemDlls, EachTableIsWholeAndEveryFunctionIsTheSystemFoldersCode) {
    const WinInetCalls* inet = WinInet();
    const Crypt32Calls* crypt = Crypt32();
    const WinTrustCalls* trust = WinTrust();
    const VersionCalls* version = Version();
    ASSERT_NE(inet, nullptr);
    ASSERT_NE(crypt, nullptr);
    ASSERT_NE(trust, nullptr);
    ASSERT_NE(version, nullptr);
    // A second call must return the same table, not bind again.
    EXPECT_EQ(WinInet(), inet) << "bound once";

    struct Bound {
        const char* name;
        const void* code;
    };
    std::vector<Bound> bound;
// Each WAYFARER_*_CALLS list calls the given macro once per function name, so every member of each
// table is collected with its name, including any added later.
#define WAYFARER_COLLECT(table, name) bound.push_back({#name, reinterpret_cast<const void*>((table)->name)});
#define WAYFARER_COLLECT_WININET(name) WAYFARER_COLLECT(inet, name)
#define WAYFARER_COLLECT_CRYPT32(name) WAYFARER_COLLECT(crypt, name)
#define WAYFARER_COLLECT_WINTRUST(name) WAYFARER_COLLECT(trust, name)
#define WAYFARER_COLLECT_VERSION(name) WAYFARER_COLLECT(version, name)
    WAYFARER_WININET_CALLS(WAYFARER_COLLECT_WININET)
    WAYFARER_CRYPT32_CALLS(WAYFARER_COLLECT_CRYPT32)
    WAYFARER_WINTRUST_CALLS(WAYFARER_COLLECT_WINTRUST)
    WAYFARER_VERSION_CALLS(WAYFARER_COLLECT_VERSION)
#undef WAYFARER_COLLECT_VERSION
#undef WAYFARER_COLLECT_WINTRUST
#undef WAYFARER_COLLECT_CRYPT32
#undef WAYFARER_COLLECT_WININET
#undef WAYFARER_COLLECT
    const std::wstring system = SystemDirectory() + L"\\";
    for (const Bound& call : bound) {
        ASSERT_NE(call.code, nullptr) << call.name;
        const std::wstring file = ModuleFileOf(call.code);
        // Only the first min(file, prefix) characters of the file are compared with the whole
        // prefix. A path shorter than the prefix differs in length and fails.
        EXPECT_EQ(CompareStringOrdinal(file.c_str(), static_cast<int>(std::min(file.size(), system.size())),
                                       system.c_str(), -1, TRUE),
                  CSTR_EQUAL)
            << call.name << " is code of " << WideToUtf8(file);
        // No backslash after the prefix means the module is directly in the system folder, not in
        // a subfolder of it.
        EXPECT_EQ(file.find(L'\\', system.size()), std::wstring::npos) << WideToUtf8(file);
    }
}

}  // namespace
}  // namespace wayfarer
