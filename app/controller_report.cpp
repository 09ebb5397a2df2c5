// What the page is told: states, progress, statuses, rows and the verdict.
#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

// Both overloads call the page's setState with category, item and value; ClearState calls
// clearState with the first two.
void WayfarerController::ReportState(int32_t category, int32_t item, int32_t value) {
    host_.CallScript("setState", {category, item, value});
}

void WayfarerController::ReportState(int32_t category, int32_t item, const std::string& text) {
    host_.CallScript("setState", {category, item, text});
}

void WayfarerController::ClearState(int32_t category, int32_t item) {
    host_.CallScript("clearState", {category, item});
}

// Category 0 carries progress (item given by the caller), status (item 2) and the verdict (item
// 3); category 1 flags send 0 for in order and 1 otherwise.
void WayfarerController::ReportProgress(int32_t item, int32_t percent) { ReportState(0, item, percent); }

void WayfarerController::ReportStatus(int32_t code) { ReportState(0, 2, code); }

void WayfarerController::ReportFlag(int32_t item, bool ok) { ReportState(1, item, ok ? 0 : 1); }

// A check row's value after its check or repair; `before` is Edge's mode
// before it.
void WayfarerController::ReportRow(const CheckRow& row, EdgeMode before) {
    // The hosts file row reports three values and then checks DNS again, since the hosts file
    // decides the names; ServiceProbe and StatusOnly rows report nothing here.
    switch (row.hook) {
        case RowHook::None:
        case RowHook::SecurityLevel:
            ReportFlag(row.item, row.inOrder(checks_));
            break;
        case RowHook::HostsFile:
            ReportHostsFile();
            RefreshItem(page_item::kDns);
            break;
        case RowHook::Dns:
            RefreshItem(page_item::kDns);
            break;
        case RowHook::EdgeMode:
            ReportEdgeMode(before);
            break;
        case RowHook::ServiceProbe:
        case RowHook::StatusOnly:
            break;
    }
}

void WayfarerController::ReportHostsFile() {
    ReportState(1, page_item::kHostsFile, checks_.hostsOk ? 0 : checks_.hostsInUse ? kHostsFileInUse : 1);
}

// The row's value is the mode itself; NotApplicable hides the row, and is
// sent only to a row that was shown.
void WayfarerController::ReportEdgeMode(EdgeMode before) {
    // Sent unless the mode is NotApplicable both before and after: going from NotInOrder to
    // NotApplicable is sent and hides a row that was shown.
    if (checks_.edgeMode != EdgeMode::NotApplicable || before != EdgeMode::NotApplicable) {
        ReportState(1, kEdgeModeItem, static_cast<int32_t>(checks_.edgeMode));
    }
}

// The match name is replaced only when this result matched.
void StoreDnsResult(const DnsResult& dns, CheckState& state) {
    state.dnsOk = dns.ok;
    if (dns.matched) {
        state.dnsMatchName = dns.matchName;
    }
}

void WayfarerController::RefreshItem(int item) {
    if (item == page_item::kSystem) {
        ReportState(1, page_item::kSystem, ops_.GetSystemDescription());
    } else if (item == page_item::kDns) {
        // Without a connection DNS is marked not in order with no probe; the label is shown
        // instead of a flag only when DNS is in order and a name is known.
        if (checks_.connected) {
            StoreDnsResult(ops_.CheckDns(checks_), checks_);
        } else {
            checks_.dnsOk = false;
        }
        if (checks_.dnsOk && !checks_.dnsMatchName.empty()) {
            ReportState(1, page_item::kDns, checks_.dnsMatchName);
        } else {
            ReportFlag(page_item::kDns, checks_.dnsOk);
        }
    }
}

// Positions start at 1; out-of-range positions and types with no page row are ignored.
void WayfarerController::ReportComponent(uint32_t position) {
    if (position < 1 || position > checks_.items.size()) {
        return;
    }
    const ComponentItem& item = checks_.items[position - 1];
    const int row = RowOfType(item.type);
    if (row == 0) {
        return;
    }
    const uint32_t s = item.state;
    const auto value = static_cast<int32_t>(s);
    if (item.type == "SafeActiveX" && !item.tips.empty()) {
        host_.CallScript("setState", {2, row, value, item.tips, item.name});
        return;
    }
    // A zero state is sent only while the row is still clean, so with two items of one type,
    // states 2 then 0, the row keeps showing 2.
    if (s == 0) {
        if (page_.rowClean[row - 1]) {
            ReportState(2, row, 0);
        }
        return;
    }
    page_.rowClean[row - 1] = false;
    ReportState(2, row, value);
    // Beyond its state, a non-server document adds value 6 for an upgradable item in rows 1 and 2,
    // and value 7 for an installable item in any row.
    if (row <= 2 && s == component_state::kUpgradable && !config_.fromServer) {
        ReportState(2, row, 6);
    }
    if (s == component_state::kInstallable && !config_.fromServer) {
        ReportState(2, row, 7);
    }
}

// Every check row with a field, and every component.
void WayfarerController::ReportSummary() {
    // Bit 0 is set when any row with a field is out of order, bit 1 when any component has a
    // non-zero state; one row out of order plus one installable component gives 3.
    bool environmentOk = true;
    for (const CheckRow& row : CheckRows()) {
        if (row.inOrder != nullptr && !row.inOrder(checks_)) {
            environmentOk = false;
        }
    }
    int32_t v = environmentOk ? 0 : 1;
    for (const ComponentItem& item : checks_.items) {
        // A driver's flag bits say nothing about whether it needs installing.
        const uint32_t s = item.type == "driver" ? (item.state & 0x0FFFFFFFu) : item.state;
        if (s != 0) {
            v |= 2;
            break;
        }
    }
    page_.lastVerdict = v;
    ReportState(0, 3, v);
}

void WayfarerController::RefreshComponents() {
    // Every row starts clean before the components are reported again in order, so values from an
    // earlier pass do not hold a row as not clean.
    for (bool& clean : page_.rowClean) {
        clean = true;
    }
    for (uint32_t p = 1; p <= checks_.items.size(); ++p) {
        const ComponentItem& item = checks_.items[p - 1];
        if ((item.state & component_state::kDisabled) != 0) {
            const int row = RowOfType(item.type);
            if (row != 0) {
                // 8 is a non-zero state like any other: a later current item
                // of the same type must not cover the repair offer.
                page_.rowClean[row - 1] = false;
                ReportState(2, row, 8);
            }
        } else {
            ReportComponent(p);
        }
    }
}

}  // namespace wayfarer
