/*
 * Holds the controller's construction, its entry points from the host, the dispatch of timer
 * steps, and the helper that starts worker threads. Start launches the configuration worker.
 * OnDocumentComplete reports the rows that need no document and begins polling for the
 * configuration. Every timer the host fires comes back through OnTimer, which routes the ids it
 * knows to their handlers and sends any other id to the check steps.
 */
#include "app/controller.h"

#include <utility>

#include "app/controller_internal.h"

namespace wayfarer {

WayfarerController::WayfarerController(ControllerHost& host, CheckOperations& ops, DocumentEnvironment& env)
    : host_(host),
      ops_(ops),
      env_(env),
      checks_(env),
      shared_(std::make_shared<WorkerShared>()),
      install_(std::make_shared<InstallShared>()) {}

WayfarerController::~WayfarerController() = default;

void WayfarerController::Start() { StartConfigWorker(); }

void WayfarerController::OnDocumentComplete() {
    RefreshItem(page_item::kSystem);
    ReportState(1, page_item::kBrowserVersion, ops_.GetBrowserVersion());
    checks_.connected = ops_.InternetConnected();
    ReportFlag(page_item::kConnection, checks_.connected);
    // The first poll waits 500 ms; later polls, armed from the timer, retry after 300 ms.
    PollConfiguration(500);
}

void WayfarerController::OnTimer(int id) {
    // The one-shot step is killed before its handler runs, so a handler that arms the same id
    // again is not cancelled by this call.
    host_.KillStep(id);
    switch (id) {
        case step::kConfigPoll: PollConfiguration(300); break;
        case step::kSequenceStart: check(0); break;
        case step::kDownloadProgress: ShowDownloadProgress(); break;
        case step::kComponents: ComponentStep(); break;
        case step::kRestartForUpdate: RestartForUpdate(); break;
        case step::kInstallStatus: ReportStatus(install_->installStatus.load(std::memory_order_acquire)); break;
        case step::kServicePoll: PollServiceStep(); break;
        case step::kChecksEnd: EndChecks(); break;
        case step::kInstallEnded: RunPendingCheck(); break;
        default: RunCheckStep(id); break;
    }
}

bool WayfarerController::StartWorkerOrUndo(WorkerKind kind,
                                           std::function<void(CheckOperations&, ControllerHost&)> body,
                                           const std::function<void()>& undo) {
    // The worker gets the operations and the host, not the controller: they
    // outlive it, the controller may not.
    CheckOperations* ops = &ops_;
    ControllerHost* host = &host_;
    // The thread's closure captures only the two pointers and the moved body, never the controller
    // itself.
    const bool started =
        host_.StartWorker(kind, [ops, host, body = std::move(body)] { body(*ops, *host); });
    if (!started && undo) {
        undo();
    }
    return started;
}

}  // namespace wayfarer
