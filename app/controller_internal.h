// What the controller's files share and nobody else needs: the step gap,
// the page's rows and status codes, and the table of checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/controller.h"

namespace wayfarer {

// Between one step and the one it arms.
constexpr uint32_t kStepGap = 100;

// The page's category-1 rows, which are fix()'s identifiers too, and the
// identifiers of fix() that have no row.
namespace page_item {
constexpr int32_t kSystem = 1;
constexpr int32_t kRegistry = 2;
constexpr int32_t kHostsFile = 3;
constexpr int32_t kCertificates = 4;
constexpr int32_t kConnection = 5;
constexpr int32_t kDns = 6;
constexpr int32_t kService = 7;
constexpr int32_t kBrowserVersion = 8;
constexpr int32_t kHomePage = 9;
constexpr int32_t kSecurityLevel = 10;
constexpr int32_t kTrustedSites = 11;
constexpr int32_t kSslCache = 12;
constexpr int32_t kProxy = 13;  // a status only
constexpr int32_t kEdgeMode = kEdgeModeItem;
constexpr int32_t kControls = 15;  // switches disabled controls back on
constexpr int32_t kBrowserCache = 16;
constexpr int32_t kAll = 0;
constexpr int32_t kLastFix = kBrowserCache;
}  // namespace page_item

// Status codes: a check's is kCheckStatus + its item, a repair's
// kRepairStatus + its item.
constexpr int32_t kFetchingConfiguration = 4;
constexpr int32_t kSequenceStarted = 1000;
constexpr int32_t kCheckStatus = 1000;
constexpr int32_t kChecksDone = 1999;
constexpr int32_t kRepairStatus = 2000;
constexpr int32_t kRepairDone = 2999;

// Page row of a component type; 0 for a type the page has no row for.
inline int RowOfType(const std::string& type) {
    if (type == "SafeActiveX") return 1;
    if (type == "SignActiveX") return 2;
    if (type == "UkeyActiveX") return 3;
    if (type == "driver") return 4;
    return 0;
}

inline const char* TypeOfRow(int32_t row) {
    switch (row) {
        case 1: return "SafeActiveX";
        case 2: return "SignActiveX";
        case 3: return "UkeyActiveX";
        case 4: return "driver";
        default: return nullptr;
    }
}

// What a row does beyond the common shape.
enum class RowHook {
    None,
    HostsFile,      // three values (in use is one), and the DNS row again: the hosts file decides the names
    Dns,            // reports itself: the matched line's label when there is one
    ServiceProbe,   // asynchronous: a worker probes, step::kServicePoll waits for it and arms the next step
    StatusOnly,     // the proxy: a status, no check and no value
    SecurityLevel,  // its repair resets zone settings the registry row checks: the registry is repaired in between
    EdgeMode,       // only where EdgeModeApplies; the value is the mode; Edge must restart after its repair
};

// One check: its step of the sequence, its page row and its operation.
// Checking is: progress, status kCheckStatus + item, operation(false), the
// row's report. Repairing is: status kRepairStatus + item, operation(true),
// operation(false), the row's report.
struct CheckRow {
    int step;
    int32_t item;
    int32_t percent;  // the progress bar when its step starts
    // Runs the check, or with `repair` the repair, and stores the result in
    // its field of the document; null where the step runs none of its own.
    void (*operation)(CheckOperations& ops, CheckItems& checks, bool repair);
    // Its field says "in order", for the verdict; null without a field.
    bool (*inOrder)(const CheckState& state);
    // Its place in fix(0)'s order, from 1; 0 when it is not repaired.
    int repairOrder;
    RowHook hook;
};

// Every check, in the sequence's order (controller_checks.cpp).
const std::vector<CheckRow>& CheckRows();
// The row of a step or of a fix() identifier; null when none.
const CheckRow* RowOfStep(int step);
const CheckRow* RowOfItem(int32_t item);

}  // namespace wayfarer
