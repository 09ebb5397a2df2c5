// The self-update: a worker compares and downloads; step::kRestartForUpdate
// applies it.
#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

int32_t WayfarerController::StartUpdateCheckIfReady() {
    AdoptConfiguration();
    if (!checks_.configLoaded) {
        return kPending;
    }
    {
        // installBusy belongs to the install worker for its whole run; only a
        // value left without a worker is cleared here.
        std::lock_guard<std::mutex> lock(install_->installLock);
        if (!install_->installThread) {
            install_->installBusy.store(false, std::memory_order_release);
        }
    }
    sequence_.running = false;
    StartUpdateWorker();
    return 0;
}

void WayfarerController::StartUpdateWorker() {
    const AppInfo app = OwnAppInfo();
    // The executable is replaced only on the word of the bank's server, this
    // run, and only with a download that can be verified.
    const bool fromServer = config_.fromServer;
    const bool mayDownload = fromServer && DownloadVerifiable(app.remote, app.md5);
    const Refusal refusal = fromServer ? Refusal::UnverifiedDownload : Refusal::UpdateWithoutServer;
    // A document that serves for checking only has said so, updates included.
    const bool sayRefusal = config_.checkOnly == CheckOnlyReason::None;
    // Nothing to take back: a worker that never starts leaves the page
    // waiting, as a failed thread start always has.
    std::shared_ptr<WorkerShared> shared = shared_;
    StartWorkerOrUndo(
        WorkerKind::Update,
        [app, mayDownload, refusal, sayRefusal, shared](CheckOperations& ops, ControllerHost& host) {
            const UpdateCheck result = ops.CheckForUpdate(app, mayDownload);
            if (result == UpdateCheck::Refused && sayRefusal) {
                host.Refused(refusal);
            } else if (result == UpdateCheck::SignatureRefused) {
                host.Refused(Refusal::UpdateNotSignedByBank);
            } else if (result == UpdateCheck::NotPinned && !shared->updateNotPinnedSaid.exchange(true)) {
                // Once a run: the build will not change until it is replaced.
                host.Refused(Refusal::UpdateNotPinned);
            }
            // A failed download starts the checks too, so the page is not left
            // waiting for a sequence that never comes.
            host.ArmStep(result == UpdateCheck::Downloaded ? step::kRestartForUpdate : step::kSequenceStart,
                         kStepGap);
        },
        {});
}

const AppInfo& WayfarerController::OwnAppInfo() const {
    return updateEntry_ == UpdateEntry::ConsoleChecker ? checks_.consoleApp : checks_.app;
}

void WayfarerController::RestartForUpdate() {
    // A refetch since the download may have left a document that must not
    // start a program.
    if (!config_.fromServer) {
        Refuse(Refusal::UpdateWithoutServer);
        host_.ArmStep(step::kSequenceStart, kStepGap);
        return;
    }
    if (host_.Prompt(139, 142, 143) == kIdNo) {
        host_.ArmStep(step::kSequenceStart, kStepGap);
        return;
    }
    if (ops_.ApplyUpdate(OwnAppInfo())) {
        host_.RequestQuit();
        return;
    }
    // An update that could not be applied must not leave the page waiting
    // for a sequence that never comes; it is offered again next time.
    host_.ArmStep(step::kSequenceStart, kStepGap);
}

}  // namespace wayfarer
