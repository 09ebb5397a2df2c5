#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "common/file_security_windows.h"
#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "tests/common/file_owners_windows.h"
#include "tests/usbkey/recording_page.h"
#include "usbkey/usb_key_windows.h"

namespace wayfarer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(0, full.find_last_of(L'\\'));
}

// A fixture library as built, in the build's fixture folder.
std::wstring FixturePath(const std::wstring& name) {
    std::wstring folder = Utf8ToWide(WAYFARER_USBKEY_FIXTURES);
    for (wchar_t& c : folder) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return folder + L"\\" + name;
}

void WriteFile(const std::wstring& path, const std::string& text) {
    std::ofstream file(WideToUtf8(path).c_str(), std::ios::binary | std::ios::trunc);
    file << text;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::ifstream file(WideToUtf8(path).c_str(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A library stays loaded once the step has loaded it; the tests let go of it
// so that its file can be removed and the next test starts afresh.
void Unload(const std::wstring& path) {
    for (int i = 0; i < 64; ++i) {
        const HMODULE module = GetModuleHandleW(path.c_str());
        if (module == nullptr || !FreeLibrary(module)) {
            break;
        }
    }
}

// The script and log of a library, and the library too when it is a copy.
void Remove(const std::wstring& library, bool copy = true) {
    Unload(library);
    if (copy) {
        DeleteFileW(library.c_str());
    }
    DeleteFileW((library + L".script").c_str());
    DeleteFileW((library + L".log").c_str());
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

// The fixture libraries' markers (WAYFARER_PLANT_MARKERS) for as long as it
// lives: where each library was loaded from.
class LoadMarkers {
public:
    LoadMarkers() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"wayfarer-token-markers-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        Clear();
        SetEnvironmentVariableW(L"WAYFARER_PLANT_MARKERS", folder_.c_str());
    }
    ~LoadMarkers() {
        SetEnvironmentVariableW(L"WAYFARER_PLANT_MARKERS", nullptr);
        Clear();
        RemoveDirectoryW(folder_.c_str());
    }
    LoadMarkers(const LoadMarkers&) = delete;
    LoadMarkers& operator=(const LoadMarkers&) = delete;

    // The paths the libraries were loaded from, in lower case.
    std::vector<std::wstring> LoadedFrom() const {
        std::vector<std::wstring> paths;
        for (const std::wstring& marker : Markers()) {
            std::ifstream file(WideToUtf8(marker).c_str(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
            paths.push_back(Lower(text.substr(0, text.find(L'\r'))));
        }
        return paths;
    }

private:
    std::vector<std::wstring> Markers() const {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW data;
        const unique_hfind search(FindFirstFileW((folder_ + L"\\*.marker").c_str(), &data));
        if (search) {
            do {
                found.push_back(folder_ + L"\\" + data.cFileName);
            } while (FindNextFileW(search.get(), &data));
        }
        return found;
    }
    void Clear() const {
        for (const std::wstring& marker : Markers()) {
            DeleteFileW(marker.c_str());
        }
    }

    std::wstring folder_;
};

const wchar_t* const kLibraries[] = {L"BHDLL.dll", L"TC_RZ_LR.dll", L"Ftbank_ePass2000Auto.dll",
                                     L"Ftbank_InterPass3000.dll"};

// Under Wine no folder beside the program is ever protected (no owners, no
// access lists), so the step takes the makers' libraries from the system
// folder, where their drivers install them: the fixtures are copied there,
// and removed again after each test. Copies planted beside this test
// program are there only to be passed over.
class UsbKeyWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* name : kLibraries) {
            Remove(Beside(name));
            Remove(System(name));
        }
    }
    void TearDown() override {
        for (const wchar_t* name : kLibraries) {
            Remove(Beside(name));
            Remove(System(name));
        }
        Remove(FixturePath(L"Ftbank_ePass2000Auto_nokeycount.dll"), false);
    }

    static std::wstring Beside(const std::wstring& name) { return ProgramFolder() + L"\\" + name; }
    static std::wstring System(const std::wstring& name) { return SystemFile(name); }

    // The fixture `built + name` copied to `at`, scripted.
    static void Put(const std::wstring& at, const std::wstring& name, const std::string& script,
                    const std::wstring& built = L"") {
        ASSERT_FALSE(at.empty());
        ASSERT_TRUE(CopyFileW(FixturePath(built + name).c_str(), at.c_str(), FALSE))
            << WideToUtf8(FixturePath(built + name)) << " -> " << WideToUtf8(at) << ": " << GetLastError();
        WriteFile(at + L".script", script);
    }
    // Where a maker's driver installs it.
    static void Install(const std::wstring& name, const std::string& script, const std::wstring& built = L"") {
        Put(System(name), name, script, built);
    }
};

TEST_F(UsbKeyWindowsTest, ExecutableFolderAndLoadsOfNothing) {
    EXPECT_EQ(ExecutableFolder(), ProgramFolder());
    EXPECT_EQ(LoadTokenLibrary(L""), nullptr);
    EXPECT_EQ(LoadTokenLibrary(System(L"BHDLL.dll")), nullptr) << "none there yet";
    const TokenLibraryLoad none = LoadMakerLibrary(ProgramFolder(), "..\\BHDLL.dll");
    EXPECT_EQ(none.library, nullptr);
    EXPECT_FALSE(none.refused) << "nothing was there to pass over";
    // A name that reaches out of its folder is not looked up anywhere.
    Install(L"BHDLL.dll", "");
    EXPECT_EQ(LoadMakerLibrary(ProgramFolder(), "..\\..\\BHDLL.dll").library, nullptr);
    EXPECT_NE(LoadMakerLibrary(ProgramFolder(), "..\\BHDLL.dll").library, nullptr);
}

TEST_F(UsbKeyWindowsTest, WithoutLibrariesEveryKeyIsUnregistered) {
    std::vector<ComponentItem> items(4);
    items[0].className = "CHuahongUSBKey";
    items[1].className = "CTianchengUSBKey";
    items[2].className = "CFeitianUSBKey";
    items[3].className = "CFeitian2USBKey";
    for (ComponentItem& item : items) {
        item.state = 4;  // missing, nothing to install
    }
    RecordingPage page;
    EXPECT_FALSE(ReadUsbKeys(items, page));
    ASSERT_EQ(page.calls.size(), 32u);
    EXPECT_EQ(page.calls.front(), "clear 800 2");
    EXPECT_EQ(page.calls[23], "clear 803 7");
    EXPECT_THAT(page.Reports(), ElementsAre("800 6 = 0", "800 7 = 1", "801 6 = 0", "801 7 = 1", "802 6 = 0",
                                            "802 7 = 1", "803 6 = 0", "803 7 = 1"));
}

// One maker's library in the system folder, scripted; what the page gets
// and which exports were called, in order.
struct MakerCase {
    const char* label;
    const wchar_t* library;
    const char* className;
    std::string script;
    std::vector<std::string> reports;
    std::vector<std::string> calls;
    const wchar_t* built = L"";  // the fixture folder's subfolder the library comes from
};

// The same case with the library built with caller-cleaned (cdecl) exports:
// read just the same.
MakerCase Cdecl(MakerCase c, const char* label) {
    c.label = label;
    c.built = L"cdecl\\";
    return c;
}

void PrintTo(const MakerCase& c, std::ostream* os) { *os << c.label; }

const MakerCase kHuahongTwoKeys = {
    "huahong_two_keys_one_incomplete_one_locked",
    L"BHDLL.dll",
    "CHuahongUSBKey",
    "GetSoftwareVersion bytes 5.2.0.1\n"
    "GetKeyCount value 2\n"
    "GetKeySN bytes HH001%00HH002%00\n"
    "GetCertCN:HH001 bytes Zhang San%00Li Si%00\n"
    "GetCertCN:HH002 result 0\n"
    "GetWebURL bytes https://ebank.example/\n"
    "GetPINRetry:HH001 value 6\n"
    "GetPINRetry:HH002 value 0\n"
    "GetKeyFile:HH001 value 1\n"
    "GetKeyFile:HH002 value 0\n"
    "GetKeyDefaultPIN:HH001 value 1\n",
    {"800 2 = 'HH001'", "800 3 = 1", "800 4 = 1", "800 5 = 1", "800 6 = 2", "800 7 = 0",
     "800 8 = '5.2.0.1'"},
    {"CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN HH001",
     "GetCertCN HH002", "GetWebURL HH001", "GetWebURL HH002", "GetPINRetry HH001",
     "GetPINRetry HH002", "GetKeyFile HH001", "GetKeyFile HH002", "GetKeyDefaultPIN HH001",
     "GetKeyDefaultPIN HH002"}};

// One-byte results: only the low byte counts, whatever the rest of
// the register holds.
const MakerCase kFeitianOneByteResults = {
    "feitian_backslash_and_one_byte_results",
    L"Ftbank_ePass2000Auto.dll",
    "CFeitianUSBKey",
    "load result 0\n"
    "GetSoftwareVersion bytes 3.0.8\n"
    "GetKeyCount result 0xFF01\n"
    "GetKeyCount value 2\n"
    "GetKeySN bytes FT01\\FT02%00FT03%00\n"
    "GetCertCN:FT01 value 3\n"
    "GetCertCN:FT02 value 1\n"
    "ChangePin result 0x100\n"
    "ChangePin:FT02 result 0x301\n"
    "GetPINRetry value 5\n",
    {"802 2 = 'FT01'", "802 3 = 0", "802 4 = 0", "802 5 = 1", "802 6 = 3", "802 7 = 0",
     "802 8 = '3.0.8'"},
    {"load", "CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN FT01",
     "GetCertCN FT02", "ChangePin FT01", "ChangePin FT02", "GetWebURL FT01", "GetWebURL FT02",
     "GetPINRetry FT01", "GetPINRetry FT02"}};

class MakerLibraries : public UsbKeyWindowsTest, public ::testing::WithParamInterface<MakerCase> {};

TEST_P(MakerLibraries, AreReadAndReported) {
    const MakerCase& c = GetParam();
#if !defined(_M_IX86) && !defined(__i386__)
    if (*c.built != L'\0') {
        GTEST_SKIP() << "x86 only: the thunk that calls stdcall and cdecl exports alike exists for 32-bit x86; "
                        "this build's processor has one calling convention, so the case would prove nothing";
    }
#endif
    Install(c.library, c.script, c.built);
    std::vector<ComponentItem> items(1);
    items[0].className = c.className;
    items[0].state = 0;
    RecordingPage page;
    ReadUsbKeys(items, page);
    EXPECT_EQ(page.Reports(), c.reports);
    EXPECT_EQ(ReadLines(System(c.library) + L".log"), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MakerLibraries,
    ::testing::Values(
        kHuahongTwoKeys,
        MakerCase{"tiancheng_one_key_without_certificates",
                  L"TC_RZ_LR.dll",
                  "CTianchengUSBKey",
                  "GetSoftwareVersion bytes TC 1.0\n"
                  "GetKeyCount value 1\n"
                  "GetKeySN bytes \u5929\u8BDA01%00\n"
                  "GetCertCN result 0\n"
                  "GetPINRetry value 3\n",
                  {"801 2 = '\u5929\u8BDA01'", "801 3 = 0", "801 4 = 0", "801 6 = 0",
                   "801 7 = 1", "801 8 = 'TC 1.0'"},
                  {"CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN",
                   "GetCertCN \u5929\u8BDA01", "GetPINRetry \u5929\u8BDA01"}},
        kFeitianOneByteResults,
        MakerCase{"feitian2_key_count_false_in_its_low_byte",
                  L"Ftbank_InterPass3000.dll",
                  "CFeitian2USBKey",
                  "GetSoftwareVersion bytes 2.1\n"
                  "GetKeyCount result 0x100\n"
                  "GetKeyCount value 1\n"
                  "GetKeySN bytes IP01%00\n",
                  {"803 6 = 0", "803 7 = 1", "803 8 = '2.1'"},
                  {"load", "CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount"}},
        MakerCase{"feitian2_one_key",
                  L"Ftbank_InterPass3000.dll",
                  "CFeitian2USBKey",
                  "GetKeyCount value 1\n"
                  "GetKeySN bytes IP01\\rest%00\n"
                  "GetCertCN value 0\n"
                  "ChangePin result 0\n"
                  "GetPINRetry value 0\n",
                  {"803 2 = 'IP01'", "803 3 = 0", "803 4 = 1", "803 5 = 0", "803 6 = 0", "803 7 = 1"},
                  {"load", "CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN IP01",
                   "ChangePin IP01", "GetPINRetry IP01"}},
        Cdecl(kHuahongTwoKeys, "huahong_cdecl_exports"),
        Cdecl(kFeitianOneByteResults, "feitian_cdecl_exports")),
    [](const ::testing::TestParamInfo<MakerCase>& info) { return std::string(info.param.label); });

TEST_F(UsbKeyWindowsTest, KeyAbsentItemGetsOnlyItsDriverVersion) {
    Install(L"BHDLL.dll", "GetSoftwareVersion bytes 5.2.0.1\nGetKeyCount value 1\nGetKeySN bytes HH001%00\n");
    std::vector<ComponentItem> items(2);
    items[0].className = "CHuahongUSBKey";
    items[0].state = 0x80000000;
    items[1].className = "CHuahongUSBKey";
    items[1].state = 5;  // installable: not read at all
    RecordingPage page;
    ReadUsbKeys(items, page);
    EXPECT_THAT(page.Reports(), ElementsAre("800 8 = '5.2.0.1'"));
    EXPECT_EQ(ReadLines(System(L"BHDLL.dll") + L".log").size(), 9u) << "one item read, every export called";
}

TEST_F(UsbKeyWindowsTest, MissingExportIsSkipped) {
    const std::wstring library = FixturePath(L"Ftbank_ePass2000Auto_nokeycount.dll");
    WriteFile(library + L".script", "GetSoftwareVersion bytes 9.9\nGetKeySN bytes X%00\n");
    CFeitianUSBKey key(LoadTokenLibrary(library));
    ASSERT_NE(key.module, nullptr);
    key.ReadKeys();
    EXPECT_EQ(key.driverVersion, "9.9");
    EXPECT_THAT(key.serials, IsEmpty());
    EXPECT_THAT(ReadLines(library + L".log"), ElementsAre("load", "CheckKeyEnv", "GetSoftwareVersion"));
}

// A library of a maker's name that a program of the user put beside the
// elevated program is never loaded, not even for its DllMain to run: the
// key reads as without a library, and the step says that one was passed
// over.
TEST_F(UsbKeyWindowsTest, ALibraryPlantedBesideTheProgramIsNotLoaded) {
    const LoadMarkers markers;
    Put(Beside(L"Ftbank_ePass2000Auto.dll"), L"Ftbank_ePass2000Auto.dll",
        "GetKeyCount value 1\nGetKeySN bytes PLANTED%00\n");
    std::vector<ComponentItem> items(2);
    for (ComponentItem& item : items) {
        item.className = "CFeitianUSBKey";
        item.state = 4;  // any state but installable (5) reads the key
    }
    RecordingPage page;
    EXPECT_TRUE(ReadUsbKeys(items, page));
    EXPECT_THAT(markers.LoadedFrom(), IsEmpty());
    EXPECT_THAT(ReadLines(Beside(L"Ftbank_ePass2000Auto.dll") + L".log"), IsEmpty());
    EXPECT_THAT(page.Reports(), ElementsAre("802 6 = 0", "802 7 = 1", "802 6 = 0", "802 7 = 1"));
}

// With the maker's driver installed, its library in the system folder is
// read; the planted copy is still never loaded, and nothing needs saying.
TEST_F(UsbKeyWindowsTest, TheInstalledDriverIsReadAndThePlantedCopyPassedOver) {
    const LoadMarkers markers;
    Put(Beside(L"Ftbank_ePass2000Auto.dll"), L"Ftbank_ePass2000Auto.dll",
        "GetKeyCount value 1\nGetKeySN bytes PLANTED%00\n");
    Install(L"Ftbank_ePass2000Auto.dll", "GetKeyCount value 1\nGetKeySN bytes FT01%00\n");
    std::vector<ComponentItem> items(1);
    items[0].className = "CFeitianUSBKey";
    items[0].state = 0;
    RecordingPage page;
    EXPECT_FALSE(ReadUsbKeys(items, page));
    const std::vector<std::wstring> loaded = markers.LoadedFrom();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0], Lower(Beside(L"Ftbank_ePass2000Auto.dll")));
    EXPECT_THAT(ReadLines(Beside(L"Ftbank_ePass2000Auto.dll") + L".log"), IsEmpty());
    EXPECT_THAT(page.Reports(), testing::Contains("802 2 = 'FT01'"));
}

// A program installed where only administrators can change it (under
// Program Files) may bring the makers' libraries along: a folder made as
// the download folder is, holding the library, stands for it.
TEST_F(UsbKeyWindowsTest, ALibraryWhereOnlyAdministratorsCanChangeItIsLoadedFromThere) {
    const LoadMarkers markers;
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring library;
    TokenLibraryLoad load;
    {
        const ProtectedFolder folder = ProtectedFolder::Create(
            temp, L"wayfarer-token-program-" + std::to_wstring(GetCurrentProcessId()));
        ASSERT_TRUE(folder.IsOpen());
        library = folder.Path() + L"\\Ftbank_ePass2000Auto.dll";
        Put(library, L"Ftbank_ePass2000Auto.dll", "GetSoftwareVersion bytes 7.7\n");
        load = LoadMakerLibrary(folder.Path(), "..\\Ftbank_ePass2000Auto.dll");
        std::string version;
        if (load.library) {
            CFeitianUSBKey key(std::move(load.library));
            key.ReadKeys();
            version = key.driverVersion;
        }
        Remove(library);
        if (!test::PlatformKeepsFileOwners()) {
            EXPECT_TRUE(load.refused);
            EXPECT_THAT(markers.LoadedFrom(), IsEmpty());
            EXPECT_EQ(version, "");
            GTEST_SKIP() << "this platform keeps no owners and enforces no access lists (Wine), so no folder "
                            "is provably the administrators' alone: checked that the library is refused instead";
        }
        if (!ProcessIsElevated()) {
            GTEST_SKIP() << "not elevated: the folder made here lets its user change it too";
        }
        EXPECT_FALSE(load.refused);
        EXPECT_EQ(version, "7.7");
        EXPECT_THAT(markers.LoadedFrom(), ElementsAre(Lower(library)));
    }
}

}  // namespace
}  // namespace wayfarer
