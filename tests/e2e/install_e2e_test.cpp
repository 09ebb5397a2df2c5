// The installation queue under Wine against the fake bank server, with the
// real worker: downloads over HTTPS, md5 checks, installers started and
// waited for, regsvr32. run_install_e2e.sh starts the server and passes, as
// environment variables, WAYFARER_E2E_PORT, WAYFARER_E2E_ROOT (the served
// folder), WAYFARER_E2E_COUNTS (the requests per path) and WAYFARER_E2E_CA
// (the test CA, DER), all paths as Windows sees them. The fixtures fake_setup.exe and
// fake_control.dll are served from that folder under the names the cases use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "app/host/windows_checks.h"
#include "common/handles.h"
#include "common/text.h"
#include "components/detection_windows.h"
#include "components/install.h"
#include "components/install_windows.h"
#include "config/windows_environment.h"
#include "tests/components/signed_files.h"
#include "tests/e2e/e2e_support.h"

namespace wayfarer {
namespace {

using e2e::Env;
using e2e::Exists;
using e2e::ReadFile;
using testing::ElementsAre;
using testing::IsEmpty;

// Where the fake installer finds the actions of its /script= switch.
const wchar_t kScripts[] = L"Software\\WayfarerTest\\FakeSetup";

// The class the fake installer registers, and the one fake_control.dll
// registers through regsvr32.
const wchar_t kInstallerClass[] = L"{5F0D7C1E-7A54-4C1B-9E43-3A1D2B6E8F01}";
const wchar_t kControlClass[] = L"{5F0D7C1E-7A54-4C1B-9E43-3A1D2B6E8F02}";

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The registered in-process server of `clsid` under HKCU; empty when none.
std::wstring RegisteredServer(const wchar_t* clsid) {
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return value;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

void RemoveClass(const wchar_t* clsid) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\CLSID\\") + clsid).c_str());
}

// The worker's view of the dialog: every step armed and every prompt, with
// scripted answers (6 when none is left). Any thread.
class RecordingHost : public InstallHost {
public:
    std::vector<int> answers;

    void ArmStep(int id, uint32_t delayMs) override {
        std::lock_guard<std::mutex> lock(lock_);
        arms_.push_back("Arm(" + std::to_string(id) + "," + std::to_string(delayMs) + ")");
    }
    int Prompt(int textId, int headingId, int firstChoiceId) override {
        std::lock_guard<std::mutex> lock(lock_);
        prompts_.push_back(std::to_string(textId) + "," + std::to_string(headingId) + "," +
                           std::to_string(firstChoiceId));
        if (answers.empty()) return kIdYes;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::string> Prompts() {
        std::lock_guard<std::mutex> lock(lock_);
        return prompts_;
    }
    size_t Count(const std::string& arm) {
        std::lock_guard<std::mutex> lock(lock_);
        size_t n = 0;
        for (const std::string& a : arms_) n += a == arm ? 1 : 0;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::string> arms_;
    std::vector<std::string> prompts_;
};

// The dialog for the controller: workers on real threads, steps recorded
// (step 4 with the number of jobs queued at that moment), prompts answered
// with the first choice.
class ThreadHost : public ControllerHost {
public:
    ~ThreadHost() override { JoinAll(); }

    InstallShared* shared = nullptr;

    void ArmStep(int id, uint32_t delayMs) override {
        std::string arm = "Arm(" + std::to_string(id) + "," + std::to_string(delayMs) + ")";
        if (id == 4 && shared != nullptr) {
            std::lock_guard<std::mutex> queue(shared->installLock);
            arm += " queued=" + std::to_string(shared->installQueue.size());
        }
        std::lock_guard<std::mutex> lock(lock_);
        arms_.push_back(arm);
    }
    void KillStep(int) override {}
    void CallScript(const char*, const std::vector<ScriptArg>&) override {}
    bool StartWorker(WorkerKind, std::function<void()> body) override {
        std::lock_guard<std::mutex> lock(lock_);
        ++started_;
        threads_.emplace_back(std::move(body));
        return true;
    }
    void RequestQuit() override {}
    int Prompt(int textId, int, int) override {
        std::lock_guard<std::mutex> lock(lock_);
        prompts_.push_back(textId);
        return kIdYes;
    }
    int Notice(int textId, int) override {
        std::lock_guard<std::mutex> lock(lock_);
        notices_.push_back(textId);
        return 1;
    }
    std::vector<int> Notices() {
        std::lock_guard<std::mutex> lock(lock_);
        return notices_;
    }

    void JoinAll() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(lock_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
    }
    int Started() {
        std::lock_guard<std::mutex> lock(lock_);
        return started_;
    }
    // Forgets the workers started, the steps armed and the prompts so far.
    void Forget() {
        std::lock_guard<std::mutex> lock(lock_);
        started_ = 0;
        arms_.clear();
        prompts_.clear();
        notices_.clear();
    }
    std::vector<std::string> Arms(int id) {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<std::string> out;
        const std::string prefix = "Arm(" + std::to_string(id) + ",";
        for (const std::string& a : arms_) {
            if (a.rfind(prefix, 0) == 0) out.push_back(a);
        }
        return out;
    }
    std::vector<int> Prompts() {
        std::lock_guard<std::mutex> lock(lock_);
        return prompts_;
    }

private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<std::string> arms_;
    std::vector<int> prompts_;
    std::vector<int> notices_;
    int started_ = 0;
};

std::vector<std::string> Urls(const std::deque<InstallJob>& queue) {
    std::vector<std::string> out;
    for (const InstallJob& job : queue) out.push_back(job.url);
    return out;
}

class InstallE2E : public testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = Env(L"WAYFARER_E2E_PORT");
        root_ = Env(L"WAYFARER_E2E_ROOT");
        if (port_.empty() || root_.empty()) {
            return;
        }
        trusted_ = e2e::TrustTestCa();
        const std::wstring setup = Utf8ToWide(WAYFARER_FAKE_SETUP);
        const std::wstring control = Utf8ToWide(WAYFARER_FAKE_CONTROL);
        served_ = true;
        for (const wchar_t* name : {L"setup_reg.exe", L"setup_copy.exe", L"setup_run.exe"}) {
            served_ = served_ && ::CopyFileW(setup.c_str(), (root_ + L"\\" + name).c_str(), FALSE);
        }
        served_ = served_ && ::CopyFileW(control.c_str(), (root_ + L"\\fake_control.dll").c_str(), FALSE);
        // The same installer signed by a key the deployment does not pin,
        // without its signature, and changed after signing.
        served_ = served_ && ::CopyFileW(Utf8ToWide(WAYFARER_FAKE_SETUP_OTHER).c_str(),
                                         (root_ + L"\\setup_other.exe").c_str(), FALSE) &&
                  test::UnsignedCopy(setup, root_ + L"\\setup_unsigned.exe") &&
                  test::AlteredCopy(setup, root_ + L"\\setup_altered.exe");
        setupMd5_ = FileMd5Hex(setup);
        controlMd5_ = FileMd5Hex(control);
    }

    void SetUp() override {
        if (port_.empty() || root_.empty()) {
            GTEST_SKIP() << "run through tests/e2e/run_install_e2e.sh, which starts the fake bank server";
        }
        ASSERT_TRUE(trusted_) << "the test CA could not be added to the user's ROOT store";
        ASSERT_TRUE(served_) << "the fixtures could not be copied into the served folder";
        ASSERT_EQ(setupMd5_.size(), 32u);
        ASSERT_EQ(controlMd5_.size(), 32u);
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        // Short: the installers' command lines must fit 260 units.
        work_ = std::wstring(temp) + L"wfi" + std::to_wstring(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryW(work_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        runs_ = work_ + L"\\r.txt";
        RemoveClass(kInstallerClass);
        RemoveClass(kControlClass);
    }

    void TearDown() override {
        RemoveClass(kInstallerClass);
        RemoveClass(kControlClass);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kScripts);
        std::error_code ignored;
        if (!work_.empty()) std::filesystem::remove_all(std::filesystem::path(work_), ignored);
    }

    static std::string Url(const std::string& path) { return "https://localhost:" + WideToUtf8(port_) + path; }
    std::string Work(const std::string& name) const { return WideToUtf8(work_) + "\\" + name; }
    std::string Runs() const { return ReadFile(runs_); }

    // Where the document's installers are downloaded: the process's own
    // protected folder.
    static std::string Downloaded(const std::string& name) { return WideToUtf8(DownloadFolder()) + "\\" + name; }

    // The template that has the fake installer do `actions`: a document
    // gives an installer switches only, so the actions, paths and all, wait
    // for it in a script value named `name`.
    static std::string Script(const std::string& name, const std::string& actions) {
        const std::wstring value = Utf8ToWide(actions);
        EXPECT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kScripts, Utf8ToWide(name).c_str(), REG_SZ, value.c_str(),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        return "\"%1\" /script=" + name;
    }

    // An installer job whose run appends `text` to the run log.
    InstallJob RunJob(const std::string& text, const std::string& md5 = "") const {
        InstallJob job;
        job.url = Url("/setup_run.exe?" + text);
        job.local = Downloaded(text + ".exe");
        job.commandFile = job.local;
        job.command = Script(text, "/append \"" + WideToUtf8(runs_) + "\" " + text);
        job.md5 = md5;
        return job;
    }

    // Only a document the bank's server gave in this run may start
    // programs: the controller fetches `document` from the fake server, and
    // the host forgets what that start-up did.
    static void FetchFromTheServer(WayfarerController& controller, ThreadHost& host, const std::string& document) {
        e2e::WriteFile(root_ + L"\\install-doc.xml", document);
        ASSERT_TRUE(
            ::SetEnvironmentVariableW(L"WAYFARER_TEST_CONFIG_URL", Utf8ToWide(Url("/install-doc.xml")).c_str()));
        controller.Start();
        host.JoinAll();
        controller.StartUpdateCheckIfReady();
        host.JoinAll();
        ::SetEnvironmentVariableW(L"WAYFARER_TEST_CONFIG_URL", nullptr);
        ASSERT_TRUE(controller.configFromServer());
        host.Forget();
    }

    static void Run(InstallShared& shared, const std::vector<InstallJob>& jobs, InstallHost& host) {
        shared.installQueue.assign(jobs.begin(), jobs.end());
        shared.installThread = true;  // as EnqueueInstallJob leaves it
        InstallWorker(shared, host);
    }

    static std::wstring port_;
    static std::wstring root_;
    static bool trusted_;
    static bool served_;
    static std::string setupMd5_;
    static std::string controlMd5_;
    std::wstring work_;
    std::wstring runs_;
};

std::wstring InstallE2E::port_;
std::wstring InstallE2E::root_;
bool InstallE2E::trusted_ = false;
bool InstallE2E::served_ = false;
std::string InstallE2E::setupMd5_;
std::string InstallE2E::controlMd5_;

// Four components of a served document, installed the way the page's
// install method does it: jobs from the check operations, queued on the
// controller, taken by the application's worker.
TEST_F(InstallE2E, ComponentsInstallThroughTheControllerAndPassTheirChecksAfterwards) {
    const std::string work = WideToUtf8(work_);
    const std::string document =
        "<checkitems base=\"" + Url("/") + "\">"
        "<item name=\"control\" type=\"SafeActiveX\">"
        "<installer command='" + Script("register", "/register " + WideToUtf8(kInstallerClass) + " \"" + work +
                                       "\\ctl.dll\"") + "'>setup_reg.exe</installer>"
        "</item>"
        "<item name=\"versioned\" type=\"other\">"
        "<installer command='" + Script("copy", "/copyself \"" + work + "\\v.exe\"") + "' md5=\"" +
        Upper(setupMd5_) + "\">setup_copy.exe</installer>"
        "<file local=\"" + work + "\\v.exe\" version=\"1.2.3.4\" md5=\"" + setupMd5_ + "\"/>"
        "</item>"
        "<item name=\"registered\" type=\"SafeActiveX\">"
        "<file local=\"" + Downloaded("fake_control.dll") + "\" remote=\"fake_control.dll\" install=\"regserver\" md5=\"" +
        controlMd5_ + "\"/>"
        "</item>"
        // A folder of the user's: refused, said, and never downloaded.
        "<item name=\"unprotected\" type=\"SafeActiveX\">"
        "<file local=\"" + work + "\\other.dll\" remote=\"unprotected.dll\" install=\"regserver\" md5=\"" +
        controlMd5_ + "\"/>"
        "</item>"
        // The built-in document's template; the fake installer does not know
        // these switches and ends at once with exit code 1, which nobody reads.
        "<item name=\"silent\" type=\"driver\">"
        "<installer command=\"&quot;%1&quot; /sp- /verysilent /norestart\">setup_run.exe</installer>"
        "</item>"
        "</checkitems>";
    WindowsEnvironment env;
    CheckItems checks(env);
    ASSERT_TRUE(checks.LoadFromText(document));
    ASSERT_EQ(checks.items.size(), 5u);
    const FileRef versioned = checks.items[1].files.at(0);
    const FileRef registered = checks.items[2].files.at(0);
    EXPECT_FALSE(CheckFileEntry(versioned));
    EXPECT_FALSE(CheckFileEntry(registered));

    WindowsChecks ops;
    ThreadHost host;
    WayfarerController controller(host, ops, env);
    host.shared = &controller.Install();
    ASSERT_NO_FATAL_FAILURE(FetchFromTheServer(controller, host, document));
    std::vector<std::string> localFiles;
    for (ComponentItem& item : checks.items) {
        item.state = component_state::kMissing;
        for (const InstallJob& job : ops.QueueItemJobs(item)) {
            localFiles.push_back(job.local);
            controller.EnqueueInstallJob(job);
        }
    }
    host.JoinAll();

    EXPECT_THAT(host.Prompts(), IsEmpty());
    EXPECT_THAT(host.Notices(), ElementsAre(162)) << "the unprotected local path was not refused and said";
    EXPECT_EQ(e2e::RequestsFor("/unprotected.dll"), 0);
    EXPECT_FALSE(Exists(work_ + L"\\other.dll"));
    EXPECT_EQ(host.Arms(step::kComponents).size(), 4u) << "re-detection after each run";
    const std::wstring control = RegisteredServer(kInstallerClass);
    EXPECT_TRUE(SamePath(control, work_ + L"\\ctl.dll")) << WideToUtf8(control);
    EXPECT_TRUE(Exists(control));
    EXPECT_TRUE(CheckFileEntry(versioned)) << "the installed copy does not pass its file check";
    const std::wstring server = RegisteredServer(kControlClass);
    EXPECT_TRUE(SamePath(server, Utf8ToWide(registered.local))) << "regsvr32 did not register the control: ["
                                                                << WideToUtf8(server) << "]";
    EXPECT_TRUE(CheckFileEntry(registered));
    EXPECT_THAT(controller.Install().installQueue, IsEmpty());
    EXPECT_FALSE(controller.Install().installThread);
    EXPECT_FALSE(controller.Install().installBusy);
    EXPECT_EQ(controller.Install().installStatus, 1);
    EXPECT_EQ(controller.Install().downloadProgress, 100);
    for (const char* path : {"/setup_reg.exe", "/setup_copy.exe", "/fake_control.dll", "/setup_run.exe"}) {
        EXPECT_EQ(e2e::RequestsFor(path), 1) << path << " was not asked for exactly once";
    }
    for (const std::string& local : localFiles) {
        ::DeleteFileW(Utf8ToWide(local).c_str());  // the installers' downloads in DownTmp
    }
}

// A document's file entry without an address names only a file: nothing
// is queued, nothing requested, and the file it names stays as it was.
TEST_F(InstallE2E, AFileEntryWithoutAnAddressIsNotQueuedAndItsFileIsLeftAlone) {
    const std::wstring victim = work_ + L"\\victim.dll";
    e2e::WriteFile(victim, "a file of the system's");
    const std::string document = "<checkitems base=\"" + Url("/") + "\">"
                                 "<item name=\"named\" type=\"SafeActiveX\">"
                                 "<file local=\"" + WideToUtf8(victim) + "\" install=\"regserver\"/>"
                                 "</item></checkitems>";
    WindowsEnvironment env;
    WindowsChecks ops;
    ThreadHost host;
    WayfarerController controller(host, ops, env);
    host.shared = &controller.Install();
    ASSERT_NO_FATAL_FAILURE(FetchFromTheServer(controller, host, document));
    CheckItems checks(env);
    ASSERT_TRUE(checks.LoadFromText(document));
    ASSERT_EQ(checks.items.size(), 1u);
    checks.items[0].state = component_state::kMissing;
    const std::vector<InstallJob> jobs = ops.QueueItemJobs(checks.items[0]);
    EXPECT_THAT(jobs, IsEmpty());
    for (const InstallJob& job : jobs) {
        controller.EnqueueInstallJob(job);
    }
    host.JoinAll();
    EXPECT_EQ(ReadFile(victim), "a file of the system's");
    EXPECT_EQ(e2e::RequestsFor("/"), 0);
}

// Downloads go to the protected folder first: a download that fails, or
// does not match its md5, never touches the file at the local path, and a
// file bound for a folder a program of the user's could change is never put
// there.
TEST_F(InstallE2E, AFileIsPutAtItsLocalPathOnlyOnceVerifiedAndOnlyWhereTheUserCannotChangeIt) {
    const std::wstring victim = work_ + L"\\control.dll";
    const auto fileJob = [&](const std::string& url, const std::string& md5) {
        InstallJob job;
        job.url = url;
        job.local = WideToUtf8(victim);
        job.install = "regserver";
        job.installFile = job.local;
        job.md5 = md5;
        return job;
    };
    const std::string wrong = std::string(controlMd5_.rbegin(), controlMd5_.rend());
    const struct {
        const char* name;
        InstallJob job;
    } cases[] = {
        {"the download fails", fileJob(Url("/missing/fake_control.dll"), controlMd5_)},
        {"the download is not the file the md5 names", fileJob(Url("/fake_control.dll"), wrong)},
        // Wine keeps no owners, so no folder proves itself there; on
        // Windows the user's temporary folder is the user's to change.
        {"a verified download bound for the user's folder", fileJob(Url("/fake_control.dll"), controlMd5_)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::WriteFile(victim, "a file of the system's");
        InstallShared shared;
        RecordingHost host;
        Run(shared, {c.job}, host);
        EXPECT_THAT(host.Prompts(), ElementsAre("145,146,147"));
        EXPECT_EQ(ReadFile(victim), "a file of the system's");
        EXPECT_TRUE(RegisteredServer(kControlClass).empty()) << "something was registered";
    }
}

// Where the folder is one only Administrators and SYSTEM can change (here
// vouched for by the test, since Wine keeps no owners): the verified file
// replaces the one at the local path, is registered from there while held,
// and nothing is left in the download folder.
TEST_F(InstallE2E, AVerifiedFileReplacesTheOneAtItsLocalPathAndIsRegisteredFromThere) {
    const std::wstring local = work_ + L"\\control.dll";
    e2e::WriteFile(local, "the version before");
    const std::wstring folder = work_;
    WindowsInstallSystem system([&folder](const std::wstring& path, unique_hfile* hold) {
        const size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos || path.substr(0, slash) != folder) {
            return false;
        }
        hold->reset(::CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return hold->is_valid();
    });
    InstallJob job;
    job.url = Url("/fake_control.dll");
    job.local = WideToUtf8(local);
    job.install = "regserver";
    job.installFile = job.local;
    job.md5 = controlMd5_;
    const std::wstring staging = DownloadFolder() + L"\\DownTmp";
    InstallShared shared;
    RecordingHost host;
    shared.installQueue.assign({job});
    shared.installThread = true;
    RunInstallWorker(shared, system, host);

    EXPECT_THAT(host.Prompts(), IsEmpty());
    EXPECT_EQ(FileMd5Hex(local), controlMd5_);
    const std::wstring server = RegisteredServer(kControlClass);
    EXPECT_TRUE(SamePath(server, local)) << "regsvr32 did not register the control from its local path: ["
                                         << WideToUtf8(server) << "]";
    EXPECT_FALSE(Exists(local + L".new"));
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(staging), ignored) || ignored)
        << "the download stayed in the download folder";
}

TEST_F(InstallE2E, DownloadFailureAsksAndGoesOnOrStops) {
    struct Case {
        const char* name;
        int answer;
        std::string runs;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"continue", kIdYes, "b\r\nc\r\n", {}},
        {"stop", kIdNo, "", {Url("/setup_run.exe?b"), Url("/setup_run.exe?c")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(runs_.c_str());
        InstallJob missing = RunJob("a");
        missing.url = Url("/missing/setup_run.exe");
        InstallShared shared;
        RecordingHost host;
        host.answers = {c.answer};
        Run(shared, {missing, RunJob("b"), RunJob("c")}, host);

        EXPECT_THAT(host.Prompts(), ElementsAre("145,146,147"));
        EXPECT_EQ(Runs(), c.runs);
        EXPECT_FALSE(Exists(Utf8ToWide(missing.local))) << "a failed download left a file";
        EXPECT_EQ(Urls(shared.installQueue), c.left);
        EXPECT_FALSE(shared.installThread);
        EXPECT_FALSE(shared.installBusy);
        EXPECT_EQ(host.Count("Arm(4,0)"), c.left.empty() ? 2u : 0u);
    }
}

// A program of the document's own, the empty line of a file job without
// `install`, a line longer than the 260-unit buffer and a shell's command:
// each is a failure to start, asked about, and the queue goes on. A refused
// template is neither downloaded nor run.
TEST_F(InstallE2E, ProgramsThatCannotStartAreAskedAboutAndNothingIsCut) {
    InstallJob missingProgram = RunJob("m");
    missingProgram.command = "\"C:\\no such folder\\setup.exe\" /q";
    InstallJob noInstall = RunJob("n");
    noInstall.commandFile.clear();
    noInstall.command.clear();
    noInstall.installFile = noInstall.local;
    InstallJob tooLong = RunJob("t");
    tooLong.command += " /" + std::string(260, 'x');
    ASSERT_GT(BuildInstallCommand(tooLong.command, tooLong.commandFile).size(), 259u);
    const std::wstring written = work_ + L"\\somewhere";
    InstallJob shell = RunJob("s");
    shell.command = "cmd /c echo x>" + WideToUtf8(written) + " \"%1\"";
    InstallShared shared;
    RecordingHost host;
    Run(shared, {missingProgram, noInstall, tooLong, shell, RunJob("after")}, host);

    EXPECT_THAT(host.Prompts(), ElementsAre("149,150,151", "149,150,151", "149,150,151", "149,150,151"));
    EXPECT_EQ(Runs(), "after\r\n") << "a line that does not fit was cut and run";
    EXPECT_FALSE(Exists(written)) << "the shell's command was run";
    for (const char* path : {"/setup_run.exe?m", "/setup_run.exe?s"}) {
        EXPECT_EQ(e2e::RequestsFor(path), 0) << path << ": a refused installer was downloaded";
    }
    EXPECT_EQ(host.Count("Arm(4,0)"), 1u) << "re-detection only after the run that started";
    EXPECT_THAT(shared.installQueue, IsEmpty());
}

TEST_F(InstallE2E, Md5MismatchIsAFailedDownloadAndNothingRuns) {
    const std::string wrong = std::string(setupMd5_.rbegin(), setupMd5_.rend());
    ASSERT_NE(wrong, setupMd5_);
    const InstallJob bad = RunJob("bad", wrong);
    const InstallJob good = RunJob("good", Upper(setupMd5_));
    InstallShared shared;
    RecordingHost host;
    Run(shared, {bad, good}, host);

    EXPECT_THAT(host.Prompts(), ElementsAre("145,146,147"));
    EXPECT_EQ(Runs(), "good\r\n");
    EXPECT_FALSE(Exists(Utf8ToWide(bad.local))) << "the file that failed its check stayed";
    EXPECT_TRUE(Exists(Utf8ToWide(good.local)));
    EXPECT_EQ(shared.downloadProgress, 100);
    EXPECT_EQ(e2e::RequestsFor("/setup_run.exe?bad"), 1);
    EXPECT_EQ(e2e::RequestsFor("/setup_run.exe?good"), 1);
}

// Each refused installer is let go and removed without running, and the
// user is told why; the next one, signed by the pinned maker, runs.
TEST_F(InstallE2E, AnInstallerNotSignedByAPinnedMakerIsRefusedWithItsReasonAndNeverRuns) {
    ASSERT_FALSE(MakerSigners().empty()) << "the test build pins its maker signer";
    auto job = [this](const std::string& served, const std::string& text) {
        InstallJob j = RunJob(text);
        j.url = Url("/" + served + "?" + text);
        return j;
    };
    const InstallJob other = job("setup_other.exe", "other");
    const InstallJob unsignedJob = job("setup_unsigned.exe", "unsigned");
    const InstallJob altered = job("setup_altered.exe", "altered");
    const InstallJob pinned = RunJob("pinned");
    InstallShared shared;
    RecordingHost host;
    Run(shared, {other, unsignedJob, altered, pinned}, host);

    EXPECT_THAT(host.Prompts(), ElementsAre("167,169,151", "165,169,151", "166,169,151"));
    EXPECT_EQ(Runs(), "pinned\r\n");
    for (const InstallJob& refused : {other, unsignedJob, altered}) {
        EXPECT_FALSE(Exists(Utf8ToWide(refused.local))) << refused.local;
    }
    EXPECT_EQ(host.Count("Arm(4,0)"), 1u) << "re-detection only after the run";
}

// The real worker's system, and a helper that, between the download and the
// installer's run, tries to take the installer away: to open it for
// writing, to delete it, to rename it.
class SwappingSystem final : public InstallSystem {
public:
    bool Download(const InstallJob& job, std::atomic<int32_t>& progress) override {
        return real.Download(job, progress);
    }
    bool Hold(const std::string& path) override {
        path_ = Utf8ToWide(path);
        return real.Hold(path);
    }
    std::string HeldMd5() override { return real.HeldMd5(); }
    SignatureVerdict HeldSignature() override { return real.HeldSignature(); }
    bool Place() override { return real.Place(); }
    void Release() override { real.Release(); }
    void RemoveFile(const std::string& path) override { real.RemoveFile(path); }
    bool Run(const std::string& line, bool wait) override {
        const unique_hfile writer(::CreateFileW(path_.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        errors.push_back(writer ? 0 : ::GetLastError());
        errors.push_back(::DeleteFileW(path_.c_str()) ? 0 : ::GetLastError());
        errors.push_back(::MoveFileW(path_.c_str(), (path_ + L".swapped").c_str()) ? 0 : ::GetLastError());
        return real.Run(line, wait);
    }

    WindowsInstallSystem real;
    std::vector<DWORD> errors;

private:
    std::wstring path_;
};

TEST_F(InstallE2E, BetweenDownloadAndRunTheInstallerCannotBeWrittenDeletedOrRenamed) {
    const InstallJob job = RunJob("held", setupMd5_);
    InstallShared shared;
    RecordingHost host;
    SwappingSystem system;
    shared.installQueue.assign({job});
    shared.installThread = true;
    RunInstallWorker(shared, system, host);

    const DWORD sharing = ERROR_SHARING_VIOLATION;
    EXPECT_THAT(system.errors, ElementsAre(sharing, sharing, sharing)) << "write, delete, rename";
    EXPECT_THAT(host.Prompts(), IsEmpty());
    EXPECT_EQ(Runs(), "held\r\n");
    EXPECT_FALSE(Exists(Utf8ToWide(job.local) + L".swapped"));
    EXPECT_EQ(FileMd5Hex(Utf8ToWide(job.local)), setupMd5_);
    // Let go once the installer has run.
    EXPECT_TRUE(::DeleteFileW(Utf8ToWide(job.local).c_str()));
}

// The first installer waits at a gate until two more jobs are queued: the
// queueing is not held up by it, and the same worker takes them in order.
TEST_F(InstallE2E, JobsQueuedWhileAnInstallerRunsAreTakenInOrderByTheSameWorker) {
    const std::wstring id = std::to_wstring(::GetCurrentProcessId());
    const unique_handle started(::CreateEventW(nullptr, TRUE, FALSE, (L"wfiS" + id).c_str()));
    const unique_handle gate(::CreateEventW(nullptr, TRUE, FALSE, (L"wfiG" + id).c_str()));
    ASSERT_TRUE(started && gate);
    WindowsEnvironment env;
    WindowsChecks ops;
    ThreadHost host;
    WayfarerController controller(host, ops, env);
    host.shared = &controller.Install();
    ASSERT_NO_FATAL_FAILURE(FetchFromTheServer(controller, host, "<checkitems base=\"" + Url("/") + "\"/>"));

    InstallJob first = RunJob("a");
    first.command = Script("first", "/signal wfiS" + WideToUtf8(id) + " /waitfor wfiG" + WideToUtf8(id) +
                                        " /append \"" + WideToUtf8(runs_) + "\" a");
    controller.EnqueueInstallJob(first);
    const bool running = ::WaitForSingleObject(started.get(), 60000) == WAIT_OBJECT_0;
    if (running) {
        controller.EnqueueInstallJob(RunJob("b"));
        controller.EnqueueInstallJob(RunJob("c"));
    }
    ::SetEvent(gate.get());
    host.JoinAll();
    ASSERT_TRUE(running) << "the first installer never started";

    EXPECT_EQ(Runs(), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(host.Started(), 1) << "a second worker was started";
    // Re-detection after the first run, while the later jobs are still queued.
    EXPECT_THAT(host.Arms(step::kComponents), ElementsAre("Arm(4,0) queued=3", "Arm(4,0) queued=2", "Arm(4,0) queued=1"));
    EXPECT_THAT(host.Prompts(), IsEmpty());
    EXPECT_THAT(controller.Install().installQueue, IsEmpty());
    EXPECT_FALSE(controller.Install().installThread);
}

}  // namespace
}  // namespace wayfarer
