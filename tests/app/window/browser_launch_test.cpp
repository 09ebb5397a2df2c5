// Starting the browser: the command line's buffer, the plain start and the
// start under the desktop shell's token.
#include "app/window/browser_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/text.h"

namespace wayfarer {
namespace {

// The cases put the limit between 259 and 260 units: a 259-unit text plus its terminating zero is
// the longest that is accepted. Empty text is refused, and so is text with an embedded zero,
// because the buffer could not hold it whole.
TEST(CopyCommandLine, TakesOnlyWhatFitsWholeWithItsZero) {
    const struct {
        std::wstring text;
        bool fits;
    } cases[] = {
        {L"", false},
        {L"a", true},
        {std::wstring(258, L'x'), true},
        {std::wstring(259, L'x'), true},
        {std::wstring(260, L'x'), false},
        {std::wstring(1000, L'x'), false},
        {std::wstring(L"a\0b", 3), false},
    };
    for (const auto& c : cases) {
        wchar_t buffer[kCommandLineUnits];
        // Seeding the buffer with '?' means a refused copy that left the buffer untouched would
        // read back as "?" and fail the next check, so a refusal must leave an empty string.
        buffer[0] = L'?';
        EXPECT_EQ(CopyCommandLine(c.text, buffer), c.fits) << c.text.size() << " units";
        // std::wstring(buffer) stops at the first zero. For the "a\0b" case, copying just "a"
        // would therefore show up as a mismatch against the expected empty string.
        EXPECT_EQ(std::wstring(buffer), c.fits ? c.text : std::wstring())
            << "never a cut command line";
    }
}

// cmd.exe, ended at once, its command line padded to a length.
std::wstring PaddedCommand(size_t length) {
    // cmd.exe ignores trailing spaces, so only the length decides the outcome: PaddedCommand(260)
    // is the 17-unit command followed by 243 spaces.
    std::wstring line = L"cmd.exe /c exit 0";
    line.resize(length, L' ');
    return line;
}

TEST(LaunchPlain, StartsWhatFitsAndRefusesWhatWouldBeCut) {
    // This agrees with CopyCommandLine's limit: 259 units start, and 260 units are refused before
    // any process is created.
    EXPECT_TRUE(LaunchPlain(PaddedCommand(259)));
    // Cut to 259 units this would still start cmd.exe: it must not.
    EXPECT_FALSE(LaunchPlain(PaddedCommand(260)));
    // Here the line fits, but process creation fails because no such file exists, so the result is
    // false.
    EXPECT_FALSE(LaunchPlain(L"Z:\\no\\such\\program.exe"));
}

TEST(LaunchWithShellToken, NoShellWindowNoProcessAndNoFallback) {
    // GetShellWindow returns null when no desktop shell owns the desktop, which is the only case
    // this test checks.
    if (GetShellWindow() != nullptr) {
        GTEST_SKIP() << "a desktop shell is running here; this checks the case without one";
    }
    // Wine never has a shell window: the start fails although a plain start
    // of the same command line would succeed.
    EXPECT_FALSE(LaunchWithShellToken(PaddedCommand(20)));
    // LaunchAsShellUser reports the failed token start rather than retrying with LaunchPlain.
    EXPECT_FALSE(LaunchAsShellUser(PaddedCommand(20))) << "Vista and later: no plain fallback";
    // OpenBankSite still returns S_OK when no start succeeds, so the caller sees no error.
    EXPECT_EQ(OpenBankSite(), S_OK) << "a browser that does not start is silent";
}

TEST(BankSiteCommandLine, QuotedBrowserPathThenTheHomePage) {
    // An empty result means the environment variable could not be expanded, and the expected line
    // below would be meaningless.
    const std::wstring browser = ExpandPath(L"%ProgramFiles%\\Internet Explorer\\iexplore.exe");
    ASSERT_FALSE(browser.empty());
    // The expected form is the quoted browser path, one space, then the home page converted from
    // UTF-8.
    EXPECT_EQ(BankSiteCommandLine(), L"\"" + browser + L"\" " + Utf8ToWide(WAYFARER_HOME_PAGE));
    wchar_t buffer[kCommandLineUnits];
    // The home page configured at build time must keep the whole line within the buffer.
    EXPECT_TRUE(CopyCommandLine(BankSiteCommandLine(), buffer)) << "the deployment's fits";
}

// ---- Edge or Internet Explorer: Edge registered in an App Paths key of the
// test's own, the true version given, the start made plainly (Wine has no
// shell window to take a token from) ----

std::wstring Backslashed(std::wstring path) {
    // The expected lines are built from edge_, and that same value is what gets registered, so
    // both sides must use the same backslash form.
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// A string value's size, its terminator included.
DWORD StringBytes(const std::wstring& text) {
    // A REG_SZ size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    return static_cast<DWORD>(bytes);
}

// Each test gets its own subkey, SOFTWARE\WayfarerTest\AppPaths\<test name>\msedge.exe, and Launch
// points the lookup there with a fixed major version. The test therefore never touches the
// system's own registration.
class BankSiteBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
        key_ = L"SOFTWARE\\WayfarerTest\\AppPaths\\" + name_ + L"\\msedge.exe";
        // Removing in SetUp clears whatever an interrupted earlier run left behind.
        Remove();
    }
    void TearDown() override { Remove(); }
    void Remove() {
        // Cases register in either the 64-bit or the 32-bit registry view, so both views are
        // cleared. A parent key that fails to open means there is nothing to delete.
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            unique_hkey parent;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WayfarerTest\\AppPaths", 0, KEY_ALL_ACCESS | view,
                              &parent) == ERROR_SUCCESS) {
                RegDeleteTreeW(parent.get(), name_.c_str());
            }
        }
    }
    void Register(REGSAM view, const std::wstring& path) {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // A null value name sets the key's default value, which is where the path is read from.
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 StringBytes(path)),
                  ERROR_SUCCESS);
    }
    BankSiteLaunch Launch(uint32_t trueMajor, std::function<bool(std::wstring_view)> start) const {
        BankSiteLaunch launch;
        launch.start = std::move(start);
        // Only the pointer into key_ is stored, so the returned launch must not outlive the
        // fixture.
        launch.places.appPathsKey = key_.c_str();
        launch.places.trueMajorVersion = [trueMajor] { return trueMajor; };
        return launch;
    }

    std::wstring name_;
    std::wstring key_;
    const std::wstring edge_ = Backslashed(Utf8ToWide(WAYFARER_FAKE_MSEDGE));
    const std::wstring home_ = Utf8ToWide(WAYFARER_HOME_PAGE);
};

TEST_F(BankSiteBrowser, EdgeWhereItsIeModeAppliesInternetExplorerElsewhere) {
    const std::wstring ie = L"\"" + ExpandPath(L"%ProgramFiles%\\Internet Explorer\\iexplore.exe") + L"\" " + home_;
    const std::wstring edge = L"\"" + edge_ + L"\" " + home_;
    const std::wstring missing = L"C:\\no\\such\\folder\\msedge.exe";
    // true major version, where Edge is registered (0: nowhere), its path → the command line
    const struct {
        const char* what;
        uint32_t major;
        REGSAM view;
        std::wstring path;
        std::wstring line;
    } cases[] = {
        {"Windows 10, Edge in the 64-bit view", 10, KEY_WOW64_64KEY, edge_, edge},
        {"Windows 11 (10 too), Edge in the 32-bit view", 10, KEY_WOW64_32KEY, edge_, edge},
        {"Windows 10, a registration in quotes", 10, KEY_WOW64_64KEY, L"\"" + edge_ + L"\"", edge},
        {"Windows 10 without Edge", 10, 0, L"", ie},
        {"Windows 10, Edge's file gone", 10, KEY_WOW64_64KEY, missing, ie},
        {"Windows 8.1 with Edge", 6, KEY_WOW64_64KEY, edge_, ie},
    };
    for (const auto& c : cases) {
        // Clearing before each case keeps one case's registration from deciding the next; a view
        // of 0 means nothing is registered.
        Remove();
        if (c.view != 0) {
            Register(c.view, c.path);
        }
        std::vector<std::wstring> started;
        // The start function only records the line and reports success, so no process runs.
        // Exactly one start is expected, with no retry and no second candidate.
        EXPECT_EQ(OpenBankSite(Launch(c.major, [&](std::wstring_view line) {
                      started.emplace_back(line);
                      return true;
                  })),
                  S_OK);
        ASSERT_EQ(started.size(), 1u) << c.what;
        EXPECT_EQ(started[0], c.line) << c.what;
        wchar_t buffer[kCommandLineUnits];
        // Every line the choice can produce must fit the buffer.
        EXPECT_TRUE(CopyCommandLine(started[0], buffer)) << c.what << ": it fits";
    }
}

TEST_F(BankSiteBrowser, EdgeRegisteredInAppPathsStartsWithTheBanksHomePage) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring log = std::wstring(temp) + L"wayfarer-fake-edge-" + name_ + L".log";
    // Deleting any old log first stops a stale record from passing the check.
    DeleteFileW(log.c_str());
    // The child process inherits this variable, because CreateProcessW is given a null
    // environment, and writes its command line to the named file.
    ASSERT_TRUE(SetEnvironmentVariableW(L"WAYFARER_FAKE_EDGE_LOG", log.c_str()));
    Register(KEY_WOW64_64KEY, edge_);

    // Started as LaunchPlain starts it, and waited for, so that its record is
    // there when the launch returns.
    const auto startAndWait = [](std::wstring_view line) {
        // CreateProcessW may write into its command line, so it needs a writable copy.
        std::wstring buffer(line);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            return false;
        }
        const unique_handle processHandle(process.hProcess);
        const unique_handle threadHandle(process.hThread);
        // The wait gives up after 60 seconds and reports false, which makes OpenBankSite's start
        // fail.
        return WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    };
    EXPECT_EQ(OpenBankSite(Launch(10, startAndWait)), S_OK);
    std::string recorded;
    {
        const unique_hfile file(
            CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        char bytes[1024];
        DWORD got = 0;
        // A missing log leaves recorded empty, so the final expectation fails instead of crashing.
        if (file && ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr)) {
            recorded.assign(bytes, got);
        }
    }
    // Cleanup runs before the check so the variable and the file are removed even when the check
    // fails.
    SetEnvironmentVariableW(L"WAYFARER_FAKE_EDGE_LOG", nullptr);
    DeleteFileW(log.c_str());
    EXPECT_EQ(recorded, WideToUtf8(L"\"" + edge_ + L"\" " + home_) + "\n");
}

}  // namespace
}  // namespace wayfarer
