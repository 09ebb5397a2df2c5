// The dialog's timer steps: one-shot window timers whose ids the page's flow
// fixes. The installation worker arms some of them too, so they live here.
#pragma once

namespace wayfarer::step {

constexpr int kConfigPoll = 1;        // waits for the document, then starts the update check
constexpr int kSequenceStart = 2;     // check(0): the check sequence begins
constexpr int kDownloadProgress = 3;  // the download's percentage on the bar
constexpr int kComponents = 4;        // detection, the component rows and the verdict
constexpr int kRestartForUpdate = 5;  // a newer executable was downloaded
constexpr int kInstallStatus = 6;     // the installation worker's status code
constexpr int kServicePoll = 7;       // waits for the service probe

// The checks, in sequence order; step 14 carries the proxy's status and
// runs no check.
constexpr int kRegistry = 8;
constexpr int kHostsFile = 9;
constexpr int kCertificates = 10;
constexpr int kConnection = 11;
constexpr int kDns = 12;
constexpr int kService = 13;
constexpr int kProxy = 14;
constexpr int kHomePage = 15;
constexpr int kSecurityLevel = 16;
constexpr int kTrustedSites = 17;
constexpr int kChecksEnd = 18;  // the bar at 100, then the component step
constexpr int kEdgeMode = 19;   // Edge's IE mode, between trusted sites and the end where it applies
// The installation worker has ended (installBusy is clear): a check that
// waited for the installation can start.
constexpr int kInstallEnded = 20;

constexpr int kFirst = kConfigPoll;
constexpr int kLast = kInstallEnded;
// The steps a check row may have.
constexpr int kFirstCheck = kRegistry;
constexpr int kLastCheck = kEdgeMode;

}  // namespace wayfarer::step
