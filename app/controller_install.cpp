// The installation requests of the page and the queue the worker takes its
// jobs from.
#include <algorithm>

#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

// A request that arrives while the worker runs is queued like any other:
// dropping it would lose a component that one-click setup asked for.
void WayfarerController::install(int32_t position) {
    const PageCall call(*this);
    const auto pos = static_cast<uint32_t>(position);
    const size_t count = checks_.items.size();
    if (pos == 0) {
        if (config_.fromServer) {
            for (uint32_t p = 1; p <= count; ++p) {
                install(static_cast<int32_t>(p));
            }
            return;
        }
        // Nothing is switched on or queued; said only when there was
        // something to install.
        for (const ComponentItem& item : checks_.items) {
            if (!ops_.QueueItemJobs(item).empty()) {
                Refuse(NoServerRefusal());
                break;
            }
        }
        return;
    }
    if (pos > count) {
        return;
    }
    ComponentItem& item = checks_.items[pos - 1];
    if ((item.state & component_state::kDisabled) != 0) {
        ReenableControls(item);
    }
    for (const InstallJob& job : ops_.QueueItemJobs(item)) {
        EnqueueInstallJob(job);
    }
}

// A control whose switch could not be turned back stays shown as switched
// off, not as repaired.
void WayfarerController::ReenableControls(ComponentItem& item) {
    bool stillDisabled = false;
    for (const DetectRule& rule : item.detects) {
        if (rule.type != "clsid") {
            continue;
        }
        stillDisabled = ops_.CheckAddonDisabled(rule.text, true) || stillDisabled;
        if (!stillDisabled) {
            item.state &= ~component_state::kDisabled;
        }
        ReportStatus(kRepairDone);
        RefreshComponents();
        if (VerdictAllowed()) {
            ReportSummary();
        }
    }
}

void WayfarerController::installcom(int32_t row) {
    const PageCall call(*this);
    const char* type = TypeOfRow(row);
    if (type == nullptr) {
        return;
    }
    for (uint32_t p = 1; p <= checks_.items.size(); ++p) {
        if (checks_.items[p - 1].type == type) {
            install(static_cast<int32_t>(p));
        }
    }
}

void WayfarerController::installmulti(int32_t first, int32_t last) {
    const PageCall call(*this);
    // Compared as unsigned and bounded by the item count, so a range up to
    // 0xFFFFFFFF ends with the items.
    const uint64_t from = static_cast<uint32_t>(first);
    const uint64_t to = std::min<uint64_t>(static_cast<uint32_t>(last), checks_.items.size());
    for (uint64_t p = from; p <= to; ++p) {
        install(static_cast<int32_t>(static_cast<uint32_t>(p)));
    }
}

void WayfarerController::installandfix() {
    if (sequence_.running) {
        return;
    }
    const PageCall call(*this);
    fix(page_item::kAll);
    install(0);
}

void WayfarerController::stop(int32_t /*ignored*/) {}

void WayfarerController::EnqueueInstallJob(const InstallJob& job) {
    // A local copy may have been written by any program of the user's, and
    // the built-in document is no word of the bank's this run.
    if (!config_.fromServer) {
        Refuse(NoServerRefusal());
        return;
    }
    if (!ops_.InstallersPinned()) {
        Refuse(Refusal::InstallersNotPinned);
        return;
    }
    if (JobRefused(job)) {
        Refuse(Refusal::CommandNotAllowed);
        return;
    }
    if (!DownloadVerifiable(job.url, job.md5)) {
        Refuse(Refusal::UnverifiedDownload);
        return;
    }
    if (!ops_.LocalPathProtected(job.local)) {
        Refuse(Refusal::UnprotectedLocalPath);
        return;
    }
    std::lock_guard<std::mutex> lock(install_->installLock);
    // One-click setup re-enables a control (which queues it) and then asks
    // for everything: each component is installed once, whatever the worker
    // has reached. The front job is the running one; it counts too.
    for (const InstallJob& queued : install_->installQueue) {
        if (queued == job) {
            return;
        }
    }
    install_->installQueue.push_back(job);
    if (!install_->installThread) {
        std::shared_ptr<InstallShared> shared = install_;
        // Set before the start and taken back by a failed one, under the
        // lock the worker clears it under.
        install_->installThread = true;
        if (StartWorkerOrUndo(
                WorkerKind::Install,
                [shared](CheckOperations& ops, ControllerHost& host) { ops.InstallWorker(*shared, host); },
                [shared] { shared->installThread = false; })) {
            host_.ArmStep(step::kDownloadProgress, 500);
        }
    }
}

Refusal WayfarerController::NoServerRefusal() const {
    return config_.checkOnly != CheckOnlyReason::None ? Refusal::RepairWithCheckOnlyDocument
                                                      : Refusal::InstallWithoutServer;
}

// A worker is started or running. installThread covers the moment between
// its start and its first instruction, when installBusy is not yet set.
bool WayfarerController::InstallationRunning() {
    std::lock_guard<std::mutex> lock(install_->installLock);
    return install_->installThread || install_->installBusy.load(std::memory_order_acquire);
}

bool WayfarerController::DownloadRunning() const {
    return install_->installBusy.load(std::memory_order_acquire) &&
           install_->installStatus.load(std::memory_order_acquire) == install_status::kDownloading;
}

void WayfarerController::ShowDownloadProgress() {
    const int32_t v = install_->downloadProgress.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(v) > 100) {
        return;
    }
    // Both drive one bar: while a sequence runs it shows the sequence's
    // progress.
    if (!sequence_.running) {
        ReportProgress(1, v);
    }
    if (install_->downloadProgress.load(std::memory_order_acquire) < 100 && DownloadRunning()) {
        host_.ArmStep(step::kDownloadProgress, 500);
    }
}

}  // namespace wayfarer
