// The dialog's brain without the window: the document, every flag of the
// dialog, the timer steps (components/steps.h) and the seven methods of
// window.external.
// Portable; it reaches the world only through ControllerHost
// (controller_host.h) and CheckOperations (check_operations.h). Its code is
// split by job: controller_config, _update, _sequence over the table of
// controller_checks, _repair, _install, _report and _refusal.
//
// How a host implements ControllerHost (CWayfarerDlg, the console checker,
// the tests' virtual clock):
//   - Own one WayfarerController, constructed with the host itself, the
//     check operations and the document environment. Call Start() where the
//     dialog initialises (OnInitDialog) and OnDocumentComplete() when the
//     page has loaded (the console host calls both at once).
//   - ArmStep(id, ms), for ids step::kFirst to step::kLast: a one-shot window timer
//     (SetTimer on the window; re-arming an armed id restarts its delay). It is called from worker
//     threads too, so a host whose timer call must run on the window's thread
//     posts itself a message. When the delay has passed, call OnTimer(id) on
//     the controller's thread; OnTimer calls KillStep(id) first.
//   - CallScript(function, args): "setState"/"clearState" on the page, args in
//     call order (numbers VT_I4, texts UTF-8 -> VT_BSTR). Controller thread
//     only. The result is ignored, so a page that is not there drops it.
//   - StartWorker(kind, body): run body once on a new thread, never joined,
//     and never on the calling thread before returning (the caller may hold
//     installLock). Return false when no thread could be started.
//   - Prompt/Notice: the string-table ids of the message boxes; called from
//     any thread (workers ask too). Prompt returns 6 for the first choice,
//     7 for the second, 1 for the OK of the fallback box, -1 on failure.
//   - RequestQuit(): the quit request after an update was started.
//   - SequenceEnded(): optional; the component step has finished.
//   - The page's methods: forward install, installcom, installmulti, fix,
//     check, installandfix and stop to the controller's methods of the same
//     names, on the controller's thread.
// The host and the operations must outlive every worker: end the process
// rather than destroy them while a worker may still run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/check_operations.h"
#include "app/controller_host.h"
#include "app/script_arg.h"
#include "components/install.h"
#include "components/steps.h"
#include "config/check_items.h"

namespace wayfarer {

constexpr int32_t kPending = static_cast<int32_t>(0x8000000A);  // E_PENDING

// Edge's IE mode: its category-1 item and fix identifier (check status
// 1014, repair 2014); its step is step::kEdgeMode.
constexpr int32_t kEdgeModeItem = 14;
// String-table text after its repair: Edge reads the policies when it starts.
constexpr int kEdgeRestartText = 157;

// One row of the checks' table (app/controller_internal.h).
struct CheckRow;

class WayfarerController : public PageReports {
public:
    WayfarerController(ControllerHost& host, CheckOperations& ops, DocumentEnvironment& env);
    ~WayfarerController() override;
    WayfarerController(const WayfarerController&) = delete;
    WayfarerController& operator=(const WayfarerController&) = delete;

    // OnInitDialog's share: starts the configuration worker.
    void Start();
    void OnDocumentComplete();
    // The window program by default; the console checker updates itself
    // only from its own entry.
    void SetUpdateEntry(UpdateEntry entry) { updateEntry_ = entry; }
    void OnTimer(int id);

    int32_t StartUpdateCheckIfReady();
    int32_t PollServiceProbe();
    void RefreshItem(int item);

    // Page bridge.
    void ReportState(int32_t category, int32_t item, int32_t value) override;
    void ReportState(int32_t category, int32_t item, const std::string& text) override;
    void ClearState(int32_t category, int32_t item) override;
    void ReportProgress(int32_t item, int32_t percent);
    void ReportStatus(int32_t code);
    void ReportComponent(uint32_t position);
    void ReportSummary();
    void RefreshComponents();

    // window.external, in dispatch order.
    void install(int32_t position);
    void installcom(int32_t row);
    void installmulti(int32_t first, int32_t last);
    void fix(int32_t item);
    void check(int32_t mode);
    void installandfix();
    void stop(int32_t ignored);

    // Appends the job unless the same job is already queued or running, and
    // makes sure a worker runs. Refused (and said so when the page's call
    // returns) while the document is not the bank server's of this run, or
    // when its address cannot be verified.
    void EnqueueInstallJob(const InstallJob& job);

    // Read access for hosts and tests.
    const CheckItems& Document() const { return checks_; }
    CheckItems& MutableDocument() { return checks_; }
    InstallShared& Install() { return *install_; }
    bool configFromServer() const { return config_.fromServer; }
    CheckOnlyReason checkOnly() const { return config_.checkOnly; }
    bool serverConfigParsed() const { return config_.serverParsed; }
    bool checkRunning() const { return sequence_.running; }
    // A check asked for during an installation, waiting for its end.
    bool checkPending() const { return sequence_.pending != kNoCheck; }
    bool topLevelRepair() const { return topLevelRepair_; }
    bool configThread() const { return shared_->configThread.load(std::memory_order_acquire) > 0; }
    // The last verdict sent to the page; -1 before the first.
    int32_t LastVerdict() const { return page_.lastVerdict; }

private:
    // Fields workers write. Shared so that a late worker never writes into a
    // destroyed controller.
    struct WorkerShared {
        std::atomic<int> configThread{0};  // running configuration workers
        std::atomic<bool> serviceOk{false};
        std::atomic<bool> serviceDone{false};
        std::mutex handOverLock;
        std::unique_ptr<CheckItems> handOver;  // under handOverLock
        ConfigFetch handOverFetch;             // under handOverLock
        bool handOverReady = false;            // under handOverLock
        uint32_t handOverGeneration = 0;       // under handOverLock
        std::atomic<bool> updateNotPinnedSaid{false};
    };

    // The document and where it came from.
    struct ConfigState {
        uint32_t generation = 0;      // of the latest configuration worker; an older one's document is dropped
        bool fromServer = false;      // the document in use is the bank server's, this run
        bool serverParsed = false;    // the last document obtained came from the server
        bool documentInHand = false;  // a document was adopted before
        // The document in use serves for checking only, and why.
        CheckOnlyReason checkOnly = CheckOnlyReason::None;
    };

    static constexpr int32_t kNoCheck = -1;
    // The check sequence, steps 8 to 18 and the component step.
    struct SequenceState {
        bool running = false;        // from check() to the component step that ends it
        int32_t pending = kNoCheck;  // the mode of a check that waits for an installation
        bool atEnd = false;          // step::kChecksEnd of the running sequence has run
        bool checksRan = false;      // some sequence has run every check
    };

    // What the page was last told.
    struct PageRows {
        bool rowClean[4] = {false, false, false, false};  // a component row may still be shown as current
        int32_t lastVerdict = -1;
    };

    // Refusals waiting for the outermost page call to return.
    struct RefusalState {
        int pageCallDepth = 0;
        uint32_t pending = 0;   // bits by Refusal
        uint32_t saidOnce = 0;  // bits by Refusal: what is said once a run, not at every step or fetch
    };
    static_assert(static_cast<unsigned>(Refusal::kCount) <= 32, "refusals are kept as bits of 32");

    // Around each of the page's calls: refusals are collected and said once
    // when the outermost call returns, not once for each item.
    class PageCall {
    public:
        explicit PageCall(WayfarerController& owner) : owner_(owner) { ++owner_.refusals_.pageCallDepth; }
        ~PageCall();
        PageCall(const PageCall&) = delete;
        PageCall& operator=(const PageCall&) = delete;

    private:
        WayfarerController& owner_;
    };
    void Refuse(Refusal what);
    void RefuseOnce(Refusal what);
    // The document may be acted on: repaired from, and, when it is the bank
    // server's of this run, installed and updated from. Says why not.
    bool MayRepair();

    // Starts `body` on a worker of `kind` with the operations and the host;
    // when no worker could be started, `undo` takes back what was set for
    // it, so that nothing waits for a worker that never runs.
    bool StartWorkerOrUndo(WorkerKind kind, std::function<void(CheckOperations&, ControllerHost&)> body,
                           const std::function<void()>& undo);

    // controller_config.cpp
    void StartConfigWorker();
    void AdoptConfiguration();
    void PollConfiguration(uint32_t retryMs);
    void Refetch();
    // controller_update.cpp
    void StartUpdateWorker();
    void RestartForUpdate();
    const AppInfo& OwnAppInfo() const;
    // controller_sequence.cpp
    void StartCheck(int32_t mode);
    void RunCheckStep(int id);
    void ArmStepAfter(const CheckRow& row);
    bool RowApplies(const CheckRow& row);
    void HideRow(const CheckRow& row);
    void StartServiceProbe();
    void PollServiceStep();
    void EndChecks();
    void RunPendingCheck();
    void ComponentStep();
    bool VerdictAllowed() const;
    // controller_repair.cpp
    void FixOne(int32_t item);
    void FixAll();
    void RepairRow(const CheckRow& row);
    void SayWhatWasNotWritten(const CheckRow& row);
    // controller_install.cpp
    bool InstallationRunning();
    // Why nothing is installed from the document in use.
    Refusal NoServerRefusal() const;
    bool DownloadRunning() const;
    void ShowDownloadProgress();
    void ReenableControls(ComponentItem& item);
    // controller_report.cpp
    void ReportFlag(int32_t item, bool ok);
    void ReportRow(const CheckRow& row, EdgeMode before);
    void ReportHostsFile();
    void ReportEdgeMode(EdgeMode before);

    ControllerHost& host_;
    CheckOperations& ops_;
    DocumentEnvironment& env_;
    CheckItems checks_;
    std::shared_ptr<WorkerShared> shared_;
    std::shared_ptr<InstallShared> install_;

    ConfigState config_;
    UpdateEntry updateEntry_ = UpdateEntry::WindowProgram;  // which appinfo describes this program
    SequenceState sequence_;
    bool topLevelRepair_ = true;  // cleared while fix(0) runs its single repairs: only the outermost fix reports
    PageRows page_;
    RefusalState refusals_;
};

}  // namespace wayfarer
