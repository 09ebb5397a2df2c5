// The dialog's brain without the window: the document, every flag of the
// dialog, the timer steps 1-18 and the seven methods of window.external.
// Portable; it reaches the world only through ControllerHost and
// CheckOperations below.
//
// How a host implements ControllerHost (CWayfarerDlg, the console checker,
// the tests' virtual clock):
//   - Own one WayfarerController, constructed with the host itself, the
//     check operations and the document environment. Call Start() where the
//     dialog initialises (OnInitDialog) and OnDocumentComplete() when the
//     page has loaded (the console host calls both at once).
//   - ArmStep(id, ms), for ids 1 to kLastStep: a one-shot window timer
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
#include "config/check_items.h"

namespace wayfarer {

constexpr int32_t kPending = static_cast<int32_t>(0x8000000A);  // E_PENDING

// The steps are 1 to 18 as the page's flow has them, 19 for Edge's IE mode,
// and 20: the installation worker has ended, so a check that waited for it
// can start.
constexpr int kLastStep = install_step::kEnded;

// Edge's IE mode: its category-1 item and fix identifier (check status
// 1014, repair 2014), and its step, between trusted sites (17) and the end
// of the checks (18) where it applies.
constexpr int32_t kEdgeModeItem = 14;
constexpr int kEdgeModeStep = 19;
// String-table text after its repair: Edge reads the policies when it starts.
constexpr int kEdgeRestartText = 157;

class WayfarerController : public PageReports {
public:
    WayfarerController(ControllerHost& host, CheckOperations& ops, DocumentEnvironment& env);
    ~WayfarerController() override;
    WayfarerController(const WayfarerController&) = delete;
    WayfarerController& operator=(const WayfarerController&) = delete;

    // OnInitDialog's share: clears advancePending, starts the configuration
    // worker.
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
    bool configFromServer() const { return configFromServer_; }
    bool serverConfigParsed() const { return serverConfigParsed_; }
    bool checkRunning() const { return checkRunning_; }
    // A check asked for during an installation, waiting for its end.
    bool checkPending() const { return checkPending_ != kNoCheck; }
    bool batchInstall() const { return batchInstall_; }
    bool topLevelRepair() const { return topLevelRepair_; }
    bool rowClean(int row) const { return row >= 1 && row <= 4 && rowClean_[row - 1]; }
    bool configThread() const { return shared_->configThread.load(std::memory_order_acquire) > 0; }
    bool updateThread() const { return shared_->updateThread.load(std::memory_order_acquire); }
    bool serviceThread() const { return serviceThread_; }
    // The last verdict sent to the page; -1 before the first.
    int32_t LastVerdict() const { return lastVerdict_; }

private:
    // Fields workers write. Shared so that a late worker never writes into a
    // destroyed controller.
    struct WorkerShared {
        std::atomic<int> configThread{0};  // running configuration workers
        std::atomic<bool> updateThread{false};
        std::atomic<bool> serviceOk{false};
        std::atomic<bool> serviceDone{false};
        std::mutex handOverLock;
        std::unique_ptr<CheckItems> handOver;  // under handOverLock
        ConfigFetch handOverFetch;             // under handOverLock
        bool handOverReady = false;            // under handOverLock
        uint32_t handOverGeneration = 0;       // under handOverLock
    };

    // Around each of the page's calls: refusals are collected and said once
    // when the outermost call returns, not once for each item.
    class PageCall {
    public:
        explicit PageCall(WayfarerController& owner) : owner_(owner) { ++owner_.pageCallDepth_; }
        ~PageCall();
        PageCall(const PageCall&) = delete;
        PageCall& operator=(const PageCall&) = delete;

    private:
        WayfarerController& owner_;
    };
    void Refuse(Refusal what);

    void StartConfigWorker();
    void StartUpdateWorker();
    void AdoptConfiguration();
    void RestartForUpdate();
    const AppInfo& OwnAppInfo() const;
    void ComponentStep();
    void RunCheckStep(int id);
    void ReportFlag(int32_t item, bool ok);
    void ReportHostsFile();
    int StepAfterTrustedSites();
    void ReportEdgeMode(EdgeMode before);
    void FixOne(int32_t item);
    void Refetch();
    void StartCheck(int32_t mode);
    bool InstallationRunning();
    bool DownloadRunning() const;
    bool VerdictAllowed() const;

    ControllerHost& host_;
    CheckOperations& ops_;
    DocumentEnvironment& env_;
    CheckItems checks_;
    std::shared_ptr<WorkerShared> shared_;
    uint32_t configGeneration_ = 0;
    std::shared_ptr<InstallShared> install_;

    bool serviceThread_ = false;
    bool configFromServer_ = false;
    bool rowClean_[4] = {false, false, false, false};
    bool serverConfigParsed_ = false;
    bool checkRunning_ = false;
    static constexpr int32_t kNoCheck = -1;
    int32_t checkPending_ = kNoCheck;  // the mode of a check that waits
    bool sequenceAtEnd_ = false;       // step 18 of the running sequence has run
    bool checksRan_ = false;           // some sequence has run every check
    bool documentInHand_ = false;      // a document was adopted before
    UpdateEntry updateEntry_ = UpdateEntry::WindowProgram;
    bool advancePending_ = false;
    bool batchInstall_ = false;
    bool topLevelRepair_ = true;
    int32_t lastVerdict_ = -1;
    int pageCallDepth_ = 0;
    uint32_t pendingRefusals_ = 0;  // bits by Refusal, said when the page's call returns
    bool tokenLibraryRefusalSaid_ = false;  // once a run, not at every component step
};

}  // namespace wayfarer
