// fix(): the single repairs of the table's rows, the caches, the disabled
// controls, and one-click repair of everything.
#include "app/controller.h"
#include "app/controller_internal.h"
#include "config/document_policy.h"

namespace wayfarer {

// If the document in use did not come from parsing the server's, one-click repair with no sequence
// or installation running resets the progress bar and starts a refetch; the repairs below still
// run on the document already in hand, since adoption happens later.
void WayfarerController::fix(int32_t item) {
    const PageCall call(*this);
    if (!config_.serverParsed && item == page_item::kAll && !sequence_.running &&
        !install_->installBusy.load(std::memory_order_acquire)) {
        ReportProgress(0, 0);
        Refetch();
    }
    // Identifiers outside 0 to kLastFix are ignored.
    if (item >= page_item::kAll && item <= page_item::kLastFix) {
        FixOne(item);
    }
    // FixAll clears this flag while it works, so the nested fix() for each row skips this report;
    // only the outermost fix reports completion and the verdict once.
    if (topLevelRepair_) {
        ReportStatus(kRepairDone);
        if (VerdictAllowed()) {
            ReportSummary();
        }
    }
}

void WayfarerController::FixOne(int32_t item) {
    switch (item) {
        case page_item::kAll:
            FixAll();
            return;
        // Reports the repair status without any check, and gives the notice only when clearing
        // succeeded.
        case page_item::kSslCache:
            ReportStatus(kRepairStatus + page_item::kSslCache);
            if (ops_.ClearSslCache()) {
                host_.Notice(141, 0);
            }
            return;
        // install() re-enables each disabled control through ReenableControls and queues its jobs;
        // a check-only document refuses the whole step.
        case page_item::kControls:
            if (!MayRepair()) {
                return;
            }
            for (uint32_t p = 1; p <= checks_.items.size(); ++p) {
                if ((checks_.items[p - 1].state & component_state::kDisabled) != 0) {
                    install(static_cast<int32_t>(p));
                }
                RefreshComponents();
            }
            return;
        // Gives no repair status, and like the SSL cache it is not gated by MayRepair.
        case page_item::kBrowserCache:
            if (ops_.ClearBrowserCache()) {
                host_.Notice(135, 0);
            }
            return;
        default:
            break;
    }
    const CheckRow* row = RowOfItem(item);
    // Rows with repairOrder 0 are not repairable; MayRepair comes last so that only a repairable
    // row raises the refusal.
    if (row != nullptr && row->repairOrder != 0 && MayRepair()) {
        RepairRow(*row);
    }
}

// The refusal goes through Refuse, so inside a page call repeated refusals merge into one notice.
bool WayfarerController::MayRepair() {
    if (config_.checkOnly == CheckOnlyReason::None) {
        return true;
    }
    Refuse(Refusal::RepairWithCheckOnlyDocument);
    return false;
}

// Every row out of order, in the table's repair order, then the controls.
void WayfarerController::FixAll() {
    // Orders run from 1 upward and are bounded by the row count; each pass scans the whole table,
    // so rows sharing an order run in table order.
    topLevelRepair_ = false;
    const std::vector<CheckRow>& rows = CheckRows();
    for (int order = 1; order <= static_cast<int>(rows.size()); ++order) {
        for (const CheckRow& row : rows) {
            if (row.repairOrder != order) {
                continue;
            }
            // Only what our repair can put in order: an organisation's Edge
            // list is left alone.
            const bool due = row.hook == RowHook::EdgeMode ? checks_.edgeMode == EdgeMode::NotInOrder
                                                           : !row.inOrder(checks_);
            if (due) {
                fix(row.item);
            }
        }
    }
    // Controls come after every table row, and the flag is set again so the outer fix() reports
    // once.
    fix(page_item::kControls);
    topLevelRepair_ = true;
}

// The mode before the repair decides both how the Edge row is reported and whether the restart
// notice is given.
void WayfarerController::RepairRow(const CheckRow& row) {
    const EdgeMode before = checks_.edgeMode;
    if (row.hook == RowHook::EdgeMode && before == EdgeMode::NotApplicable && !ops_.EdgeModeApplies()) {
        return;  // no row here: nothing to repair, as before Windows 10
    }
    ReportStatus(kRepairStatus + row.item);
    // SecurityLevel's repair resets zone settings, so the registry is repaired before the row is
    // checked again; that check then reports the state the repair left.
    row.operation(ops_, checks_, true);
    if (row.hook == RowHook::SecurityLevel) {
        fix(page_item::kRegistry);
    }
    row.operation(ops_, checks_, false);
    ReportRow(row, before);
    SayWhatWasNotWritten(row);
    // The restart notice is given only when the mode went from NotInOrder to InOrder.
    if (row.hook == RowHook::EdgeMode && before == EdgeMode::NotInOrder && checks_.edgeMode == EdgeMode::InOrder) {
        host_.Notice(kEdgeRestartText, 0);
    }
}

// The repair leaves out what no document may ask for; the user hears why
// the row may still read not in order.
void WayfarerController::SayWhatWasNotWritten(const CheckRow& row) {
    // Each group raises at most one refusal, at its first entry the policy rejects, however many
    // entries fail.
    const DocumentPolicy& policy = DeploymentPolicy();
    if (const ConfigGroup* group = row.item == page_item::kRegistry ? checks_.FindGroup("registry") : nullptr) {
        const std::vector<std::string> clsids = ControlClsids(checks_);
        for (const ConfigEntry& entry : group->entries) {
            if (!RegistryWriteAllowed(entry, clsids, policy)) {
                Refuse(Refusal::RegistryWriteNotAllowed);
                break;
            }
        }
    }
    if (const ConfigGroup* group = row.item == page_item::kTrustedSites ? checks_.FindGroup("trust") : nullptr) {
        for (const ConfigEntry& entry : group->entries) {
            if (!TrustedSiteAllowed(entry.text, policy)) {
                Refuse(Refusal::TrustedSiteNotAllowed);
                break;
            }
        }
    }
}

}  // namespace wayfarer
