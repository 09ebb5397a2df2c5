#include "components/install.h"

#include <cstddef>

#include "components/detection.h"
#include "config/document_policy.h"

namespace wayfarer {

namespace {

using install_status::kDownloading;
using install_status::kFinished;
using install_status::kInstalling;
constexpr int kStopChoice = 7;

// Removes the front job; true when the worker ends with it: the queue is
// empty or the user chose to stop. installBusy is cleared with
// installThread, under the lock: a worker started right after this one sets
// it again and keeps it for its run.
bool EndJob(InstallShared& shared, bool stop) {
    std::lock_guard<std::mutex> lock(shared.installLock);
    shared.installQueue.pop_front();
    if (!shared.installQueue.empty() && !stop) {
        return false;
    }
    shared.installBusy.store(false, std::memory_order_release);
    shared.installThread = false;
    return true;
}

// Shows a failure prompt; true when the user took the stop choice.
bool AskStop(InstallHost& host, int textId, int headingId, int firstChoiceId) {
    return host.Prompt(textId, headingId, firstChoiceId) == kStopChoice;
}

}  // namespace

int SignatureRefusalText(SignatureVerdict verdict) {
    switch (verdict) {
        case SignatureVerdict::Unsigned: return install_prompt::kUnsigned;
        case SignatureVerdict::Altered: return install_prompt::kAltered;
        case SignatureVerdict::SignerNotPinned: return install_prompt::kSignerNotPinned;
        default: return install_prompt::kSignatureInvalid;
    }
}

bool operator==(const InstallJob& a, const InstallJob& b) {
    return a.url == b.url && a.local == b.local && a.commandFile == b.commandFile && a.command == b.command &&
           a.install == b.install && a.installFile == b.installFile && a.md5 == b.md5;
}

std::vector<InstallJob> QueueItemJobs(const ComponentItem& item) {
    std::vector<InstallJob> jobs;
    const uint32_t code = item.state & component_state::kCodeMask;
    if (code == component_state::kCurrent || code == component_state::kNotDetected) {
        return jobs;
    }
    if (!item.installers.empty()) {
        const InstallerRef& installer = item.installers.front();
        InstallJob job;
        job.url = installer.url;
        job.local = installer.local;
        job.commandFile = installer.local;
        job.command = installer.command;
        job.md5 = installer.md5;
        jobs.push_back(std::move(job));
        return jobs;
    }
    for (const FileRef& file : item.files) {
        if (file.remote.empty()) {
            continue;
        }
        InstallJob job;
        job.url = file.remote;
        job.local = file.local;
        job.install = file.install;
        job.installFile = file.local;
        job.md5 = file.md5;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::string BuildInstallCommand(const std::string& templ, const std::string& commandFile) {
    const std::string quoted = "\"" + commandFile + "\"";
    std::string line;
    line.reserve(templ.size() + quoted.size());
    size_t i = 0;
    while (i < templ.size()) {
        if (templ.compare(i, 4, "\"%1\"") == 0) {
            line += quoted;
            i += 4;
        } else if (templ.compare(i, 2, "%1") == 0) {
            line += quoted;
            i += 2;
        } else {
            line.push_back(templ[i]);
            ++i;
        }
    }
    return line;
}

namespace {

// A file entry without `install` has no template: its empty line fails to
// start, as a program that cannot be started does.
bool FileJobWithoutInstall(const InstallJob& job) {
    return job.install.empty() && job.command.empty() && job.commandFile.empty();
}

}  // namespace

bool JobRefused(const InstallJob& job) {
    return job.install.empty() && !FileJobWithoutInstall(job) && !InstallCommandAllowed(job.command);
}

std::optional<std::string> JobCommandLine(const InstallJob& job) {
    if (FileJobWithoutInstall(job)) {
        return std::string();
    }
    if (job.install.empty()) {
        const std::string templ = CanonicalInstallCommand(job.command);
        if (templ.empty()) {
            return std::nullopt;
        }
        return BuildInstallCommand(templ, job.commandFile);
    }
    if (!job.installFile.empty() && job.install == "regserver") {
        return "regsvr32 /s \"" + job.installFile + "\"";
    }
    return std::nullopt;
}

namespace {

// Downloads the job's file, checks it, and runs what the job runs; true
// when the user chose to stop after it.
bool TakeJob(const InstallJob& job, InstallShared& shared, InstallSystem& system, InstallHost& host) {
    shared.installStatus.store(kDownloading, std::memory_order_release);
    host.ArmStep(step::kInstallStatus, 0);
    bool stop = false;
    bool downloaded = system.Download(job, shared.downloadProgress);
    // Held from here: what is verified is what runs. A file that cannot
    // be held, is not the one the document names, is not signed by a
    // maker the deployment pins, or cannot be put in place, is never
    // run: it does not stay behind.
    const bool held = downloaded && system.Hold(job.local);
    const bool matches = held && (job.md5.empty() || Md5Matches(system.HeldMd5(), job.md5));
    const SignatureVerdict signature = matches ? system.HeldSignature() : SignatureVerdict::Invalid;
    const bool signatureRefused = matches && !SignatureAccepted(signature);
    if (downloaded && (!matches || signatureRefused || !system.Place())) {
        if (held) {
            system.Release();
        }
        system.RemoveFile(job.local);
        downloaded = false;
    }
    if (!downloaded) {
        shared.downloadProgress.store(0, std::memory_order_release);
        stop = signatureRefused ? AskStop(host, SignatureRefusalText(signature), install_prompt::kSignatureHeading,
                                          install_prompt::kInstallNext)
                                : AskStop(host, install_prompt::kDownloadFailed, install_prompt::kDownloadHeading,
                                          install_prompt::kDownloadNext);
    } else {
        shared.installStatus.store(kInstalling, std::memory_order_release);
        host.ArmStep(step::kInstallStatus, 0);
        const std::optional<std::string> line = JobCommandLine(job);
        const bool started = !line || system.Run(*line, true);
        system.Release();
        if (line) {
            if (started) {
                host.ArmStep(step::kComponents, 0);
            } else {
                stop = AskStop(host, install_prompt::kInstallFailed, install_prompt::kInstallHeading,
                               install_prompt::kInstallNext);
            }
        }
    }
    return stop;
}

}  // namespace

void RunInstallWorker(InstallShared& shared, InstallSystem& system, InstallHost& host) {
    shared.installBusy.store(true, std::memory_order_release);
    for (;;) {
        InstallJob job;
        {
            std::lock_guard<std::mutex> lock(shared.installLock);
            if (shared.installQueue.empty()) {
                // Only a worker started without a job gets here.
                shared.installBusy.store(false, std::memory_order_release);
                shared.installThread = false;
                break;
            }
            job = shared.installQueue.front();
        }
        shared.downloadProgress.store(0, std::memory_order_release);
        host.ArmStep(step::kDownloadProgress, 500);

        // A refused job is never fetched, held or run: it is asked about as a
        // program that could not be started.
        const bool stop = JobRefused(job) ? AskStop(host, install_prompt::kInstallFailed,
                                                    install_prompt::kInstallHeading, install_prompt::kInstallNext)
                                          : TakeJob(job, shared, system, host);
        shared.installStatus.store(kFinished, std::memory_order_release);
        host.ArmStep(step::kInstallStatus, 0);
        if (EndJob(shared, stop)) {
            break;
        }
    }
    host.ArmStep(step::kInstallEnded, 0);
}

}  // namespace wayfarer
