/*
 * Exercises the hosts-file check and repair against a real file in a per-test folder, which
 * `HostsFileOptions` points `CheckHostsFile` at. The fixture builds a document with one "host"
 * group of two names. Each test writes the file with `WriteAll`, runs `Check` with or without
 * repair and reads the result back with `ReadAll`. Hooks in the options count the DNS re-checks
 * that follow a rewrite and the waits between retries on a busy file. `HostsHeldTest` holds the
 * file open without sharing, or under a range lock, to show how a file in use is reported. Two
 * plain tests run on the system's hosts file at the default path.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "checks/hosts.h"
#include "common/handles.h"
#include "common/text.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

const std::string kHost = "www.lunmarbank.example";

// Returns the whole file, or nullopt only when it cannot be opened. Sharing read and write lets it
// read while another handle in the test holds the file with those shares. The loop stops on a
// failed read or on a zero-byte read at end of file, so a read that fails midway returns the bytes
// gathered so far.
std::optional<std::string> ReadAll(const std::wstring& path) {
    const unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// Replaces the file with exactly these bytes, since `CREATE_ALWAYS` truncates an existing file.
// Returns true only when the file opened and one `WriteFile` call wrote the whole buffer.
bool WriteAll(const std::wstring& path, const std::string& bytes) {
    const unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                             nullptr) &&
           written == bytes.size();
}

// A hosts file in a folder of the test's own; the DNS re-check is counted.
class HostsWindowsTest : public ::testing::Test {
protected:
    // The folder name joins the test's name and the process id, so separate tests and separate
    // runs each get their own hosts file.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::wstring(temp) + L"wayfarer-hosts-" + Utf8ToWide(info->name()) + L"-" +
                  std::to_wstring(GetCurrentProcessId());
        // The result is not checked, so a folder of the same name left from an earlier run is
        // simply reused.
        CreateDirectoryW(folder_.c_str(), nullptr);
        options_.path = folder_ + L"\\hosts";
        // Each rewrite of the file bumps this counter, which lets the tests prove that a DNS check
        // follows every rewrite and none follows a refused one.
        options_.afterRewrite = [this] { ++dnsChecks_; };
        doc_ = std::make_unique<CheckItems>(env_);
        ConfigGroup hosts;
        hosts.type = "host";
        hosts.entries.push_back(ConfigEntry{"ebank.lunmarbank.example", "", "", "", ""});
        hosts.entries.push_back(ConfigEntry{kHost, "", "", "", ""});
        doc_->groups.push_back(hosts);
    }
    void TearDown() override {
        // The read-only attribute is cleared first because `DeleteFileW` fails on a read-only
        // file, and the folder could then not be removed.
        SetFileAttributesW(options_.path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(options_.path.c_str());
        // Anything else the repair might have left behind fails the test.
        EXPECT_TRUE(RemoveDirectoryW(folder_.c_str())) << "the folder holds only the hosts file";
    }

    bool Check(bool repair) { return CheckHostsFile(*doc_, repair, options_); }

    test::FakeEnvironment env_;
    std::unique_ptr<CheckItems> doc_;
    std::wstring folder_;
    HostsFileOptions options_;
    int dnsChecks_ = 0;
};

TEST_F(HostsWindowsTest, RepairsTheListedCasesInTheFile) {
    const std::string H = kHost;
    const struct {
        const char* name;
        std::string file;
        bool bad;
        std::string repaired;
    } cases[] = {
        {"only line", "127.0.0.1 " + H, true, "\r\n"},
        {"upper case with comment", "127.0.0.1 localhost\r\n 1.2.3.4  WWW.LUNMARBANK.EXAMPLE # x\r\n",
         true, "\r\n127.0.0.1 localhost\r\n\r\n"},
        {"commented out", "# 1.2.3.4 " + H + "\r\n", false, "\r\n# 1.2.3.4 " + H + "\r\n\r\n"},
        {"other names on the line", "1.2.3.4 a " + H + "\n1.2.3.4 " + H + " b\n", false,
         "\r\n1.2.3.4 a " + H + "\r\n1.2.3.4 " + H + " b\r\n\r\n"},
        {"hyphens", "1.2.3.4 www-lunmarbank-example\r\n", false,
         "\r\n1.2.3.4 www-lunmarbank-example\r\n\r\n"},
        {"lone CR kept", "\r\na\rb\r\n", false, "\r\na\rb\r\n\r\n"},
        {"empty", "", false, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(options_.path, c.file));
        dnsChecks_ = 0;
        // `hostsOk` is preset to the opposite of the expected verdict, so the next assertions
        // prove the check itself wrote it.
        doc_->hostsOk = c.bad;
        EXPECT_EQ(Check(false), !c.bad);
        EXPECT_EQ(doc_->hostsOk, !c.bad);
        EXPECT_EQ(ReadAll(options_.path), c.file) << "the check writes nothing";
        // The repair must pass on every row, including rows already in order, and the expected
        // bytes show that even those files are rewritten.
        EXPECT_TRUE(Check(true));
        EXPECT_EQ(ReadAll(options_.path), c.repaired);
        EXPECT_EQ(dnsChecks_, 1) << "the DNS check follows every rewrite";
        EXPECT_TRUE(Check(false));
        EXPECT_TRUE(doc_->hostsOk);
    }
}

// Two pinning lines with a blank line between them: after one repair a pinning line is still
// found, and only a second repair leaves the file in order.
TEST_F(HostsWindowsTest, TwoBadLinesInARowTakeTwoRepairs) {
    const std::string file = "1.1.1.1 " + kHost + "\r\n\r\n2.2.2.2 " + kHost + "\r\n";
    ASSERT_TRUE(WriteAll(options_.path, file));
    EXPECT_TRUE(Check(true));
    EXPECT_FALSE(Check(false));
    EXPECT_TRUE(Check(true));
    EXPECT_TRUE(Check(false));
}

// A read-only file makes the repair fail and clears `hostsOk`. The bytes and the read-only
// attribute are both left as they were, and no DNS check runs.
TEST_F(HostsWindowsTest, AReadOnlyFileIsLeftUnchanged) {
    const std::string file = "127.0.0.1 " + kHost + "\r\n";
    ASSERT_TRUE(WriteAll(options_.path, file));
    ASSERT_TRUE(SetFileAttributesW(options_.path.c_str(), FILE_ATTRIBUTE_READONLY));
    doc_->hostsOk = true;
    EXPECT_FALSE(Check(true));
    EXPECT_FALSE(doc_->hostsOk);
    EXPECT_EQ(ReadAll(options_.path), file);
    EXPECT_EQ(GetFileAttributesW(options_.path.c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(dnsChecks_, 0);
}

// A program of the user's may read the hosts file, and so may hold it open
// without sharing or lock a range of it while a line in it pins the bank's
// name. Neither the check nor the repair then passes it, and the repair does
// not overwrite a file it could not read.
class HostsHeldTest : public HostsWindowsTest {
protected:
    // One pinning line, so once the file can be read the check fails on that line, which tells
    // "found" apart from "in use".
    const std::string file_ = "127.0.0.1 " + kHost + "\r\n";
    int waits_ = 0;

    void SetUp() override {
        HostsWindowsTest::SetUp();
        ASSERT_TRUE(WriteAll(options_.path, file_));
        options_.waitBeforeRetry = [this] { ++waits_; };
    }

    // Runs the check and then the repair while the file is held. Each call must fail and set
    // `hostsInUse`, and each waits `kHostsInUseRetries` times before giving up, hence twice that
    // count in all.
    void ExpectNeverInOrderWhileHeld() {
        for (const bool repair : {false, true}) {
            doc_->hostsOk = true;
            doc_->hostsInUse = false;
            EXPECT_FALSE(Check(repair)) << "repair " << repair;
            EXPECT_FALSE(doc_->hostsOk);
            EXPECT_TRUE(doc_->hostsInUse) << "the row says the file is in use";
        }
        EXPECT_EQ(waits_, 2 * kHostsInUseRetries) << "tried again a few times, then gave up";
        EXPECT_EQ(dnsChecks_, 0);
    }
    // After the handle is released, the file is unchanged and the check fails on the pinning line
    // it can now read, clearing `hostsInUse`.
    void ExpectFoundOnceLetGo() {
        EXPECT_EQ(ReadAll(options_.path), file_);
        EXPECT_FALSE(Check(false)) << "read at last: the pinning line is found";
        EXPECT_FALSE(doc_->hostsInUse);
    }
};

TEST_F(HostsHeldTest, OpenedWithoutSharing) {
    {
        // Share mode 0 refuses every other open until this handle closes at the end of the inner
        // block.
        const unique_hfile held(CreateFileW(options_.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        ExpectNeverInOrderWhileHeld();
    }
    ExpectFoundOnceLetGo();
}

TEST_F(HostsHeldTest, ItsRangeLocked) {
    {
        const unique_hfile held(CreateFileW(options_.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        OVERLAPPED whole{};
        // Offset 0 with a length of `MAXDWORD`:`MAXDWORD` locks the whole file exclusively,
        // failing at once rather than waiting.
        ASSERT_TRUE(LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                               MAXDWORD, &whole));
        // If another handle can still read the locked bytes, the platform does not enforce the
        // lock, and the test has nothing to show.
        if (ReadAll(options_.path) == file_) {
            GTEST_SKIP() << "this Wine does not keep other handles from reading a locked range";
        }
        ExpectNeverInOrderWhileHeld();
    }
    ExpectFoundOnceLetGo();
}

// A virus scanner holds the file for a moment: a retry reads it.
TEST_F(HostsWindowsTest, AFileHeldForAMomentIsReadOnATry) {
    ASSERT_TRUE(WriteAll(options_.path, "127.0.0.1 localhost\r\n"));
    unique_hfile held(CreateFileW(options_.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    // The first wait closes the handle, so the retry that follows can open the file and read its
    // one harmless line.
    options_.waitBeforeRetry = [&held] { held.reset(); };
    EXPECT_TRUE(Check(false));
    EXPECT_FALSE(doc_->hostsInUse);
}

// With no file at the path, both the check and the repair pass, no file is created and no DNS
// check runs.
TEST_F(HostsWindowsTest, AMissingFileIsNotCreated) {
    EXPECT_TRUE(Check(false));
    EXPECT_TRUE(Check(true));
    EXPECT_EQ(GetFileAttributesW(options_.path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(dnsChecks_, 0);
}

// With no "host" group, even a pinning line counts as in order and the repair leaves the file
// untouched.
TEST_F(HostsWindowsTest, WithoutHostsTheFileIsNotTouched) {
    doc_->groups.clear();
    ASSERT_TRUE(WriteAll(options_.path, "127.0.0.1 " + kHost));
    doc_->hostsOk = false;
    EXPECT_TRUE(Check(true));
    EXPECT_TRUE(doc_->hostsOk);
    EXPECT_EQ(ReadAll(options_.path), "127.0.0.1 " + kHost);
    EXPECT_EQ(dnsChecks_, 0);
}

TEST_F(HostsWindowsTest, TheRewriteKeepsTheFilesAttributes) {
    ASSERT_TRUE(WriteAll(options_.path, "127.0.0.1 " + kHost + "\r\n"));
    // The repair must keep these attributes; a rewrite that recreated the file plainly would drop
    // them.
    ASSERT_TRUE(SetFileAttributesW(options_.path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(Check(true));
    EXPECT_EQ(ReadAll(options_.path), "\r\n");
    EXPECT_EQ(GetFileAttributesW(options_.path.c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(HostsWindowsTest, AMillionBlankLinesAndOneBadLine) {
    std::string file;
    // 1,000,000 CRLF pairs take 2,000,000 bytes, and the pinning line takes 34 more (10 + 22 + 2),
    // which fits in the reserve.
    file.reserve(2000100);
    for (int i = 0; i < 1000000; ++i) {
        file += "\r\n";
    }
    file += "127.0.0.1 " + kHost + "\r\n";
    ASSERT_TRUE(WriteAll(options_.path, file));
    EXPECT_FALSE(Check(false));
    EXPECT_TRUE(Check(true));
    EXPECT_EQ(ReadAll(options_.path), "\r\n") << "the blank lines went with the bad line";
    EXPECT_TRUE(Check(false));
}

// The document's "host" group naming one host.
ConfigGroup HostGroup(const std::string& host) {
    ConfigGroup hosts;
    hosts.type = "host";
    hosts.entries.push_back(ConfigEntry{host, "", "", "", ""});
    return hosts;
}

// The one test on the system's hosts file: its bytes are put back after.
TEST(HostsSystemFile, TheDefaultPathIsTheSystemsHostsFile) {
    // This test's process has not changed `windir`, so the expansion gives the system's path,
    // which the two-argument `CheckHostsFile` is expected to use.
    const std::wstring path = ExpandPath(L"%windir%\\system32\\drivers\\etc\\hosts");
    ASSERT_FALSE(path.empty());
    const std::optional<std::string> saved = ReadAll(path);
    if (!saved) {
        GTEST_SKIP() << "this prefix has no hosts file";
    }
    // The destructor writes the saved bytes back on every exit from the test, including a failed
    // `ASSERT`. Both references point at locals declared earlier, which outlive it.
    struct Restore {
        const std::wstring& path;
        const std::string& bytes;
        ~Restore() { WriteAll(path, bytes); }
    } restore{path, *saved};

    test::FakeEnvironment env;
    CheckItems doc(env);
    doc.groups.push_back(HostGroup("wayfarer-test.lunmarbank.example"));
    ASSERT_TRUE(WriteAll(path, *saved + "\r\n127.0.0.1 wayfarer-test.lunmarbank.example\r\n"));
    // The two-argument form uses the default options, so this reads the system's file.
    EXPECT_FALSE(CheckHostsFile(doc, false));
    EXPECT_TRUE(CheckHostsFile(doc, true));
    EXPECT_TRUE(CheckHostsFile(doc, false));
    const std::optional<std::string> repaired = ReadAll(path);
    ASSERT_TRUE(repaired);
    // The repair has removed every line naming the test's host.
    EXPECT_EQ(repaired->find("wayfarer-test"), std::string::npos);
}

// With the user's environment pointing windir at a folder of the user's,
// whose hosts file pins a name, the check still reads the system's file.
TEST(HostsSystemFile, TheDefaultPathIgnoresTheUsersWindir) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring user = std::wstring(temp) + L"wayfarer-user-windows";
    // `CreateDirectoryW` makes only the last component of a path, so the chain is built one level
    // at a time.
    for (const wchar_t* folder : {L"", L"\\system32", L"\\system32\\drivers", L"\\system32\\drivers\\etc"}) {
        CreateDirectoryW((user + folder).c_str(), nullptr);
    }
    const std::wstring userHosts = user + L"\\system32\\drivers\\etc\\hosts";
    ASSERT_TRUE(WriteAll(userHosts, "127.0.0.1 wayfarer-env.lunmarbank.example\r\n"));
    const std::wstring systemHosts = ExpandPath(L"%windir%\\system32\\drivers\\etc\\hosts");
    const std::optional<std::string> system = ReadAll(systemHosts);
    if (system && system->find("wayfarer-env") != std::string::npos) {
        GTEST_SKIP() << "the system's hosts file names the test's host";
    }
    // Both variables are changed for this process only, so a check that expanded them would read
    // the user's file.
    ASSERT_TRUE(SetEnvironmentVariableW(L"windir", user.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", user.c_str()));

    test::FakeEnvironment env;
    CheckItems doc(env);
    doc.groups.push_back(HostGroup("wayfarer-env.lunmarbank.example"));
    // The check can pass only if it did not read the user's file, since that file pins the test's
    // name.
    EXPECT_TRUE(CheckHostsFile(doc, false)) << "the user's hosts file was read";
    EXPECT_EQ(ReadAll(userHosts), std::optional<std::string>("127.0.0.1 wayfarer-env.lunmarbank.example\r\n"));
    // Neither file is touched: the user's keeps its one line, and the system's matches what was
    // read before.
    EXPECT_EQ(ReadAll(systemHosts), system);
    DeleteFileW(userHosts.c_str());
}

}  // namespace
}  // namespace wayfarer
