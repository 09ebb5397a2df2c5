// The table of checks. A new check is one row here and its operation.
#include "app/controller.h"
#include "app/controller_internal.h"

namespace wayfarer {

namespace {

void Registry(CheckOperations& ops, CheckItems& c, bool repair) { c.registryOk = ops.CheckRegistry(c, repair); }

void HostsFile(CheckOperations& ops, CheckItems& c, bool repair) { c.hostsOk = ops.CheckHostsFile(c, repair); }

// The repair installs only into an incomplete chain; the check that follows
// it sets the field.
void Certificates(CheckOperations& ops, CheckItems& c, bool repair) {
    if (!repair) {
        c.certificatesOk = ops.CheckRootCertificates() >= 0;
    } else if (ops.CheckRootCertificates() < 0) {
        ops.InstallRootCertificates();
    }
}

void Connection(CheckOperations& ops, CheckItems& c, bool /*repair*/) { c.connected = ops.InternetConnected(); }

void HomePage(CheckOperations& ops, CheckItems& c, bool repair) { c.homePageOk = ops.CheckHomePagePolicy(c, repair); }

void SecurityLevel(CheckOperations& ops, CheckItems& c, bool repair) {
    c.securityLevelOk = ops.CheckSecurityLevel(c, repair);
}

void TrustedSites(CheckOperations& ops, CheckItems& c, bool repair) {
    c.trustedSitesOk = ops.CheckTrustedSites(c, repair);
}

void EdgeModeCheck(CheckOperations& ops, CheckItems& c, bool repair) { c.edgeMode = ops.CheckEdgeMode(c, repair); }

// Each row's field, for the verdict and for fix(0).
bool RegistryOk(const CheckState& c) { return c.registryOk; }
bool HostsOk(const CheckState& c) { return c.hostsOk; }
bool CertificatesOk(const CheckState& c) { return c.certificatesOk; }
bool Connected(const CheckState& c) { return c.connected; }
bool DnsOk(const CheckState& c) { return c.dnsOk; }
bool ServiceOk(const CheckState& c) { return c.serviceOk; }
bool HomePageOk(const CheckState& c) { return c.homePageOk; }
bool SecurityLevelOk(const CheckState& c) { return c.securityLevelOk; }
bool TrustedSitesOk(const CheckState& c) { return c.trustedSitesOk; }

// An organisation's list is no fault of ours, yet the bank is left out: it
// fails the verdict too.
bool EdgeModeInOrder(const CheckState& c) {
    return c.edgeMode == EdgeMode::InOrder || c.edgeMode == EdgeMode::NotApplicable;
}

}  // namespace

const std::vector<CheckRow>& CheckRows() {
    // clang-format off
    static const std::vector<CheckRow> rows = {
        // step, item, progress %, operation, in order, place in fix(0)'s order, hook
        {step::kRegistry,      page_item::kRegistry,      9,  Registry,      RegistryOk,      5, RowHook::None},
        {step::kHostsFile,     page_item::kHostsFile,     18, HostsFile,     HostsOk,         1, RowHook::HostsFile},
        {step::kCertificates,  page_item::kCertificates,  27, Certificates,  CertificatesOk,  2, RowHook::None},
        {step::kConnection,    page_item::kConnection,    36, Connection,    Connected,       0, RowHook::None},
        {step::kDns,           page_item::kDns,           45, nullptr,       DnsOk,           0, RowHook::Dns},
        {step::kService,       page_item::kService,       54, nullptr,       ServiceOk,       0, RowHook::ServiceProbe},
        {step::kProxy,         page_item::kProxy,         63, nullptr,       nullptr,         0, RowHook::StatusOnly},
        {step::kHomePage,      page_item::kHomePage,      72, HomePage,      HomePageOk,      3, RowHook::None},
        {step::kSecurityLevel, page_item::kSecurityLevel, 81, SecurityLevel, SecurityLevelOk, 4, RowHook::SecurityLevel},
        {step::kTrustedSites,  page_item::kTrustedSites,  90, TrustedSites,  TrustedSitesOk,  6, RowHook::None},
        {step::kEdgeMode,      page_item::kEdgeMode,      95, EdgeModeCheck, EdgeModeInOrder, 7, RowHook::EdgeMode},
    };
    // clang-format on
    return rows;
}

namespace {

template <typename Match>
const CheckRow* FindRow(Match match) {
    for (const CheckRow& row : CheckRows()) {
        if (match(row)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const CheckRow* RowOfStep(int id) {
    return FindRow([id](const CheckRow& row) { return row.step == id; });
}

const CheckRow* RowOfItem(int32_t item) {
    return FindRow([item](const CheckRow& row) { return row.item == item; });
}

}  // namespace wayfarer
