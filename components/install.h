// The download-and-installation queue: the jobs of a component, the command
// line of a job, and the worker that takes the jobs one by one. Portable: the
// worker reaches the network, the files, the processes and the dialog only
// through InstallSystem and InstallHost below.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "components/signature.h"
#include "components/steps.h"
#include "config/check_items.h"

namespace wayfarer {

// The prompts' string ids: text, heading and first choice (the second is
// the next id).
namespace install_prompt {
constexpr int kDownloadFailed = 145;
constexpr int kDownloadHeading = 146;
constexpr int kDownloadNext = 147;
constexpr int kInstallFailed = 149;
constexpr int kInstallHeading = 150;
constexpr int kInstallNext = 151;
constexpr int kUnsigned = 165;
constexpr int kAltered = 166;
constexpr int kSignerNotPinned = 167;
constexpr int kSignatureInvalid = 168;
constexpr int kSignatureHeading = 169;
}  // namespace install_prompt
// The codes the worker leaves in installStatus for step::kInstallStatus; it
// arms kDownloadProgress, kComponents and kInstallEnded too.
namespace install_status {
constexpr int32_t kFinished = 1;
constexpr int32_t kDownloading = 2;
constexpr int32_t kInstalling = 3;
}  // namespace install_status

// One download followed by at most one program run. Its progress goes to
// InstallShared::downloadProgress.
struct InstallJob {
    std::string url;
    std::string local;
    std::string commandFile;
    std::string command;
    std::string install;
    std::string installFile;
    // The document's digest of the download; when given, the file is
    // verified before it is run.
    std::string md5;
};

// The prompt's text for a refused signature (a heading and the choices of
// install_prompt below go with it).
int SignatureRefusalText(SignatureVerdict verdict);

bool operator==(const InstallJob& a, const InstallJob& b);
inline bool operator!=(const InstallJob& a, const InstallJob& b) { return !(a == b); }

// The fields the installation worker shares with the dialog's thread.
// installQueue and installThread only under installLock.
struct InstallShared {
    std::mutex installLock;
    std::deque<InstallJob> installQueue;
    bool installThread = false;
    std::atomic<bool> installBusy{false};
    std::atomic<int32_t> downloadProgress{0};
    std::atomic<int32_t> installStatus{0};
};

// What the worker asks of the dialog; called on the worker's thread.
class InstallHost {
public:
    virtual ~InstallHost() = default;
    // Arms a window timer step of the dialog.
    virtual void ArmStep(int id, uint32_t delayMs) = 0;
    // A modal two-choice prompt by string ids: 6 first choice, 7 second.
    virtual int Prompt(int textId, int headingId, int firstChoiceId) = 0;
};

// What the worker does to the machine; called on the worker's thread. A
// downloaded file is held from its check until its program has run, so that
// what runs is what was checked.
class InstallSystem {
public:
    virtual ~InstallSystem() = default;
    // Downloads job.url into job.local, writing the percentage to
    // `progress`; true when the whole file was stored.
    virtual bool Download(const InstallJob& job, std::atomic<int32_t>& progress) = 0;
    // Opens the file just downloaded to `path`, once, for reading and
    // shared only for reading, and keeps it open until Release: meanwhile
    // nobody can write to it, delete it or rename it. False when it cannot
    // be held so (open elsewhere for writing or deleting, or no longer the
    // file that was written).
    virtual bool Hold(const std::string& path) = 0;
    // The MD5 of the held file, read through the held handle, as 32
    // lower-case hex digits; empty when unreadable or nothing is held.
    virtual std::string HeldMd5() = 0;
    // The held file's signature against the makers' pins.
    virtual SignatureVerdict HeldSignature() = 0;
    // Once the held file has passed its checks: puts it at the job's local
    // path when it was downloaded elsewhere (a file entry names where it
    // belongs; downloads go to the protected folder first) and holds it
    // there instead. True when the file to run is in place and held.
    virtual bool Place() = 0;
    // Closes the held file; nothing when none is held.
    virtual void Release() = 0;
    virtual void RemoveFile(const std::string& path) = 0;
    // Starts the UTF-8 command line (and waits for it); false when it could
    // not be started.
    virtual bool Run(const std::string& line, bool wait) = 0;
};

// The jobs of one item in queueing order: none for codes 0 (current) and 7
// (not detected yet); the first installer alone when there is one; else one
// job per file entry that has an address, whether or not that entry passed
// its check. An entry without one has nothing to download.
std::vector<InstallJob> QueueItemJobs(const ComponentItem& item);

// `templ` with every "%1" replaced by `commandFile` in double quotes; a
// placeholder already inside double quotes takes those quotes with it. One
// pass from the left: inserted text is never searched again.
std::string BuildInstallCommand(const std::string& templ, const std::string& commandFile);

// The command line a job runs after its download: the installer's template
// in the form InstallCommandAllowed accepts (CanonicalInstallCommand, the
// file put in for %1), or regsvr32 for a file whose `install` is exactly
// "regserver"; the empty line, which starts nothing, for a file without
// `install`; none when the job runs nothing, or its template is refused.
std::optional<std::string> JobCommandLine(const InstallJob& job);

// True for an installer's job whose template InstallCommandAllowed refuses:
// the worker neither downloads nor runs it, and asks about it as about a
// program that could not be started.
bool JobRefused(const InstallJob& job);

// The worker's thread function. Takes the front job under installLock until
// the queue is empty after a job or the user chose to stop; installBusy is
// set for the whole run, and installThread is cleared in the same critical
// section that finds the queue empty (or stops), so a job appended at that
// moment is either taken here or starts a new worker. Its last act is to arm
// step::kInstallEnded. Each download is held (InstallSystem::Hold) before
// it is verified and until its command has returned, which for a waited run
// is when the installer (or regsvr32, which loads the file only after it
// has started) has ended; a download that cannot be held counts as failed.
// A file whose signature is refused is neither put in place nor run; the
// user is told why and asked whether to go on. A refused job (JobRefused)
// is neither downloaded nor run.
void RunInstallWorker(InstallShared& shared, InstallSystem& system, InstallHost& host);

}  // namespace wayfarer
