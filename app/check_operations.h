// Every operation of the other subsystems that the controller calls: the
// checks and repairs, component detection and installation, the
// configuration fetch and the self-update. Portable; the Windows side is
// app/host/windows_checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/controller_host.h"
#include "app/update/update.h"
#include "components/install.h"
#include "config/check_items.h"
#include "config/retrieval.h"

namespace wayfarer {

struct DnsResult {
    bool ok = false;
    bool matched = false;   // some configured answer matched; matchName is its label
    std::string matchName;
};

// Stores a DNS check's result: dnsOk always, dnsMatchName only when some
// answer matched (it is never cleared).
void StoreDnsResult(const DnsResult& dns, CheckState& state);

// What the configuration worker obtained. `document` is the freshly parsed
// document; its configLoaded tells whether the parse succeeded.
struct ConfigFetch {
    bool documentObtained = false;  // some text was handed to the parser
    bool fromServer = false;        // that text came from the bank's server
    DocumentRefusal serverRefusal = DocumentRefusal::None;     // the server's document was passed over: why
    DocumentRefusal localCopyRefusal = DocumentRefusal::None;  // the local copy was passed over: why
    CheckOnlyReason checkOnly = CheckOnlyReason::None;          // the document taken serves for checking only
};

// The hosts row's value when the file was held by another program so that
// it could not be read: not in order, and the page says why.
constexpr int32_t kHostsFileInUse = 2;

// Which appinfo of the document describes the running program.
enum class UpdateEntry { WindowProgram, ConsoleChecker };

// Every operation of the other subsystems that the controller calls. Unless
// marked "worker", a call runs on the controller's thread. Checks return
// their result; the controller stores it in the document's CheckState. A
// check gets the controller's own document, so it may store its field itself
// (the same value) and a hosts repair may refresh the DNS fields.
class CheckOperations {
public:
    virtual ~CheckOperations() = default;

    virtual bool CheckRegistry(CheckItems& checks, bool repair) = 0;
    virtual bool CheckHostsFile(CheckItems& checks, bool repair) = 0;
    // Negative when the chain is incomplete.
    virtual int32_t CheckRootCertificates() = 0;
    virtual int32_t InstallRootCertificates() = 0;
    // InternetGetConnectedState returned non-zero.
    virtual bool InternetConnected() = 0;
    virtual DnsResult CheckDns(CheckItems& checks) = 0;
    // Worker: opens the service addresses of the given groups.
    virtual bool ProbeService(const std::vector<ConfigGroup>& groups) = 0;
    virtual bool CheckHomePagePolicy(CheckItems& checks, bool repair) = 0;
    virtual bool CheckSecurityLevel(CheckItems& checks, bool repair) = 0;
    virtual bool CheckTrustedSites(CheckItems& checks, bool repair) = 0;
    virtual bool ClearSslCache() = 0;
    virtual bool ClearBrowserCache() = 0;
    // Edge's IE mode, Windows 10 and later with Edge only: whether its
    // check has a row here at all, and the check (its page value). A host
    // without it keeps these answers, and the sequence stays as it was.
    virtual bool EdgeModeApplies() { return false; }
    virtual EdgeMode CheckEdgeMode(CheckItems& /*checks*/, bool /*repair*/) { return EdgeMode::NotApplicable; }
    // Display texts, UTF-8.
    virtual std::string GetSystemDescription() = 0;
    virtual std::string GetBrowserVersion() = 0;

    // Writes the state word of every item of `list` (a list of `checks`).
    virtual void DetectComponents(const CheckItems& checks, std::vector<ComponentItem>& list) = 0;
    // With `reenable`, a disabled control is switched on again; true when it
    // is (still) switched off.
    virtual bool CheckAddonDisabled(const std::string& clsid, bool reenable) = 0;
    // True when a key maker's library beside the program was not loaded
    // because the user could have put it there.
    virtual bool ReadUsbKeys(const std::vector<ComponentItem>& items, PageReports& page) = 0;

    // The jobs of one item, in queueing order (none for codes 0 and 7).
    virtual std::vector<InstallJob> QueueItemJobs(const ComponentItem& item) = 0;
    // The deployment pins the signers of what the document installs; without
    // them nothing is downloaded to be installed or run.
    virtual bool InstallersPinned() { return true; }
    // A job's local path is a place this elevated program may write, run
    // and register from: one that only Administrators and SYSTEM can change.
    virtual bool LocalPathProtected(const std::string& local) = 0;
    // Worker: takes jobs until the queue is empty or the user stops; arms
    // step::kDownloadProgress, kComponents and kInstallStatus through the
    // host; clears installThread and installBusy under the lock, and then
    // arms step::kInstallEnded.
    virtual void InstallWorker(InstallShared& shared, ControllerHost& host) = 0;

    // Worker: fetch (server, local copy, built-in default) and parse into
    // `fresh`; shows its own notice through `messages`.
    virtual ConfigFetch FetchConfiguration(CheckItems& fresh, Messages& messages) = 0;
    // Worker: compares the running executable with `app` and downloads a
    // newer one; without `mayDownload`, a newer one is only Refused.
    virtual UpdateCheck CheckForUpdate(const AppInfo& app, bool mayDownload) = 0;
    // Puts the downloaded executable in place and starts it with "/update";
    // true when the new process started.
    virtual bool ApplyUpdate(const AppInfo& app) = 0;
};

}  // namespace wayfarer
