// The check sequence: check(), a step for each row of the table, the
// service probe, the end of the checks and the component step.
#include <vector>

#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

void WayfarerController::check(int32_t mode) {
    if (sequence_.running) {
        return;
    }
    if (InstallationRunning()) {
        // The checks look at what the installation changes: they follow it
        // (step::kInstallEnded). A refetch asked for once stays asked for.
        if (sequence_.pending != 1) {
            sequence_.pending = mode == 1 ? 1 : 0;
        }
        return;
    }
    StartCheck(mode);
}

void WayfarerController::StartCheck(int32_t mode) {
    sequence_.pending = kNoCheck;
    ReportProgress(0, 0);
    if (mode == 1) {
        Refetch();
        return;
    }
    ReportStatus(kSequenceStarted);
    host_.ArmStep(CheckRows().front().step, kStepGap);
    sequence_.running = true;
    sequence_.atEnd = false;
}

void WayfarerController::RunPendingCheck() {
    if (sequence_.pending != kNoCheck && !InstallationRunning()) {
        check(sequence_.pending);
    }
}

// Progress before status, and status before the check, so the page names
// the check while it runs.
void WayfarerController::RunCheckStep(int id) {
    const CheckRow* row = RowOfStep(id);
    if (row == nullptr || !RowApplies(*row)) {
        return;  // armed only where it applies; elsewhere no step, as before
    }
    const EdgeMode before = checks_.edgeMode;
    ReportProgress(0, row->percent);
    ReportStatus(kCheckStatus + row->item);
    if (row->hook == RowHook::ServiceProbe) {
        StartServiceProbe();  // arms the next step once the probe has answered
        return;
    }
    if (row->operation != nullptr) {
        row->operation(ops_, checks_, false);
    }
    ReportRow(*row, before);
    ArmStepAfter(*row);
}

// The next row that applies here, or the end of the checks. A row passed
// over hides what an earlier run showed in it.
void WayfarerController::ArmStepAfter(const CheckRow& row) {
    const std::vector<CheckRow>& rows = CheckRows();
    for (size_t next = static_cast<size_t>(&row - rows.data()) + 1; next < rows.size(); ++next) {
        if (RowApplies(rows[next])) {
            host_.ArmStep(rows[next].step, kStepGap);
            return;
        }
        HideRow(rows[next]);
    }
    host_.ArmStep(step::kChecksEnd, kStepGap);
}

// Edge's IE mode has a row only on Windows 10 and later with Edge.
bool WayfarerController::RowApplies(const CheckRow& row) {
    return row.hook != RowHook::EdgeMode || ops_.EdgeModeApplies();
}

void WayfarerController::HideRow(const CheckRow& row) {
    if (row.hook == RowHook::EdgeMode) {
        const EdgeMode before = checks_.edgeMode;
        checks_.edgeMode = EdgeMode::NotApplicable;
        ReportEdgeMode(before);
    }
}

void WayfarerController::StartServiceProbe() {
    if (!checks_.connected) {
        checks_.serviceOk = false;
        ReportFlag(page_item::kService, false);
        ArmStepAfter(*RowOfStep(step::kService));
        return;
    }
    checks_.serviceDone = false;
    shared_->serviceDone.store(false, std::memory_order_release);
    std::shared_ptr<WorkerShared> shared = shared_;
    const auto answer = [shared](bool ok) {
        shared->serviceOk.store(ok, std::memory_order_relaxed);
        shared->serviceDone.store(true, std::memory_order_release);
    };
    // Without a probe the wait would never end and the sequence (and
    // checkRunning) would hang: count it as not reachable.
    StartWorkerOrUndo(
        WorkerKind::ServiceProbe,
        [answer, groups = checks_.groups](CheckOperations& ops, ControllerHost&) { answer(ops.ProbeService(groups)); },
        [answer] { answer(false); });
    if (PollServiceProbe() == kPending) {
        host_.ArmStep(step::kServicePoll, 500);
    }
}

int32_t WayfarerController::PollServiceProbe() {
    // serviceDone is stored after serviceOk with release; acquiring it first
    // makes serviceOk's value visible.
    if (!shared_->serviceDone.load(std::memory_order_acquire)) {
        return kPending;
    }
    checks_.serviceOk = shared_->serviceOk.load(std::memory_order_relaxed);
    checks_.serviceDone = true;
    ReportFlag(page_item::kService, checks_.serviceOk);
    ArmStepAfter(*RowOfStep(step::kService));
    return 0;
}

void WayfarerController::PollServiceStep() {
    if (PollServiceProbe() == kPending) {
        host_.ArmStep(step::kServicePoll, 300);
    }
}

void WayfarerController::EndChecks() {
    ReportProgress(0, 100);
    host_.ArmStep(step::kComponents, kStepGap);
    ReportStatus(kChecksDone);
    sequence_.atEnd = true;
    sequence_.checksRan = true;
}

// The component step ends a sequence only when the sequence armed it. An
// installation that ends in the middle of one refreshes the rows, and the
// sequence goes on to its own component step and verdict.
void WayfarerController::ComponentStep() {
    const bool midSequence = sequence_.running && !sequence_.atEnd;
    ops_.DetectComponents(checks_, checks_.items);
    ops_.DetectComponents(checks_, checks_.components);
    for (bool& clean : page_.rowClean) {
        clean = true;
    }
    for (uint32_t i = 1; i <= checks_.items.size(); ++i) {
        ReportComponent(i);
    }
    const bool libraryRefused = ops_.ReadUsbKeys(checks_.items, *this);
    if (VerdictAllowed()) {
        ReportSummary();
    }
    RefreshComponents();
    if (!midSequence) {
        sequence_.running = false;
        host_.SequenceEnded();
    }
    // Said last, when the step's state is settled: the window's notice is
    // modal.
    if (libraryRefused) {
        RefuseOnce(Refusal::TokenLibraryBesideProgram);
    }
}

// A verdict speaks for checks that ran: none before the first sequence has
// run them all, none from the middle of a sequence, and none while a check
// waits to run.
bool WayfarerController::VerdictAllowed() const {
    return sequence_.checksRan && !(sequence_.running && !sequence_.atEnd) && sequence_.pending == kNoCheck;
}

}  // namespace wayfarer
