// The configuration: a worker fetches and parses a document of its own, and
// the controller takes it over between steps.
#include <utility>

#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

namespace {

bool AppInfoEmpty(const AppInfo& app) {
    return app.version.empty() && app.remote.empty() && app.local.empty() && app.md5.empty();
}

}  // namespace

void WayfarerController::StartConfigWorker() {
    const uint32_t generation = ++config_.generation;
    std::shared_ptr<WorkerShared> shared = shared_;
    DocumentEnvironment* env = &env_;
    shared->configThread.fetch_add(1, std::memory_order_acq_rel);
    StartWorkerOrUndo(
        WorkerKind::Config,
        [shared, env, generation](CheckOperations& ops, ControllerHost& host) {
            auto fresh = std::make_unique<CheckItems>(*env);
            const ConfigFetch fetch = ops.FetchConfiguration(*fresh, host);
            {
                std::lock_guard<std::mutex> lock(shared->handOverLock);
                // A later refetch's document wins over an earlier one that ends late.
                if (!shared->handOverReady || generation >= shared->handOverGeneration) {
                    shared->handOver = std::move(fresh);
                    shared->handOverFetch = fetch;
                    shared->handOverGeneration = generation;
                    shared->handOverReady = true;
                }
            }
            shared->configThread.fetch_sub(1, std::memory_order_acq_rel);
        },
        [shared] { shared->configThread.fetch_sub(1, std::memory_order_acq_rel); });
}

// The worker parsed into a document of its own; take it over here, on the
// dialog's thread, so that no check or repair ever sees a document change
// under it. The check results stay: they describe the computer.
void WayfarerController::AdoptConfiguration() {
    std::unique_ptr<CheckItems> fresh;
    ConfigFetch fetch;
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(shared_->handOverLock);
        if (!shared_->handOverReady) {
            return;
        }
        fresh = std::move(shared_->handOver);
        fetch = shared_->handOverFetch;
        generation = shared_->handOverGeneration;
        shared_->handOverReady = false;
    }
    if (generation != config_.generation || !fresh) {
        return;  // superseded by a refetch started since
    }
    // Said before the document's own notices: the window's are modal.
    if (fetch.serverRefusal != DocumentRefusal::None) {
        Refuse(ServerDocumentRefusal(fetch.serverRefusal));
    }
    switch (fetch.localCopyRefusal) {
        case DocumentRefusal::None: break;
        case DocumentRefusal::Rollback:
        case DocumentRefusal::Expired:
        case DocumentRefusal::Undated: Refuse(Refusal::LocalCopyOutdated); break;
        default: Refuse(Refusal::LocalCopyNotOurs); break;
    }
    if (fetch.documentObtained) {
        config_.serverParsed = fetch.fromServer;
    }
    if (!fresh->configLoaded) {
        // Nothing parsed. A document already in hand stays in use and the
        // checks go on with it; without one, step::kConfigPoll keeps polling.
        if (config_.documentInHand) {
            checks_.configLoaded = true;
        }
        return;
    }
    checks_.base = std::move(fresh->base);
    checks_.groups = std::move(fresh->groups);
    checks_.items = std::move(fresh->items);
    checks_.components = std::move(fresh->components);
    if (!AppInfoEmpty(fresh->app)) {
        checks_.app = std::move(fresh->app);
    }
    if (!AppInfoEmpty(fresh->consoleApp)) {
        checks_.consoleApp = std::move(fresh->consoleApp);
    }
    // A document nobody vouches for, or one whose serial cannot be kept,
    // is no word of the bank's this run.
    config_.checkOnly = fetch.checkOnly;
    config_.fromServer = fetch.fromServer && fetch.checkOnly == CheckOnlyReason::None;
    checks_.configLoaded = true;
    config_.documentInHand = true;
    switch (fetch.checkOnly) {
        case CheckOnlyReason::None: break;
        case CheckOnlyReason::DocumentsNotPinned: RefuseOnce(Refusal::DocumentsNotPinned); break;
        case CheckOnlyReason::StateUnavailable: RefuseOnce(Refusal::StateUnavailable); break;
    }
}

// Without a document yet, asks again after `retryMs`.
void WayfarerController::PollConfiguration(uint32_t retryMs) {
    if (StartUpdateCheckIfReady() == kPending) {
        host_.ArmStep(step::kConfigPoll, retryMs);
    }
}

// The page opens with "正在获取配置"; a refetch says it again over the last
// run's status for as long as the fetch may take.
void WayfarerController::Refetch() {
    ReportStatus(kFetchingConfiguration);
    checks_.configLoaded = false;
    StartConfigWorker();
    PollConfiguration(500);
}

}  // namespace wayfarer
