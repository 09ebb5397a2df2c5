/*
 * Tests the component installer in three parts: how an item's state and entries become install
 * jobs, how a command template is expanded and checked, and how the install worker drains the
 * shared queue. FakeSystem and FakeInstallHost write every call into one Log, together with the
 * shared progress and status values at that moment. Each worker case can therefore compare an
 * exact event sequence and the jobs still queued. The last tests run the real controller on real
 * threads, with FakeSystem watching the controller's own InstallShared. They check that jobs
 * queued during a run, or just as a worker ends, are each taken once and in order, by one worker
 * at a time.
 */
#include "components/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "tests/app/controller_fakes.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Flattens every field into one string, so a failed vector comparison prints each field of each
// job side by side.
std::string Describe(const InstallJob& job) {
    return "url=" + job.url + " local=" + job.local + " commandFile=" + job.commandFile + " command=" + job.command +
           " install=" + job.install + " installFile=" + job.installFile + " md5=" + job.md5;
}

std::vector<std::string> Describe(const std::vector<InstallJob>& jobs) {
    std::vector<std::string> out;
    for (const InstallJob& job : jobs) out.push_back(Describe(job));
    return out;
}

// Builds a job in the form an installer entry gives it: commandFile is the download path itself,
// while install and installFile stay empty.
InstallJob Installer(const std::string& url, const std::string& local, const std::string& command,
                     const std::string& md5 = "") {
    InstallJob job;
    job.url = url;
    job.local = local;
    job.commandFile = local;
    job.command = command;
    job.md5 = md5;
    return job;
}

// Builds a job in the form a file entry gives it: installFile is the download path, the install
// word goes in `install`, and command stays empty.
InstallJob FileJob(const std::string& url, const std::string& local, const std::string& install,
                   const std::string& md5 = "") {
    InstallJob job;
    job.url = url;
    job.local = local;
    job.install = install;
    job.installFile = local;
    job.md5 = md5;
    return job;
}

// ---------------------------------------------------------------- job formation

ComponentItem ItemWith(uint32_t state, std::vector<InstallerRef> installers, std::vector<FileRef> files) {
    ComponentItem item;
    item.name = "item";
    item.state = state;
    item.installers = std::move(installers);
    item.files = std::move(files);
    return item;
}

// The cases show three rules. Only the first of several installers forms a job. A file entry forms
// a job only when it has a remote address. States 0 and 7, and the disabled flag, form nothing
// even when entries are present, while kKeyAbsent|4 forms the installer job and kKeyAbsent|7 does
// not.
TEST(QueueItemJobs, FormsJobsFromTheFirstInstallerOrEveryFileEntry) {
    // The fields in order are url, command, local and md5. `second` differs in every field, so
    // taking it would show in the Describe diff.
    const InstallerRef first{"https://d/first.exe", "\"%1\" /sp-", "C:\\T\\DownTmp\\first.exe", "aa"};
    const InstallerRef second{"https://d/second.exe", "%1", "C:\\T\\DownTmp\\second.exe", "bb"};
    // The third field is the address FileJob reads as `remote`; the fifth and sixth become the
    // job's md5 and install word.
    const FileRef current{"", "C:\\W\\a.dll", "https://d/a.dll", "1.0.0.1", "cc", "regserver"};
    const FileRef plain{"", "C:\\W\\b.dat", "https://d/b.dat", "", "", ""};
    // The document offered no address: nothing to download, whatever the
    // local path names (a file of the system's, say).
    const FileRef unoffered{"", "C:\\Users\\Public\\victim.dll", "", "", "", ""};
    // The expected jobs are built with the same helpers the worker tests use, so any field that
    // QueueItemJobs fills differently shows in the diff.
    const InstallJob fromFirst = Installer(first.url, first.local, first.command, "aa");
    const InstallJob fileA = FileJob(current.remote, current.local, "regserver", "cc");
    // `plain` has no md5 and no install word, so its job carries empty strings for both.
    const InstallJob fileB = FileJob(plain.remote, plain.local, "");
    struct Case {
        const char* name;
        ComponentItem item;
        std::vector<InstallJob> jobs;
    };
    const Case cases[] = {
        {"current", ItemWith(0, {first}, {current}), {}},
        {"not detected yet", ItemWith(7, {first}, {current}), {}},
        {"current and disabled", ItemWith(component_state::kDisabled, {first}, {}), {}},
        {"not detected, key absent", ItemWith(component_state::kKeyAbsent | 7, {first}, {}), {}},
        {"two installers: the first only", ItemWith(1, {first, second}, {current}), {fromFirst}},
        {"missing with its key absent", ItemWith(component_state::kKeyAbsent | 4, {first}, {}), {fromFirst}},
        {"three file entries, one of them current", ItemWith(4, {}, {current, plain, unoffered}),
         {fileA, fileB}},
        {"outdated, files without an address", ItemWith(1, {}, {unoffered}), {}},
        {"upgradable, nothing to install", ItemWith(2, {}, {}), {}},
    };
    for (const Case& c : cases) {
        // Comparing whole described vectors makes a failure print every job, and c.name marks
        // which case failed.
        EXPECT_EQ(Describe(QueueItemJobs(c.item)), Describe(c.jobs)) << c.name;
    }
}

// ---------------------------------------------------------------- command lines

TEST(BuildInstallCommand, QuotesThePathOnceInOnePass) {
    const std::string p = "C:\\Users\\u\\Temp\\DownTmp\\setup.exe";
    const std::string q = "\"" + p + "\"";
    struct Case {
        std::string templ;
        std::string file;
        std::string line;
    };
    // Each %1 becomes the file path in double quotes. A %1 with a quote directly before and after
    // takes those quotes instead of adding more, so "\"%1\"" gives q, not ""q"". "%%1" keeps its
    // first percent sign, and any other percent sequence passes through unchanged. For example,
    // "%1 /log=%1.txt" gives q + " /log=" + q + ".txt".
    const Case cases[] = {
        {"\"%1\" /sp- /verysilent /norestart", p, q + " /sp- /verysilent /norestart"},
        {"%1 /log=%1.txt", p, q + " /log=" + q + ".txt"},
        {"msiexec /i x.msi /qn", p, "msiexec /i x.msi /qn"},
        {"/x \"%1\"", p, "/x " + q},
        {"\"%1\"", p, q},
        {"%1", p, q},
        {"%1%1", p, q + q},
        {"\"%1\"\"%1\"", p, q + q},
        {"\"%1 /q", p, "\"" + q + " /q"},  // only a placeholder inside both quotes takes them
        {"%%1", p, "%" + q},
        {"100% done %", p, "100% done %"},
        {"%2 %", p, "%2 %"},
        {"", p, ""},
        {"%1", "", "\"\""},
        // Inserted text is never searched again.
        {"%1 /x", "C:\\a%1b\\s.exe", "\"C:\\a%1b\\s.exe\" /x"},
        {"\"%1\"", "\"%1\"", "\"\"%1\"\""},
    };
    for (const Case& c : cases) {
        // Both inputs go into the message, because several cases share the same template or file.
        EXPECT_EQ(BuildInstallCommand(c.templ, c.file), c.line) << "template [" << c.templ << "] file [" << c.file
                                                                 << "]";
    }
}

// JobCommandLine gives nullopt when nothing is to be run, and JobRefused marks a job the worker
// must not even download. Per the cases, an installer template must contain %1 and start with the
// file itself, regsvr32 or msiexec. Its runs of spaces and tabs collapse to single spaces, and it
// is trimmed at both ends.
TEST(JobCommandLine, AnAllowedTemplateOrExactRegserverOrNothing) {
    struct Case {
        const char* name;
        InstallJob job;
        std::optional<std::string> line;
        bool refused;
    };
    InstallJob noFile = FileJob("u", "C:\\W\\x.ocx", "regserver");
    // With installFile cleared, regserver has no file to name, so the line is nullopt, yet the job
    // is not refused.
    noFile.installFile.clear();
    // A job no document forms: a command beside `install`, or without the
    // file it would be given.
    InstallJob commandOfAFile = FileJob("u", "C:\\W\\x.ocx", "");
    // A command beside an empty install word, with no commandFile for %1, is refused.
    commandOfAFile.command = "cmd /c del C:\\x";
    InstallJob regserverWithCommand = FileJob("u", "C:\\W\\x.ocx", "regserver");
    // This case shows that the exact word regserver decides the line, and the command field is
    // ignored.
    regserverWithCommand.command = "cmd /c del C:\\x";
    const Case cases[] = {
        {"installer", Installer("u", "C:\\T\\s.exe", "\"%1\" /S"), std::string("\"C:\\T\\s.exe\" /S"), false},
        {"regsvr32 on the download, started as the line's first word",
         Installer("u", "C:\\T\\c.dll", "  regsvr32 \t/s  %1 "), std::string("regsvr32 /s \"C:\\T\\c.dll\""), false},
        {"msiexec on the download", Installer("u", "C:\\T\\p.msi", "msiexec /i \"%1\" /qn"),
         std::string("msiexec /i \"C:\\T\\p.msi\" /qn"), false},
        {"installer without a template", Installer("u", "C:\\T\\s.exe", ""), std::nullopt, true},
        {"a template without the file", Installer("u", "C:\\T\\s.exe", "C:\\gone.exe /q"), std::nullopt, true},
        {"a shell's command", Installer("u", "C:\\T\\s.exe", "cmd /c echo x>C:\\somewhere \"%1\""), std::nullopt,
         true},
        {"a second file", Installer("u", "C:\\T\\s.exe", "\"%1\" /S \"C:\\other.exe\""), std::nullopt, true},
        {"a command without the file it is given", commandOfAFile, std::nullopt, true},
        {"file without install", FileJob("u", "C:\\W\\x.ocx", ""), std::string(), false},
        {"regserver", FileJob("u", "C:\\W\\x.ocx", "regserver"), std::string("regsvr32 /s \"C:\\W\\x.ocx\""),
         false},
        {"regserver beside a command", regserverWithCommand, std::string("regsvr32 /s \"C:\\W\\x.ocx\""), false},
        {"RegServer", FileJob("u", "C:\\W\\x.ocx", "RegServer"), std::nullopt, false},
        {"REGSERVER", FileJob("u", "C:\\W\\x.ocx", "REGSERVER"), std::nullopt, false},
        {"regserver with a space", FileJob("u", "C:\\W\\x.ocx", "regserver "), std::nullopt, false},
        {"another word", FileJob("u", "C:\\W\\x.ocx", "copy"), std::nullopt, false},
        {"regserver without a file", noFile, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // An empty string differs from nullopt here: a file job without an install word yields ""
        // and is not refused.
        EXPECT_EQ(JobCommandLine(c.job), c.line) << c.name;
        EXPECT_EQ(JobRefused(c.job), c.refused) << c.name;
    }
}

// ---------------------------------------------------------------- the worker

// Records what the worker asks of the machine and the dialog into one log,
// with the shared values as they were at each call. Thread-safe.
class Log {
public:
    // The lock is needed because worker threads add events while the test thread reads them.
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can iterate while workers keep adding.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
};

// Every override calls Busy first and then logs. held_ models the one file the worker holds
// between Hold and Release, and HeldMd5, HeldSignature, Place and Run act on it.
class FakeSystem : public InstallSystem {
public:
    // shared_ is a pointer rather than a reference so that Watch can point it at another
    // InstallShared.
    FakeSystem(InstallShared& shared, Log& log) : shared_(&shared), log_(log) {}
    // Before any worker starts.
    void Watch(InstallShared& shared) { shared_ = &shared; }

    std::set<std::string> failingUrls;
    std::map<std::string, std::string> digests;  // path -> HeldMd5's answer ("" when absent)
    std::set<std::string> unstartable;            // lines Run refuses besides the empty one
    std::set<std::string> unholdable;             // busy elsewhere, or not the file written
    // Runs inside Download while `active` is raised; the threaded tests use it to block a download
    // or count downloads.
    std::function<void(const InstallJob&)> duringDownload;
    std::atomic<bool> idleSeen{false};  // installBusy was false inside the worker
    // Counts Download calls in progress; if one starts while another is inside, overlapSeen is set
    // and never cleared.
    std::atomic<int> active{0};
    std::atomic<bool> overlapSeen{false};

    bool Download(const InstallJob& job, std::atomic<int32_t>& progress) override {
        if (active.fetch_add(1) != 0) overlapSeen = true;
        Busy();
        log_.Add("Download(" + job.url + ")");
        if (duringDownload) duringDownload(job);
        const bool ok = failingUrls.count(job.url) == 0;
        // A failed download leaves 37, which is neither 0 nor 100. The later progress=0 in the
        // download-failed prompt therefore shows that the worker resets progress before asking.
        progress = ok ? 100 : 37;
        active.fetch_sub(1);
        return ok;
    }
    bool Hold(const std::string& path) override {
        Busy();
        log_.Add("Hold(" + path + ")");
        // On failure held_ keeps its earlier value, which Release clears, so after a successful
        // job nothing stale remains.
        if (unholdable.count(path) != 0) return false;
        held_ = path;
        return true;
    }
    std::string HeldMd5() override {
        Busy();
        log_.Add("Md5(" + held_ + ")");
        const auto it = digests.find(held_);
        // Answers "" when nothing is held or no digest is set; the cases use this to stand for an
        // unreadable file.
        return held_.empty() || it == digests.end() ? std::string() : it->second;
    }
    // HeldSignature's verdict by path; a path without one is Trusted, as for
    // a download signed by a pinned maker, and is not logged.
    std::map<std::string, SignatureVerdict> signatures;
    SignatureVerdict HeldSignature() override {
        Busy();
        const auto it = signatures.find(held_);
        if (held_.empty() || it == signatures.end()) return SignatureVerdict::Trusted;
        log_.Add("Signature(" + held_ + ")=" + SignatureReason(it->second));
        return it->second;
    }
    std::set<std::string> unplaceable;  // held files Place cannot put at their local path
    bool Place() override {
        Busy();
        log_.Add("Place(" + held_ + ")");
        // Fails when nothing is held, or when the held path is listed in unplaceable.
        return !held_.empty() && unplaceable.count(held_) == 0;
    }
    void Release() override {
        Busy();
        // Logs only when something was held, so a Release after a failed Hold or an earlier
        // Release leaves no event.
        if (!held_.empty()) log_.Add("Release(" + held_ + ")");
        held_.clear();
    }
    void RemoveFile(const std::string& path) override {
        Busy();
        log_.Add("Remove(" + path + ")");
    }
    bool Run(const std::string& line, bool wait) override {
        Busy();
        // The " holding" suffix makes the expectations show whether the file was still held while
        // its command ran.
        log_.Add("Run(" + line + (wait ? ")" : ", no wait)") + (held_.empty() ? "" : " holding " + held_));
        // Refuses the empty line, so a file job without an install word reaches the start-failed
        // prompt after Run.
        return !line.empty() && unstartable.count(line) == 0;
    }

private:
    void Busy() {
        // idleSeen is sticky: one call made while installBusy was clear fails the test, however
        // the run ends.
        if (!shared_->installBusy.load()) idleSeen = true;
    }
    InstallShared* shared_;
    Log& log_;
    std::string held_;
};

class FakeInstallHost : public InstallHost {
public:
    FakeInstallHost(InstallShared& shared, Log& log) : shared_(shared), log_(log) {}

    std::vector<int> answers;  // consumed front first; 6 when empty

    // For steps 3 and 6, the entry also records the shared progress or status at the moment of
    // arming, which is how the cases check those values over time.
    void ArmStep(int id, uint32_t delayMs) override {
        std::string event = "Arm(" + std::to_string(id) + "," + std::to_string(delayMs) + ")";
        if (id == 3) event += " progress=" + std::to_string(shared_.downloadProgress.load());
        if (id == 6) event += " status=" + std::to_string(shared_.installStatus.load());
        log_.Add(event);
    }
    int Prompt(int textId, int headingId, int firstChoiceId) override {
        log_.Add("Prompt(" + std::to_string(textId) + "," + std::to_string(headingId) + "," +
                 std::to_string(firstChoiceId) + ") progress=" + std::to_string(shared_.downloadProgress.load()));
        // An empty answer list means every prompt takes the default.
        if (answers.empty()) return kIdYes;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }

private:
    InstallShared& shared_;
    Log& log_;
};

std::vector<std::string> Urls(const std::deque<InstallJob>& queue) {
    std::vector<std::string> out;
    for (const InstallJob& job : queue) out.push_back(job.url);
    return out;
}

// The events of one job from its start to its download.
std::vector<std::string> Begin(const std::string& url) {
    // Every job that gets as far as its download starts with these three events, in this order.
    return {"Arm(3,500) progress=0", "Arm(6,0) status=2", "Download(" + url + ")"};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Two different digests; kOther answering for a job that expects kDigest is a mismatch.
const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

struct WorkerCase {
    const char* name;
    std::vector<InstallJob> jobs;
    std::set<std::string> failingUrls;
    std::map<std::string, std::string> digests;
    std::set<std::string> unstartable;
    std::set<std::string> unholdable;
    std::vector<int> answers;
    std::vector<std::string> events;
    std::vector<std::string> left;  // still queued when the worker ended
    // These default to empty so that most cases can leave them out.
    std::set<std::string> unplaceable = {};
    std::map<std::string, SignatureVerdict> signatures = {};
};

std::string Hold(const std::string& path) { return "Hold(" + path + ")"; }
std::string Release(const std::string& path) { return "Release(" + path + ")"; }
std::string Place(const std::string& path) { return "Place(" + path + ")"; }
// A run while `path` is held.
std::string RunHolding(const std::string& line, const std::string& path) {
    return "Run(" + line + ") holding " + path;
}

TEST(InstallWorker, RunsEachJobAndAsksOnFailure) {
    const std::string finished = "Arm(6,0) status=1";
    const std::string installing = "Arm(6,0) status=3";
    const std::string downloadFailed = "Prompt(145,146,147) progress=0";
    const std::string startFailed = "Prompt(149,150,151) progress=100";
    const std::string pa = "C:\\T\\a.exe";
    const std::string pb = "C:\\T\\b.exe";
    const std::string ocx = "C:\\W\\a.ocx";
    const InstallJob a = Installer("a", pa, "\"%1\" /verysilent");
    const InstallJob b = Installer("b", pb, "%1 /S");
    const InstallJob c = Installer("c", "C:\\T\\c.exe", "%1");
    // Job b's full successful run; it is the tail of every case that goes on past job a.
    const std::vector<std::string> runB =
        Concat({Begin("b"), {Hold(pb), Place(pb), installing, RunHolding("\"C:\\T\\b.exe\" /S", pb), Release(pb), "Arm(4,0)", finished}});
    // A successful job runs in this order: Download, Hold, Md5 when an md5 is given, Signature,
    // Place, status 3, Run while held, Release, Arm(4,0), status 1. A failure before the run
    // releases the file, removes it and asks the download-failed prompt. Answering kIdNo stops the
    // worker and leaves the later jobs queued, while -1 or the default goes on. The md5 comparison
    // ignores letter case, and an install word in other letters runs nothing and asks nothing.
    const WorkerCase cases[] = {
        {"an installer is held from its download until its run has returned, then re-detection",
         {a}, {}, {}, {}, {}, {},
         Concat({Begin("a"), {Hold(pa), Place(pa), installing, RunHolding("\"C:\\T\\a.exe\" /verysilent", pa), Release(pa), "Arm(4,0)", finished}}), {}},
        {"download failure, go on",
         {a, b}, {"a"}, {}, {}, {}, {},
         Concat({Begin("a"), {downloadFailed, finished}, runB}), {}},
        {"download failure, a prompt that could not be shown goes on",
         {a, b}, {"a"}, {}, {}, {}, {-1},
         Concat({Begin("a"), {downloadFailed, finished}, runB}), {}},
        {"download failure, stop: later jobs stay queued",
         {a, b, c}, {"a"}, {}, {}, {}, {kIdNo},
         Concat({Begin("a"), {downloadFailed, finished}}), {"b", "c"}},
        {"a download that cannot be held (open elsewhere, or swapped): removed, nothing run",
         {a, b}, {}, {}, {}, {pa}, {},
         Concat({Begin("a"), {Hold(pa), "Remove(C:\\T\\a.exe)", downloadFailed, finished}, runB}), {}},
        {"md5 through the held file, mismatch: let go, removed, nothing run, asked as a failed download",
         {Installer("a", pa, "%1", kDigest), b}, {}, {{pa, kOther}}, {}, {}, {},
         Concat({Begin("a"), {Hold(pa), "Md5(C:\\T\\a.exe)", Release(pa), "Remove(C:\\T\\a.exe)", downloadFailed, finished}, runB}), {}},
        {"md5 of an unreadable file, stop",
         {Installer("a", pa, "%1", kDigest), b}, {}, {}, {}, {}, {kIdNo},
         Concat({Begin("a"), {Hold(pa), "Md5(C:\\T\\a.exe)", Release(pa), "Remove(C:\\T\\a.exe)", downloadFailed, finished}}), {"b"}},
        {"md5 given in capitals matches; regsvr32 runs while the file is held",
         {FileJob("a", ocx, "regserver", "0123456789ABCDEF0123456789ABCDEF")}, {},
         {{ocx, kDigest}}, {}, {}, {},
         Concat({Begin("a"), {Hold(ocx), "Md5(C:\\W\\a.ocx)", Place(ocx), installing, RunHolding("regsvr32 /s \"C:\\W\\a.ocx\"", ocx), Release(ocx), "Arm(4,0)", finished}}),
         {}},
        {"a failed download is not held or verified",
         {Installer("a", pa, "%1", kDigest)}, {"a"}, {}, {}, {}, {},
         Concat({Begin("a"), {downloadFailed, finished}}), {}},
        {"file job without install: empty command line, go on",
         {FileJob("a", "C:\\W\\a.dat", ""), b}, {}, {}, {}, {}, {},
         Concat({Begin("a"), {Hold("C:\\W\\a.dat"), Place("C:\\W\\a.dat"), installing, RunHolding("", "C:\\W\\a.dat"), Release("C:\\W\\a.dat"), startFailed, finished}, runB}), {}},
        {"installer that cannot start, stop; let go before asking",
         {Installer("a", pa, "\"%1\" /q"), b}, {}, {}, {"\"C:\\T\\a.exe\" /q"}, {}, {kIdNo},
         Concat({Begin("a"), {Hold(pa), Place(pa), installing, RunHolding("\"C:\\T\\a.exe\" /q", pa), Release(pa), startFailed, finished}}), {"b"}},
        {"a refused template: never downloaded or run, asked as a failed start, go on",
         {Installer("a", pa, "cmd /c echo x>C:\\somewhere \"%1\""), b}, {}, {}, {}, {}, {},
         Concat({{"Arm(3,500) progress=0", "Prompt(149,150,151) progress=0", finished}, runB}), {}},
        {"a refused template, stop: later jobs stay queued",
         {Installer("a", pa, "C:\\gone.exe /q"), b}, {}, {}, {}, {}, {kIdNo},
         {"Arm(3,500) progress=0", "Prompt(149,150,151) progress=0", finished}, {"b"}},
        {"verified but cannot be put at its local path: let go, removed, nothing run, asked as a failed download",
         {FileJob("a", ocx, "regserver", kDigest), b}, {}, {{ocx, kDigest}}, {}, {}, {},
         Concat({Begin("a"), {Hold(ocx), "Md5(C:\\W\\a.ocx)", Place(ocx), Release(ocx), "Remove(C:\\W\\a.ocx)", downloadFailed,
                              finished}, runB}),
         {}, {ocx}},
        {"install word in other letters: nothing run, nothing said",
         {FileJob("a", ocx, "RegServer"), b}, {}, {}, {}, {}, {},
         Concat({Begin("a"), {Hold(ocx), Place(ocx), installing, Release(ocx), finished}, runB}), {}},
        {"a pinned maker's signature: checked after the md5, then placed and run",
         {FileJob("a", ocx, "regserver", kDigest)}, {}, {{ocx, kDigest}}, {}, {}, {},
         Concat({Begin("a"), {Hold(ocx), "Md5(C:\\W\\a.ocx)", "Signature(C:\\W\\a.ocx)=trusted", Place(ocx), installing,
                              RunHolding("regsvr32 /s \"C:\\W\\a.ocx\"", ocx), Release(ocx), "Arm(4,0)", finished}}),
         {}, {}, {{ocx, SignatureVerdict::Trusted}}},
        {"an md5 mismatch is a failed download: the signature is not asked",
         {Installer("a", pa, "%1", kDigest)}, {}, {{pa, kOther}}, {}, {}, {},
         Concat({Begin("a"), {Hold(pa), "Md5(C:\\T\\a.exe)", Release(pa), "Remove(C:\\T\\a.exe)", downloadFailed, finished}}),
         {}, {}, {{pa, SignatureVerdict::Unsigned}}},
        {"a refused signature, stop: later jobs stay queued",
         {a, b}, {}, {}, {}, {}, {kIdNo},
         Concat({Begin("a"), {Hold(pa), "Signature(C:\\T\\a.exe)=signer-not-pinned", Release(pa), "Remove(C:\\T\\a.exe)",
                              "Prompt(167,169,151) progress=0", finished}}),
         {"b"}, {}, {{pa, SignatureVerdict::SignerNotPinned}}},
    };
    // Each case gets a fresh InstallShared, Log and fakes, so no held file, answer or flag carries
    // over between cases.
    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstallShared shared;
        Log log;
        FakeSystem system(shared, log);
        FakeInstallHost host(shared, log);
        system.failingUrls = c.failingUrls;
        system.digests = c.digests;
        system.unstartable = c.unstartable;
        system.unholdable = c.unholdable;
        system.unplaceable = c.unplaceable;
        system.signatures = c.signatures;
        host.answers = c.answers;
        shared.installQueue.assign(c.jobs.begin(), c.jobs.end());
        shared.installThread = true;  // as EnqueueInstallJob leaves it

        // Runs on the test thread and returns once the queue is empty or a prompt has stopped it.
        RunInstallWorker(shared, system, host);

        // Whatever happened, the worker's last act says it has ended.
        std::vector<std::string> events = c.events;
        events.push_back("Arm(20,0)");
        EXPECT_THAT(log.Events(), ElementsAreArray(events));
        EXPECT_THAT(Urls(shared.installQueue), ElementsAreArray(c.left));
        // Both flags must end clear, and status must end at 1, whether the worker drained the
        // queue or stopped.
        EXPECT_FALSE(shared.installThread);
        EXPECT_FALSE(shared.installBusy);
        EXPECT_FALSE(system.idleSeen) << "installBusy was clear while the worker ran";
        EXPECT_EQ(shared.installStatus, 1);
        EXPECT_THAT(host.answers, IsEmpty()) << "fewer prompts than expected";
    }
}

// Whatever the reason, a refused file is let go and removed before the user
// is asked, is never placed or run, and the prompt names the reason.
TEST(InstallWorker, ARefusedSignatureIsNeverPlacedOrRunAndItsReasonIsAsked) {
    // Every verdict shares heading 169 and first choice 151; only the text id differs, and
    // NotChecked shares Invalid's text.
    const struct {
        SignatureVerdict verdict;
        int text;
    } cases[] = {
        {SignatureVerdict::Unsigned, 165},
        {SignatureVerdict::Altered, 166},
        {SignatureVerdict::SignerNotPinned, 167},
        {SignatureVerdict::Invalid, 168},
        // A build that pins no maker: nothing it downloads runs.
        {SignatureVerdict::NotChecked, 168},
    };
    const std::string pa = "C:\\T\\a.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(SignatureReason(c.verdict));
        InstallShared shared;
        Log log;
        FakeSystem system(shared, log);
        FakeInstallHost host(shared, log);
        system.signatures = {{pa, c.verdict}};
        shared.installQueue = {Installer("a", pa, "%1 /S"), Installer("b", "C:\\T\\b.exe", "%1")};
        shared.installThread = true;
        RunInstallWorker(shared, system, host);
        const std::vector<std::string> events = log.Events();
        // The events are cut at job b's download, so the expectation covers all of job a plus the
        // first two events of b.
        const std::vector<std::string> first(events.begin(),
                                             std::find(events.begin(), events.end(), "Download(b)"));
        EXPECT_THAT(first, ElementsAre("Arm(3,500) progress=0", "Arm(6,0) status=2", "Download(a)", Hold(pa),
                                       "Signature(" + pa + ")=" + SignatureReason(c.verdict), Release(pa),
                                       "Remove(" + pa + ")",
                                       "Prompt(" + std::to_string(c.text) + ",169,151) progress=0",
                                       "Arm(6,0) status=1", "Arm(3,500) progress=0", "Arm(6,0) status=2"));
        // With no answers queued, the prompt takes the default and the worker goes on to b.
        EXPECT_THAT(events, testing::Contains("Run(\"C:\\T\\b.exe\") holding C:\\T\\b.exe")) << "the next job goes on";
    }
}

TEST(InstallWorker, ANewWorkerTakesTheJobsLeftAfterAStopFirst) {
    InstallShared shared;
    Log log;
    FakeSystem system(shared, log);
    FakeInstallHost host(shared, log);
    system.failingUrls = {"a"};
    host.answers = {kIdNo};
    // Job a fails and the answer is kIdNo, so the first run stops with b still queued.
    shared.installQueue = {Installer("a", "C:\\a", "%1"), Installer("b", "C:\\b", "%1")};
    shared.installThread = true;
    RunInstallWorker(shared, system, host);
    ASSERT_THAT(Urls(shared.installQueue), ElementsAre("b"));

    shared.installQueue.push_back(Installer("c", "C:\\c", "%1"));
    // Set again, as EnqueueInstallJob would, before the second worker starts.
    shared.installThread = true;
    RunInstallWorker(shared, system, host);
    std::vector<std::string> downloads;
    for (const std::string& e : log.Events()) {
        if (e.rfind("Download(", 0) == 0) downloads.push_back(e);
    }
    // The second worker takes the leftover b before the newly added c, because it works from the
    // front of the queue.
    EXPECT_THAT(downloads, ElementsAre("Download(a)", "Download(b)", "Download(c)"));
    EXPECT_THAT(shared.installQueue, IsEmpty());
}

// ---------------------------------------------------------------- with the controller, on threads

// ControllerHost with real threads; the worker's timers and prompts are not
// looked at here.
class ThreadHost : public ControllerHost {
public:
    // Joins before destruction, because destroying a joinable std::thread calls std::terminate.
    ~ThreadHost() override { JoinAll(); }
    void ArmStep(int, uint32_t) override {}
    void KillStep(int) override {}
    void CallScript(const char*, const std::vector<ScriptArg>&) override {}
    // Runs the body on a new thread, counts each start, and never reports a failure.
    bool StartWorker(WorkerKind, std::function<void()> body) override {
        std::lock_guard<std::mutex> lock(lock_);
        ++started_;
        threads_.emplace_back(std::move(body));
        return true;
    }
    void RequestQuit() override {}
    int Prompt(int, int, int) override { return kIdYes; }
    int Notice(int, int) override { return 1; }

    int Started() {
        std::lock_guard<std::mutex> lock(lock_);
        return started_;
    }
    // Joins outside the lock, so a StartWorker call from any thread can add a thread meanwhile;
    // threads added during the joins are left for a later call.
    void JoinAll() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(lock_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
    }

private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
    int started_ = 0;
};

class HostAdapter : public InstallHost {
public:
    // Forwards the two calls InstallHost has to the ControllerHost, so the real worker drives
    // ThreadHost.
    explicit HostAdapter(ControllerHost& host) : host_(host) {}
    void ArmStep(int id, uint32_t delayMs) override { host_.ArmStep(id, delayMs); }
    int Prompt(int textId, int headingId, int firstChoiceId) override {
        return host_.Prompt(textId, headingId, firstChoiceId);
    }

private:
    ControllerHost& host_;
};

// The controller's operations with the real worker over a fake system.
class QueueOps : public test::FakeChecks {
public:
    QueueOps(std::vector<std::string>& events, InstallSystem& system) : FakeChecks(events), system_(system) {}
    // Runs the real worker with the fake system and the adapted host, so the controller's queueing
    // is tested against the worker's real loop.
    void InstallWorker(InstallShared& shared, ControllerHost& host) override {
        HostAdapter adapter(host);
        RunInstallWorker(shared, system_, adapter);
    }

private:
    InstallSystem& system_;
};

// A gate a fake download waits at; the waits are backstops against a hang,
// never measures.
class Gate {
public:
    // Sets the flag under the lock, so a Wait that begins after Open returns at once instead of
    // missing the notification.
    void Open() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(lock_);
        // Returns false only when 60 seconds pass without Open, so a stuck worker fails an ASSERT
        // instead of hanging the run.
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The members are declared in the order they must be built, because the controller takes
// references to host, ops and env, and ops takes system.
struct ThreadRig {
    std::vector<std::string> events;
    test::FakeEnvironment env;
    Log log;
    InstallShared unused;  // the system watches the controller's fields below
    FakeSystem system{unused, log};
    QueueOps ops{events, system};
    ThreadHost host;
    WayfarerController controller{host, ops, env};

    // With a document from the bank's server in hand: only such a document
    // may start programs.
    ThreadRig() {
        // Must come before Start, so that Busy reads the controller's installBusy from the first
        // worker on.
        system.Watch(controller.Install());
        controller.Start();
        // Each JoinAll waits out any worker that Start or the update check began, so every test
        // starts with no worker running.
        host.JoinAll();
        controller.StartUpdateCheckIfReady();
        host.JoinAll();
    }
    // Joins any worker still running before the members it uses are destroyed.
    ~ThreadRig() { host.JoinAll(); }

    // An installer job from https://d/NAME.
    void Enqueue(const std::string& name, const std::string& local) {
        controller.EnqueueInstallJob(Installer("https://d/" + name, local, "%1"));
    }

    std::vector<std::string> Downloads() {
        std::vector<std::string> out;
        for (const std::string& e : log.Events()) {
            if (e.rfind("Download(https://d/", 0) == 0) out.push_back(e.substr(19, e.size() - 20));
        }
        return out;
    }
};

TEST(InstallQueue, JobsQueuedWhileTheWorkerRunsAreTakenInOrderByTheSameWorker) {
    Gate started;
    Gate release;
    ThreadRig rig;  // joins its workers before the gates go
    // Job a's download blocks until `release` opens, so b and c are queued while the worker is
    // still busy with a.
    rig.system.duringDownload = [&](const InstallJob& job) {
        if (job.url == "https://d/a") {
            started.Open();
            release.Wait();
        }
    };
    // Counts the workers the rig's constructor already started, so that only workers started by
    // this test are compared.
    const int before = rig.host.Started();
    rig.Enqueue("a", "C:\\a");
    ASSERT_TRUE(started.Wait()) << "the worker never took the first job";
    // Queued while the first job is still downloading: not held up by it.
    rig.Enqueue("b", "C:\\b");
    rig.Enqueue("c", "C:\\c");
    // Queuing while a worker runs starts no new worker; the running one is expected to take the
    // new jobs.
    EXPECT_EQ(rig.host.Started(), before + 1);
    release.Open();
    // Once a is released, joining waits for the single worker to finish b and c as well.
    rig.host.JoinAll();

    EXPECT_THAT(rig.Downloads(), ElementsAre("a", "b", "c"));
    EXPECT_EQ(rig.host.Started(), before + 1);
    EXPECT_THAT(rig.controller.Install().installQueue, IsEmpty());
    EXPECT_FALSE(rig.controller.Install().installThread);
    EXPECT_FALSE(rig.controller.Install().installBusy);
    EXPECT_FALSE(rig.system.idleSeen);
}

// Jobs arrive both while a job runs and just as a worker finds the queue
// empty: none is lost or taken twice, workers never overlap, and installBusy
// stays set while any of them runs.
TEST(InstallQueue, OneWorkerAtATimeAndNoJobLostAtAWorkersEnd) {
#ifdef _WIN32
    constexpr int kJobs = 1000;  // threads start slowly under Wine
#else
    constexpr int kJobs = 3000;
#endif
    std::mutex lock;
    std::condition_variable changed;
    int taken = 0;
    ThreadRig rig;
    // Counts each download under the lock and wakes the test thread, which waits until every job
    // queued so far has been taken.
    rig.system.duringDownload = [&](const InstallJob&) {
        std::lock_guard<std::mutex> guard(lock);
        ++taken;
        changed.notify_all();
    };
    std::vector<std::string> expected;
    // Bursts of one to three jobs; each burst is taken before the next is
    // queued, after a varying pause, so that the next one often arrives as
    // the worker is ending. A job stranded without a worker is never taken.
    for (int burst = 0; static_cast<int>(expected.size()) < kJobs; ++burst) {
        // burst % 3 makes the bursts one, two and three jobs long in turn.
        for (int k = 0; k <= burst % 3; ++k) {
            // Each job is named by its index, so `expected` holds "0", "1", "2" and so on, in the
            // order the jobs were queued.
            expected.push_back(std::to_string(expected.size()));
            rig.Enqueue(expected.back(), "C:\\j");
        }
        {
            std::unique_lock<std::mutex> guard(lock);
            const auto all = [&] { return taken == static_cast<int>(expected.size()); };
            // The 60-second wait is only a backstop; a job left without a worker would never be
            // counted, and the assert then reports how many were taken.
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), all))
                << "job " << taken << " of " << expected.size() << " was never taken";
        }
        // burst % 11 yields 0 to 10 yields, which varies the pause so the next burst lands at
        // different points of a worker's end.
        for (int k = 0; k < burst % 11; ++k) std::this_thread::yield();
    }
    rig.host.JoinAll();

    // An exact match shows that no job was lost, duplicated or reordered across all the workers.
    EXPECT_EQ(rig.Downloads(), expected);
    EXPECT_FALSE(rig.system.overlapSeen) << "two workers ran at once";
    EXPECT_FALSE(rig.system.idleSeen) << "installBusy was clear while a worker ran";
    EXPECT_FALSE(rig.controller.Install().installThread);
    EXPECT_FALSE(rig.controller.Install().installBusy);
    EXPECT_THAT(rig.controller.Install().installQueue, IsEmpty());
}

}  // namespace
}  // namespace wayfarer
