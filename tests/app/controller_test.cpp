/*
 * Tests the controller against a ControllerRig, which records every page call (setState), every
 * call the controller makes to the checks and installers it drives, every message, and every timer
 * armed or fired on a simulated clock. Each test sets what the next configuration document holds
 * and what each check answers, starts the controller with StartAndRun or with Start and
 * OnDocumentComplete, and then reads back the recorded values by category and row, the fire times
 * of each step, and the ordered event list. The groups cover the timed check sequence, the
 * component rows and the verdict, the guards on check, the update, the hand-over of the
 * configuration document, the repairs, installation, and what a document that was refused or is
 * check-only may still do. Cases that need a clean controller build their own ControllerRig inside
 * the loop, because the fixture's rig keeps its state between cases.
 */
#include "app/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/controller_fakes.h"

namespace wayfarer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Set in a component state together with a state number, as in kDisabled | 5, to mark an item
// switched off. The low part is still reported as it is, and row code 8 is added.
constexpr uint32_t kDisabled = component_state::kDisabled;

// Inherits the rig, so every test reaches ops, host, controller and events directly. Helper tests
// that need one rig per case build a separate ControllerRig instead.
class ControllerTest : public ::testing::Test, public ControllerRig {
protected:
    // Events between the first occurrence of `from` and the next of `to`
    // (both included).
    std::vector<std::string> Between(const std::string& from, const std::string& to) const {
        std::vector<std::string> out;
        // Once the first `from` is seen, `in` stays true, so later copies of `from` are collected
        // rather than restarting the range.
        bool in = false;
        for (const std::string& e : events) {
            if (!in && e == from) in = true;
            if (in) out.push_back(e);
            // The size test stops `from == to` from ending the range on its own first element:
            // with equal markers the range runs to the second occurrence. With no later `to`, the
            // range runs to the end of the list; with no `from`, the result is empty.
            if (in && e == to && out.size() > 1) break;
        }
        return out;
    }
    size_t Count(const std::string& event) const {
        // Counts exact whole-string matches only, so "CheckDns" does not match "CheckDns(x)".
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    // After a first sequence, with a driver to install whose installation
    // keeps the worker busy for `takes` ms.
    static void IdleWithAMissingDriver(ControllerRig& rig, uint64_t takes) {
        // One driver with state 5. The other tests show this state on the driver row and add 7 to
        // it when the document is not the server's, so the driver still needs installing.
        rig.ops.nextItems = {Item("drv", "driver")};
        rig.ops.itemStates = {5};
        rig.StartAndRun();
        // Clears what the first run recorded, so the caller's assertions see only what follows.
        rig.host.ClearRecords();
        // Set only after the first run, so the initial sequence runs at normal speed and only
        // later installations take `takes` ms.
        rig.ops.installTakes = takes;
    }
    // Row values of category 2 reported during the last component step.
    std::vector<int32_t> RowValues(int32_t row) const { return host.Values(2, row); }
};

// ---------------------------------------------------------------- the sequence

TEST_F(ControllerTest, FullSequenceReportsProgressAndStatusInOrderWithTheDelays) {
    ops.nextItems = {Item("driver", "driver")};
    ops.itemStates = {0};
    StartAndRun();

    // Progress rises by 9 for each of the eleven checked steps and ends at 100, so it has 12
    // values. Status counts up from 1000, but the eighth status is 1013 rather than 1008, and the
    // run ends with 1999.
    EXPECT_THAT(host.Values(0, 0), ElementsAre(0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100));
    EXPECT_THAT(host.Values(0, 2),
                ElementsAre(1000, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1009, 1010, 1011, 1999));

    // Page loaded before the document: step 1 after 500 ms, the update worker
    // arms step 2 after 100 ms, then 100 ms between steps; the probe is
    // awaited by step 7 after 500 ms.
    EXPECT_THAT(host.FireTimes(step::kConfigPoll), ElementsAre(500));
    // 600 is the first config poll at 500 plus the 100 ms that the update worker waits before it
    // arms the sequence start.
    EXPECT_THAT(host.FireTimes(step::kSequenceStart), ElementsAre(600));
    // Steps are 100 ms apart, except for a 500 ms gap from kService to kServicePoll while the
    // service probe is awaited.
    const std::vector<std::pair<int, uint64_t>> expected = {
        {step::kRegistry, 700},       {step::kHostsFile, 800},      {step::kCertificates, 900},
        {step::kConnection, 1000},    {step::kDns, 1100},           {step::kService, 1200},
        {step::kServicePoll, 1700},   {step::kProxy, 1800},         {step::kHomePage, 1900},
        {step::kSecurityLevel, 2000}, {step::kTrustedSites, 2100},  {step::kChecksEnd, 2200},
        {step::kComponents, 2300},
    };
    // ElementsAre with one time also proves that each step fired exactly once in the run.
    for (const auto& [id, time] : expected) {
        EXPECT_THAT(host.FireTimes(id), ElementsAre(time)) << "step " << id;
    }
    // A single run ends one sequence, clears the running flag and leaves verdict 0 when every fake
    // check passes.
    EXPECT_EQ(host.sequencesEnded, 1);
    EXPECT_FALSE(controller.checkRunning());
    EXPECT_EQ(controller.LastVerdict(), 0);
}

TEST_F(ControllerTest, EachStepReportsProgressThenStatusThenRunsItsCheck) {
    // A passing DNS result with a label, so row 6 shows the label instead of a number.
    ops.dns = {true, true, "主线路"};
    StartAndRun();

    // Each step sends progress (category 0, row 0), then status (0, 2), then runs its check in
    // check mode (false), then sends the row result (category 1). The hosts-file step also runs
    // CheckDns again and refreshes row 6. The 1013 step records no check at all.
    EXPECT_THAT(Between("setState(0,0,9)", "setState(0,2,1999)"),
                ElementsAreArray(std::vector<std::string>{
                    "setState(0,0,9)", "setState(0,2,1002)", "CheckRegistry(false)", "setState(1,2,0)",
                    "setState(0,0,18)", "setState(0,2,1003)", "CheckHostsFile(false)", "setState(1,3,0)",
                    "CheckDns", "setState(1,6,\"主线路\")",
                    "setState(0,0,27)", "setState(0,2,1004)", "CheckRootCertificates", "setState(1,4,0)",
                    "setState(0,0,36)", "setState(0,2,1005)", "InternetConnected", "setState(1,5,0)",
                    "setState(0,0,45)", "setState(0,2,1006)", "CheckDns", "setState(1,6,\"主线路\")",
                    "setState(0,0,54)", "setState(0,2,1007)", "ProbeService", "setState(1,7,0)",
                    "setState(0,0,63)", "setState(0,2,1013)",
                    "setState(0,0,72)", "setState(0,2,1009)", "CheckHomePagePolicy(false)", "setState(1,9,0)",
                    "setState(0,0,81)", "setState(0,2,1010)", "CheckSecurityLevel(false)", "setState(1,10,0)",
                    "setState(0,0,90)", "setState(0,2,1011)", "CheckTrustedSites(false)", "setState(1,11,0)",
                    "setState(0,0,100)", "setState(0,2,1999)"}));
    // The component step detects items, then components, then reads USB keys, and only then sends
    // the verdict (0, 3).
    EXPECT_THAT(Between("DetectComponents(items)", "setState(0,3,0)"),
                ElementsAre("DetectComponents(items)", "DetectComponents(components)", "ReadUsbKeys",
                            "setState(0,3,0)"));
}

TEST_F(ControllerTest, DocumentCompleteShowsSystemBrowserAndConnectionAndWaitsForTheDocument) {
    // Start alone only prepares the controller. The page's load event is what triggers the first
    // visible calls below.
    controller.Start();
    controller.OnDocumentComplete();
    // On page load, the system row (1) and browser row (8) show strings, and the connection check
    // fills row 5 right away. No other check runs before the sequence.
    EXPECT_THAT(events, ElementsAre("setState(1,1,\"Windows 7 Ultimate Service Pack 1\")", "setState(1,8,\"11.0\")",
                                    "InternetConnected", "setState(1,5,0)"));
    // Step 1 is armed to poll for the configuration document 500 ms after the page has loaded.
    EXPECT_EQ(host.armed.at(step::kConfigPoll), 500u);

    // A document already in hand starts the update check at once.
    host.RunUntilIdle();
    // A second load event now comes with the document already taken. The next lines show that it
    // skips the poll and starts the update worker again at once, which makes two starts.
    host.ClearRecords();
    controller.OnDocumentComplete();
    EXPECT_EQ(host.armed.count(step::kConfigPoll), 0u);
    EXPECT_EQ(host.started[WorkerKind::Update], 2);
}

TEST_F(ControllerTest, StepOnePollsEvery300MsUntilTheDocumentArrives) {
    // The config worker takes 1000 ms, so the first poll at 500 and the poll at 800 find no
    // document.
    host.workerDuration[WorkerKind::Config] = 1000;
    controller.Start();
    controller.OnDocumentComplete();
    host.RunUntil(1500);
    // The poll at 1100 finds the document. The sequence start comes 100 ms later, at 1200, as in
    // the full run.
    EXPECT_THAT(host.FireTimes(step::kConfigPoll), ElementsAre(500, 800, 1100));  // the document arrived at 1000
    EXPECT_THAT(host.FireTimes(step::kSequenceStart), ElementsAre(1200));
}

TEST_F(ControllerTest, WithoutConnectionTheNetworkItemsFailAndTheSequenceStillEnds) {
    ops.connected = false;
    StartAndRun();

    // Row 5 fails twice: once on page load and once at the connection step.
    EXPECT_THAT(host.Values(1, 5), ElementsAre(1, 1));  // page loaded, step 11
    // Row 6 is set to 1 by the hosts-file step and by the DNS step, and the Count below shows that
    // CheckDns is never called without a connection.
    EXPECT_THAT(host.Values(1, 6), ElementsAre(1, 1));  // step 9's refresh, step 12
    EXPECT_THAT(host.Values(1, 7), ElementsAre(1));
    EXPECT_EQ(Count("CheckDns"), 0u);
    // Without a connection, no probe worker starts and no service poll is armed. The proxy step
    // then follows the service step after the normal 100 ms instead of 500 ms.
    EXPECT_EQ(host.started[WorkerKind::ServiceProbe], 0);
    EXPECT_THAT(host.FireTimes(step::kServicePoll), IsEmpty());
    EXPECT_EQ(host.FireTimes(step::kProxy).at(0), host.FireTimes(step::kService).at(0) + 100);
    EXPECT_EQ(host.Values(0, 0).back(), 100);
    EXPECT_THAT(host.FireTimes(step::kComponents), testing::SizeIs(1));
    // Only the network checks failed, and that alone gives verdict 1.
    EXPECT_EQ(controller.LastVerdict(), 1);
}

TEST_F(ControllerTest, DnsItemShowsTheMatchedLabelOnlyWhenTheCheckPassed) {
    StartAndRun();
    // The cases run in order on the same controller, so the second case's output depends on the
    // label that the first case left.
    const struct {
        DnsResult dns;
        const char* expected;
    } cases[] = {
        {{true, true, "备用线路"}, "setState(1,6,\"备用线路\")"},
        {{true, false, ""}, "setState(1,6,\"备用线路\")"},  // the label is never cleared
        {{false, true, "主线路"}, "setState(1,6,1)"},
        {{true, true, "主线路"}, "setState(1,6,\"主线路\")"},
    };
    for (const auto& c : cases) {
        ops.dns = c.dns;
        events.clear();
        // RefreshItem(6) runs CheckDns and reports row 6 at once, with no timer. This is why each
        // case clears events and expects exactly two entries.
        controller.RefreshItem(6);
        EXPECT_THAT(events, ElementsAre("CheckDns", c.expected));
    }
    // A fresh rig has never had a label. The same result then shows numeric 0, once from the
    // hosts-file refresh and once from the DNS step.
    ControllerRig fresh;
    fresh.ops.dns = {true, false, ""};
    fresh.StartAndRun();
    EXPECT_THAT(fresh.host.Values(1, 6), ElementsAre(0, 0));
}

TEST_F(ControllerTest, ServiceProbeOfTwoSecondsIsPolledEvery300Ms) {
    // The probe worker runs 2000 ms, so the poll must keep re-arming every 300 ms until the probe
    // is done.
    host.workerDuration[WorkerKind::ServiceProbe] = 2000;
    StartAndRun();

    // t13 is the service step's fire time. Polls come at 500 ms after it and then every 300 ms,
    // and the poll at 2000 finds the finished probe.
    const uint64_t t13 = host.FireTimes(step::kService).at(0);
    std::vector<uint64_t> polls;
    for (uint64_t offset : {500, 800, 1100, 1400, 1700, 2000}) polls.push_back(t13 + offset);
    EXPECT_THAT(host.FireTimes(step::kServicePoll), ElementsAreArray(polls));
    // The proxy step is armed 100 ms after the poll that saw the probe finish.
    EXPECT_THAT(host.FireTimes(step::kProxy), ElementsAre(t13 + 2100));
    EXPECT_THAT(host.Values(1, 7), ElementsAre(0));
    // The wait has ended with the answer shown: the next sequence probes
    // afresh rather than taking the old answer.
    controller.check(0);
    host.RunUntilIdle();
    EXPECT_EQ(host.started[WorkerKind::ServiceProbe], 2);
    EXPECT_THAT(host.Values(1, 7), ElementsAre(0, 0));
}

TEST_F(ControllerTest, ServiceProbeThatCannotStartCountsAsUnreachable) {
    // The host refuses to start the probe worker. The step then reports row 7 as 1 and goes on
    // without polling.
    host.refuseStart[WorkerKind::ServiceProbe] = true;
    StartAndRun();
    EXPECT_THAT(host.Values(1, 7), ElementsAre(1));
    EXPECT_EQ(host.FireTimes(step::kProxy).at(0), host.FireTimes(step::kService).at(0) + 100);
    EXPECT_FALSE(controller.checkRunning());
}

TEST_F(ControllerTest, DownloadProgressStepShowsValuesUpTo100AndPollsOnlyWhileADownloadRuns) {
    // Each case sets the three fields of the install state directly and fires the step by hand, so
    // no worker is involved.
    constexpr int32_t kDownloading = install_status::kDownloading;
    constexpr int32_t kFinished = install_status::kFinished;
    const struct {
        int32_t progress;
        bool busy;
        int32_t status;
        std::vector<int32_t> shown;
        bool rearmed;
    } cases[] = {
        {0, true, kDownloading, {0}, true},
        {50, true, kDownloading, {50}, true},
        {100, true, kDownloading, {100}, false},
        {101, true, kDownloading, {}, false},
        {-1, true, kDownloading, {}, false},
        // After a failed download (progress 0) the poll ends with it.
        {0, true, install_status::kInstalling, {0}, false},
        {0, true, kFinished, {0}, false},
        {0, false, kFinished, {0}, false},
        {50, false, kDownloading, {50}, false},
    };
    for (const auto& c : cases) {
        host.ClearRecords();
        // armed is cleared so that the re-arm check below sees only what this single OnTimer
        // armed.
        host.armed.clear();
        controller.Install().downloadProgress = c.progress;
        controller.Install().installBusy = c.busy;
        controller.Install().installStatus = c.status;
        controller.OnTimer(step::kDownloadProgress);
        EXPECT_EQ(host.Values(0, 1), c.shown) << c.progress << " " << c.busy << " " << c.status;
        // Re-armed means armed for exactly now + 500 ms. An entry with any other time does not
        // count.
        EXPECT_EQ(host.armed.count(step::kDownloadProgress) == 1 && host.armed[step::kDownloadProgress] == host.now + 500, c.rearmed)
            << c.progress << " " << c.busy << " " << c.status;
    }
}

TEST_F(ControllerTest, AfterAFailedDownloadTheBarBelongsToTheChecksAgain) {
    StartAndRun();
    // What a worker leaves behind after a download that failed.
    controller.Install().downloadProgress = 0;
    controller.Install().installStatus = install_status::kFinished;
    controller.OnTimer(step::kDownloadProgress);
    host.ClearRecords();
    controller.check(0);
    host.RunUntilIdle();  // fails on a step 3 that re-arms for ever
    // No download-progress step fires during the new sequence, so only the sequence writes
    // progress values, and the 12 values match a clean run.
    EXPECT_THAT(host.FireTimes(step::kDownloadProgress), IsEmpty());
    EXPECT_THAT(host.Values(0, 0), ElementsAre(0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100));
}

TEST_F(ControllerTest, DownloadProgressWaitsWhileASequenceDrivesTheBar) {
    StartAndRun();
    // check(0) is called just before the download state is set, so the progress step fires while
    // the sequence is running.
    controller.check(0);
    // A download started while the sequence runs.
    controller.Install().installBusy = true;
    controller.Install().installStatus = install_status::kDownloading;
    controller.Install().downloadProgress = 40;
    host.ClearRecords();
    controller.OnTimer(step::kDownloadProgress);
    // While the sequence owns the progress bar, the step shows nothing but keeps polling every 500
    // ms.
    EXPECT_THAT(host.Values(0, 1), IsEmpty());
    EXPECT_EQ(host.armed.count(step::kDownloadProgress), 1u);  // still polling: shown once the sequence is over
    host.RunUntil(host.now + 3000);
    ASSERT_THAT(host.FireTimes(step::kComponents), testing::SizeIs(1));
    std::vector<uint64_t> shown;
    // Collects the clock time of every three-argument setState(0,1,...) call, which is the
    // download value shown on the bar.
    for (const PageCall& call : host.page) {
        if (call.args.size() == 3 && call.args[0].number == 0 && call.args[1].number == 1) shown.push_back(call.time);
    }
    ASSERT_THAT(shown, testing::Not(IsEmpty()));
    // The first shown download value comes after the component step, which ends the sequence. Each
    // value shown is the 40 that was set earlier.
    EXPECT_GT(shown.front(), host.FireTimes(step::kComponents)[0]);
    EXPECT_THAT(host.Values(0, 1), testing::Each(40));
}

TEST_F(ControllerTest, InstallationStatusStepShowsTheWorkersCode) {
    // The install-status step copies installStatus unchanged into the status cell (0, 2). The
    // codes are shown in the order they are set.
    for (int32_t code : {2, 3, 1}) {
        controller.Install().installStatus = code;
        controller.OnTimer(step::kInstallStatus);
    }
    EXPECT_THAT(host.Values(0, 2), ElementsAre(2, 3, 1));
}

TEST_F(ControllerTest, StepsAreOneShotAndUnknownIdsDoNothing) {
    StartAndRun();
    host.ClearRecords();
    // Ids just outside kFirst..kLast, negative ids and large ids are all ignored: no page call is
    // made and no timer is armed.
    for (int id : {step::kFirst - 1, step::kLast + 1, -1, 1000}) controller.OnTimer(id);
    EXPECT_THAT(host.page, IsEmpty());
    EXPECT_THAT(host.armed, IsEmpty());
}

// ---------------------------------------------------------------- components

TEST_F(ControllerTest, DisabledControlEndsTheComponentStepWithCode8) {
    // A SafeActiveX item reports on row 1 of category 2.
    ops.nextItems = {Item("pwd", "SafeActiveX")};
    ops.itemStates = {kDisabled | 5};
    StartAndRun();
    // The raw state, including the kDisabled bit, is sent first. Code 8 follows and ends the
    // item's reporting.
    EXPECT_THAT(RowValues(1), ElementsAre(static_cast<int32_t>(kDisabled | 5), 8));
}

TEST_F(ControllerTest, RowKeepsTheFirstNonZeroStateOfItsType) {
    // Each case gives two drivers' states. firstPass lists the values one pass sends for row 4.
    const struct {
        std::vector<uint32_t> states;
        std::vector<int32_t> firstPass;
    } cases[] = {
        {{0, 5}, {0, 5}},
        {{5, 0}, {5}},
        {{1, 4}, {1, 4}},
        {{0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.ops.nextItems = {Item("a", "driver"), Item("b", "driver")};
        rig.ops.itemStates = c.states;
        rig.StartAndRun();
        // The component step reports twice: the pass, then the refresh.
        std::vector<int32_t> both = c.firstPass;
        both.insert(both.end(), c.firstPass.begin(), c.firstPass.end());
        EXPECT_EQ(rig.host.Values(2, 4), both);
    }
}

TEST_F(ControllerTest, DisabledRowIsNotCoveredByALaterCurrentItemOfItsType) {
    ops.nextItems = {Item("a", "SignActiveX"), Item("b", "SignActiveX")};
    // The first item is switched off with state 0. The second is in order.
    ops.itemStates = {kDisabled | 0, 0};
    StartAndRun();
    host.ClearRecords();
    controller.RefreshComponents();
    // Only code 8 is sent. The row stops at the switched-off item, so the later item in order does
    // not report and clear it.
    EXPECT_THAT(host.Values(2, 2), ElementsAre(8));
}

TEST_F(ControllerTest, UpgradableAndInstallableWithoutServerDocumentAddCodes6And7) {
    const struct {
        const char* type;
        uint32_t state;
        bool fromServer;
        std::vector<int32_t> reported;  // one pass
    } cases[] = {
        {"SignActiveX", 2, false, {2, 6}},    {"SignActiveX", 5, false, {5, 7}},
        {"SafeActiveX", 2, false, {2, 6}},    {"UkeyActiveX", 2, false, {2}},  // 6 on rows 1 and 2 only
        {"UkeyActiveX", 5, false, {5, 7}},
        {"driver", 2, false, {2}},            {"driver", 5, false, {5, 7}},
        {"SignActiveX", 2, true, {2}},        {"SignActiveX", 5, true, {5}},
        {"SignActiveX", kDisabled | 2, false, {static_cast<int32_t>(kDisabled | 2)}},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.ops.nextItems = {Item("x", c.type)};
        rig.ops.itemStates = {c.state};
        rig.ops.nextFromServer = c.fromServer;
        rig.StartAndRun();
        rig.host.ClearRecords();
        // ReportComponent(1) reports the only item in the list, which shows that positions count
        // from 1.
        rig.controller.ReportComponent(1);
        const std::string type = c.type;
        // Row mapping: SafeActiveX is row 1, SignActiveX row 2, UkeyActiveX row 3, and any other
        // type row 4.
        const int32_t row = type == "SafeActiveX" ? 1 : type == "SignActiveX" ? 2 : type == "UkeyActiveX" ? 3 : 4;
        EXPECT_EQ(rig.host.Values(2, row), c.reported) << c.type << " " << c.state;
    }
}

TEST_F(ControllerTest, SafeActiveXWithTipsSendsOneFiveArgumentCall) {
    // The third Item argument is the tips text. It comes out as a five-argument setState with
    // state, tips and name.
    ops.nextItems = {Item("密码控件", "SafeActiveX", "保护密码"), Item("other", "SafeActiveX")};
    ops.itemStates = {5, 0};
    ops.nextFromServer = false;
    StartAndRun();
    host.ClearRecords();
    controller.RefreshComponents();
    // The tips item leaves rowClean alone, so the current item still reports 0.
    EXPECT_THAT(events, ElementsAre("setState(2,1,5,\"保护密码\",\"密码控件\")", "setState(2,1,0)"));
}

TEST_F(ControllerTest, ReportComponentIgnoresPositionsOutsideTheListAndUnknownTypes) {
    // Type names are matched exactly, so "Other" and the lower-case "safeactivex" have no row.
    // Position 0, position 3 past the two items, and the largest unsigned value are also out of
    // range.
    ops.nextItems = {Item("x", "Other"), Item("y", "safeactivex")};
    ops.itemStates = {5, 5};
    StartAndRun();
    host.ClearRecords();
    for (uint32_t p : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) controller.ReportComponent(p);
    EXPECT_THAT(host.page, IsEmpty());
}

TEST_F(ControllerTest, EachEnvironmentFlagOnItsOwnFailsTheVerdict) {
    StartAndRun();
    // The nine flags that make up the verdict, kept as pointers-to-member so the loop can switch
    // each one on or off by itself.
    bool CheckState::*const flags[] = {
        &CheckState::homePageOk,     &CheckState::registryOk, &CheckState::hostsOk,
        &CheckState::connected,      &CheckState::dnsOk,      &CheckState::serviceOk,
        &CheckState::securityLevelOk, &CheckState::trustedSitesOk, &CheckState::certificatesOk,
    };
    CheckState& state = controller.MutableDocument();
    for (bool CheckState::*const flag : flags) {
        // Every flag is set back to true before each case, so exactly one flag is false when the
        // verdict is read.
        for (bool CheckState::*const each : flags) state.*each = true;
        state.serviceDone = false;  // not part of the verdict
        controller.ReportSummary();
        EXPECT_EQ(controller.LastVerdict(), 0);
        state.*flag = false;
        controller.ReportSummary();
        // Subtracting the array start from the loop variable's address gives the index of the flag
        // that failed, which labels the message.
        EXPECT_EQ(controller.LastVerdict(), 1) << "flag " << (&flag - flags);
    }
}

TEST_F(ControllerTest, VerdictBits) {
    const struct {
        bool allChecksPass;
        std::vector<std::pair<const char*, uint32_t>> items;
        int32_t verdict;
    } cases[] = {
        {true, {}, 0},
        {false, {}, 1},
        {true, {{"driver", 0x80000000u}}, 0},  // a driver's flag bits do not count
        {true, {{"driver", 0x40000000u}}, 0},
        {true, {{"UkeyActiveX", 0x80000000u}}, 2},
        {true, {{"SafeActiveX", 0}, {"driver", 4}}, 2},
        {false, {{"Other", 1}}, 3},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        for (const auto& [type, state] : c.items) {
            rig.ops.nextItems.push_back(Item("i", type));
            rig.ops.itemStates.push_back(state);
        }
        // homePage is the only check that a case turns off. A false value there sets the check
        // part of the verdict.
        rig.ops.homePage = c.allChecksPass;
        rig.StartAndRun();
        EXPECT_EQ(rig.host.Values(0, 3), std::vector<int32_t>{c.verdict});
    }
}

// ---------------------------------------------------------------- check and its guards

TEST_F(ControllerTest, CheckRunningIsSetWhenTheSequenceIsArmedAndRefusesASecondCheck) {
    StartAndRun();
    host.ClearRecords();
    // check(0) sets the running flag at once and shows progress 0 and status 1000 before any timer
    // fires.
    controller.check(0);
    EXPECT_TRUE(controller.checkRunning());
    // While the flag is set, both check(0) and check(1) return without a page call. This is why
    // events holds only the two entries from the first call.
    controller.check(0);
    controller.check(1);
    EXPECT_THAT(events, ElementsAre("setState(0,0,0)", "setState(0,2,1000)"));
    host.RunUntilIdle();
    EXPECT_FALSE(controller.checkRunning());
    EXPECT_THAT(host.FireTimes(step::kRegistry), testing::SizeIs(1));
}

// "重新检测" replaces the last run's "检测完毕" with "正在获取配置" for as long
// as the fetch takes, and the sequence follows the document.
TEST_F(ControllerTest, ARefetchSaysSoUntilTheDocumentIsTaken) {
    StartAndRun();
    host.ClearRecords();
    controller.check(1);
    // check(1) shows status 4 rather than 1000 until the refetched document is taken. Status 1000
    // appears when the sequence starts.
    EXPECT_THAT(events, ElementsAre("setState(0,0,0)", "setState(0,2,4)"));
    host.RunUntilIdle();
    const std::vector<int32_t> statuses = host.Values(0, 2);
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], 4);
    EXPECT_EQ(statuses[1], 1000);
    EXPECT_EQ(statuses.back(), 1999);
}

TEST_F(ControllerTest, CheckDuringAnInstallationWaitsForItsEnd) {
    StartAndRun();
    host.ClearRecords();
    // A busy install worker defers the check entirely. No page call is made, no timer is armed,
    // and no config worker starts.
    controller.Install().installBusy = true;
    controller.check(0);
    controller.check(1);
    EXPECT_THAT(host.page, IsEmpty());
    EXPECT_THAT(host.armed, IsEmpty());
    EXPECT_EQ(host.started[WorkerKind::Config], 1);
    EXPECT_TRUE(controller.checkPending());

    // The end of a worker while another still runs starts nothing.
    controller.OnTimer(step::kInstallEnded);
    EXPECT_THAT(host.page, IsEmpty());
    controller.Install().installBusy = false;
    // With the worker idle, the end signal runs the deferred request. Because check(1) was asked
    // for, the config worker starts a second time.
    controller.OnTimer(step::kInstallEnded);
    EXPECT_FALSE(controller.checkPending());
    host.RunUntilIdle();
    EXPECT_EQ(host.started[WorkerKind::Config], 2);  // the refetch asked for wins over the plain check
    ASSERT_THAT(host.Values(0, 2), testing::Not(IsEmpty()));
    EXPECT_EQ(host.Values(0, 2).back(), 1999);
}

// Worker timings: the installation ends before, during and after the
// sequence it overlaps, and the user asks for a new check as soon as the
// installation's re-detection has been shown.
TEST_F(ControllerTest, AnInstallationEndingDuringASequenceLeavesOneCheckChain) {
    // The durations place the end of the installation before, at various points during, and after
    // the 1600 ms boundary noted below.
    for (uint64_t takes : {1u, 50u, 150u, 450u, 1150u, 1650u, 2500u, 4000u}) {
        SCOPED_TRACE("installation takes " + std::to_string(takes) + " ms");
        ControllerRig rig;
        IdleWithAMissingDriver(rig, takes);

        // check(0) starts the sequence, and installcom(4) installs the driver row while it runs.
        rig.controller.check(0);
        rig.controller.installcom(4);
        bool asked = false;
        // Advances one event at a time. A single check(1) is issued at the first component step
        // that comes after the driver has been installed.
        while (rig.host.Next()) {
            if (!asked && !rig.ops.installedUrls.empty() && !rig.host.fired.empty() &&
                rig.host.fired.back().id == step::kComponents) {
                asked = true;
                rig.controller.check(1);  // "重新检测"
            }
        }
        EXPECT_THAT(rig.ops.installedUrls, ElementsAre("drv"));
        const std::vector<int32_t> chain = {0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100};
        std::vector<int32_t> expected = chain;
        size_t probes = 1;
        // Step 18 comes 1600 ms into the sequence. Ended before it, the
        // re-check is refused; ended after it, the re-check is a chain of
        // its own (progress 0 from the request, then the sequence).
        if (takes > 1600) {
            expected.push_back(0);
            expected.insert(expected.end(), chain.begin(), chain.end());
            probes = 2;
        }
        EXPECT_EQ(rig.host.Values(0, 0), expected);
        EXPECT_EQ(static_cast<size_t>(std::count(rig.events.begin(), rig.events.end(), "ProbeService")), probes);
        // No verdict from the middle of a sequence.
        bool inSequence = false;
        for (const PageCall& call : rig.host.page) {
            if (call.args.size() < 3 || call.args[0].number != 0) continue;
            if (call.args[1].number == 0) inSequence = call.args[2].number != 100;
            if (call.args[1].number == 3) {
                EXPECT_FALSE(inSequence) << "a verdict in the middle of a sequence";
            }
        }
        EXPECT_FALSE(rig.controller.checkRunning());
    }
}

// The configuration is fetched again ("重新检测") and an installation starts
// before the update check has let the sequence begin: step 2 comes while the
// worker is busy, and the sequence follows the installation.
TEST_F(ControllerTest, SequenceAskedForByTheUpdateCheckDuringAnInstallationRunsAfterIt) {
    // The installation runs for 1 ms, 300 ms and 5000 ms. The shortest ends before the update
    // check arms the sequence start, and the longest ends well after.
    for (uint64_t takes : {1u, 300u, 5000u}) {
        SCOPED_TRACE("installation takes " + std::to_string(takes) + " ms");
        ControllerRig rig;
        IdleWithAMissingDriver(rig, takes);

        // check(1) refetches the document, and installcom(4) starts the driver installation before
        // step 1 can adopt it.
        rig.controller.check(1);
        rig.controller.installcom(4);
        rig.host.RunUntilIdle();

        ASSERT_THAT(rig.host.FireTimes(step::kSequenceStart), testing::SizeIs(1));
        ASSERT_THAT(rig.host.FireTimes(step::kRegistry), testing::SizeIs(1)) << "the sequence never ran";
        // The sequence's first check waits for the later of two things: the sequence-start step
        // and the end of the installation.
        EXPECT_GE(rig.host.FireTimes(step::kRegistry)[0], std::max<uint64_t>(rig.host.FireTimes(step::kSequenceStart)[0], takes));
        EXPECT_EQ(rig.host.Values(0, 2).back(), 1999);
        EXPECT_EQ(rig.host.Values(0, 0).back(), 100);
    }
}

TEST_F(ControllerTest, NoVerdictBeforeTheChecksHaveRun) {
    // Two checks fail, so fix(0) has repairs to make before the first sequence has run.
    ops.registry = ops.hosts = false;
    controller.Start();
    controller.OnDocumentComplete();
    controller.fix(0);  // "一键设置" while the document is still on its way
    // The repair run closes with status 2999 but sends no verdict, because the checks have not yet
    // given one.
    EXPECT_THAT(host.Values(0, 3), IsEmpty());
    EXPECT_THAT(host.Values(0, 2), testing::Contains(2999));
    host.RunUntilIdle();
    // After the whole run, one verdict has been sent, and it comes at the end of the sequence.
    EXPECT_THAT(host.Values(0, 3), ElementsAre(0));  // from the sequence's end only
}

TEST_F(ControllerTest, CheckOneRefetchesThenRunsTheUpdateCheckAndTheSequence) {
    StartAndRun();
    host.ClearRecords();
    controller.check(1);
    // check(1) clears configLoaded at once and arms the config poll 500 ms out. Until the new
    // document arrives, step 1 therefore keeps polling.
    EXPECT_FALSE(controller.Document().configLoaded);
    EXPECT_EQ(host.armed.at(step::kConfigPoll), host.now + 500);
    host.RunUntilIdle();
    // Both the config worker and the update worker run a second time, and the run ends with the
    // full sequence's 1999.
    EXPECT_EQ(host.started[WorkerKind::Config], 2);
    EXPECT_EQ(host.started[WorkerKind::Update], 2);
    EXPECT_EQ(host.Values(0, 0).front(), 0);
    EXPECT_EQ(host.Values(0, 2).back(), 1999);
}

// ---------------------------------------------------------------- update

TEST_F(ControllerTest, EachProgramUpdatesFromItsOwnEntry) {
    // Each pass sets different versions for the two app entries, so the version seen in
    // CheckForUpdate shows which entry SetUpdateEntry selected.
    for (const UpdateEntry entry : {UpdateEntry::WindowProgram, UpdateEntry::ConsoleChecker}) {
        ControllerRig rig;
        rig.ops.nextApp.version = "1.0.0.2";
        rig.ops.nextConsoleApp.version = "1.0.0.3";
        rig.ops.update = UpdateCheck::Downloaded;
        rig.controller.SetUpdateEntry(entry);
        rig.StartAndRun();
        const std::string version = entry == UpdateEntry::WindowProgram ? "1.0.0.2" : "1.0.0.3";
        EXPECT_THAT(rig.events, testing::Contains("CheckForUpdate(" + version + ")"));
        EXPECT_THAT(rig.events, testing::Contains("ApplyUpdate(" + version + ")"));
    }
}

TEST_F(ControllerTest, UpdateStepsKeepTheirDelays) {
    ops.update = UpdateCheck::Downloaded;
    // kIdNo declines the update prompt.
    host.promptAnswers = {kIdNo};
    StartAndRun();
    // The update worker starts at 500 (step 1) and arms step 5 after 100 ms;
    // a declined update arms step 2 after another 100 ms.
    EXPECT_THAT(host.FireTimes(step::kRestartForUpdate), ElementsAre(600));
    EXPECT_THAT(host.FireTimes(step::kSequenceStart), ElementsAre(700));
    EXPECT_THAT(host.FireTimes(step::kRegistry), ElementsAre(800));
}

TEST_F(ControllerTest, UpdateOutcomesLeadToTheSequenceOrTheRestart) {
    const struct {
        UpdateCheck update;
        std::vector<int> answers;
        bool starts;
        bool sequenceRuns;
        bool quits;
    } cases[] = {
        {UpdateCheck::NotNeeded, {}, true, true, false},
        {UpdateCheck::DownloadFailed, {}, true, true, false},  // not left waiting
        {UpdateCheck::Downloaded, {kIdNo}, true, true, false},
        {UpdateCheck::Downloaded, {kIdYes}, true, false, true},
        {UpdateCheck::Downloaded, {-1}, true, false, true},
        {UpdateCheck::Downloaded, {1}, false, true, false},  // not applied: the checks run
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.ops.update = c.update;
        rig.ops.updateStarts = c.starts;
        rig.host.promptAnswers = c.answers;
        rig.StartAndRun();
        EXPECT_EQ(!rig.host.FireTimes(step::kRegistry).empty(), c.sequenceRuns);
        EXPECT_EQ(rig.host.quitRequested, c.quits);
        // A Downloaded update shows the same prompt once, whatever the answer turns out to be.
        if (c.update == UpdateCheck::Downloaded) {
            EXPECT_THAT(rig.host.messages, ElementsAre("Prompt(139,142,143)"));
        }
    }
}

// ---------------------------------------------------------------- configuration hand-over

TEST_F(ControllerTest, NewDocumentKeepsAppInfoWhenItHasNoneAndKeepsTheCheckResults) {
    ops.nextApp.version = "1.0.0.2";
    ops.nextItems = {Item("a", "driver")};
    StartAndRun();
    ASSERT_TRUE(controller.Document().registryOk);

    // The refetched document has an empty AppInfo and two new items. Below, the new items replace
    // the old ones, but the old version is kept.
    ops.nextApp = AppInfo{};
    ops.nextItems = {Item("b", "driver"), Item("c", "driver")};
    controller.check(1);
    host.RunUntilIdle();
    EXPECT_EQ(controller.Document().app.version, "1.0.0.2");
    ASSERT_EQ(controller.Document().items.size(), 2u);
    EXPECT_EQ(controller.Document().items[0].name, "b");
    // The update check after the refetch still uses the kept version.
    EXPECT_THAT(events, testing::Contains("CheckForUpdate(1.0.0.2)"));
}

TEST_F(ControllerTest, DocumentThatFailsToParseKeepsTheOneInHandAndTheChecksRun) {
    ops.nextItems = {Item("a", "driver")};
    ops.nextFromServer = false;
    StartAndRun();

    // The next document fails to parse. The document in hand and its flags then stay as they were,
    // so configFromServer still reports the earlier local copy.
    ops.nextParses = false;
    ops.nextFromServer = true;
    host.ClearRecords();
    controller.check(1);
    host.RunUntilIdle();
    EXPECT_TRUE(controller.Document().configLoaded);
    ASSERT_EQ(controller.Document().items.size(), 1u);
    EXPECT_EQ(controller.Document().items[0].name, "a");
    EXPECT_FALSE(controller.configFromServer());  // still the document in hand
    EXPECT_TRUE(controller.serverConfigParsed());
    // Progress 0 from the request, 0 again as the sequence starts.
    EXPECT_THAT(host.Values(0, 0), ElementsAre(0, 0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100));
    // Step 1 fires once, 100 ms before the sequence start, so a parse failure with a document in
    // hand does not keep the poll going.
    EXPECT_THAT(host.FireTimes(step::kConfigPoll), ElementsAre(host.FireTimes(step::kSequenceStart).at(0) - 100));  // no endless poll
}

TEST_F(ControllerTest, WithoutAnyDocumentStepOneKeepsPolling) {
    // No document ever parses. Step 1 keeps re-arming, and no check step fires.
    ops.nextParses = false;
    controller.Start();
    controller.OnDocumentComplete();
    host.RunUntil(2000);
    EXPECT_FALSE(controller.Document().configLoaded);
    EXPECT_EQ(host.armed.count(step::kConfigPoll), 1u);
    EXPECT_THAT(host.FireTimes(step::kRegistry), IsEmpty());
}

TEST_F(ControllerTest, ConfigurationFlagsFollowTheAdoptedDocument) {
    const struct {
        // obtained and fromServer describe the next document. The last three fields are the flags
        // the controller should then report.
        bool obtained, fromServer;
        bool configFromServer, serverConfigParsed, loaded;
    } cases[] = {
        {true, true, true, true, true},
        {true, false, false, false, true},
        {false, false, false, false, false},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.ops.nextObtained = c.obtained;
        rig.ops.nextFromServer = c.fromServer;
        rig.controller.Start();
        rig.controller.OnDocumentComplete();
        rig.host.RunUntil(2000);
        EXPECT_EQ(rig.controller.configFromServer(), c.configFromServer);
        EXPECT_EQ(rig.controller.serverConfigParsed(), c.serverConfigParsed);
        EXPECT_EQ(rig.controller.Document().configLoaded, c.loaded);
    }
}

TEST_F(ControllerTest, RefetchDuringFixZeroDoesNotDisturbTheRunningRepairs) {
    ops.nextFromServer = false;
    // The document is local, so fix(0) also starts a refetch. The two failed checks give the
    // registry and hosts repairs something to do.
    ops.registry = ops.hosts = false;
    StartAndRun();

    ConfigGroup other;
    other.type = "registry";
    other.entries.push_back({"HKCU\\second", "", "", "", ""});
    ops.nextGroups = {other};
    ops.nextItems = {Item("new", "driver")};
    // The configuration worker finishes while the hosts file is repaired.
    ops.duringHostsRepair = [this] { host.FinishWorkers(WorkerKind::Config); };
    ops.registryGroupSeen.clear();
    controller.fix(0);

    // The registry group seen both times is the old one. The new document is not adopted while the
    // repairs run, so the items stay as the first document left them.
    EXPECT_THAT(ops.registryGroupSeen,
                ElementsAre("HKCU\\Software\\WayfarerTest\\first", "HKCU\\Software\\WayfarerTest\\first"));
    EXPECT_TRUE(controller.Document().items.empty());
    EXPECT_TRUE(controller.Document().registryOk);

    // Only the next step 1 adopts the new document. Its registry group is then the one used.
    host.RunUntilIdle();  // step 1 adopts the new document
    ASSERT_EQ(controller.Document().items.size(), 1u);
    EXPECT_EQ(controller.Document().items[0].name, "new");
    EXPECT_EQ(ops.registryGroupSeen.back(), "HKCU\\second");
}

TEST_F(ControllerTest, LaterRefetchWinsOverAnEarlierOneThatEndsLate) {
    controller.Start();
    // A second refetch is issued while the first config worker is still pending, which leaves two
    // workers queued.
    controller.check(1);  // a second worker while the first still runs
    ASSERT_EQ(host.workers.size(), 2u);
    auto workers = std::move(host.workers);
    host.workers.clear();
    ops.nextItems = {Item("second", "driver")};
    // The later worker is finished first and the earlier one after it. The adopted document is
    // still the later request's, so a late finish does not overwrite it.
    workers[1].body();
    ops.nextItems = {Item("first", "driver")};
    workers[0].body();
    host.RunUntilIdle();
    ASSERT_EQ(controller.Document().items.size(), 1u);
    EXPECT_EQ(controller.Document().items[0].name, "second");
}

// ---------------------------------------------------------------- fix

TEST_F(ControllerTest, FixZeroRepairsInOrderAndClosesOnce) {
    ops.nextFromServer = true;
    // Five checks fail and certificates is -1, so fix(0) has work at each stage.
    ops.registry = ops.hosts = ops.homePage = ops.security = ops.trusted = false;
    ops.certificates = -1;
    StartAndRun();
    host.ClearRecords();

    controller.fix(0);
    // The repair order is shown by status: hosts, certificates, home page, security (which also
    // repairs the registry), trusted sites, then 2999. One verdict follows, and a server document
    // gives no progress because nothing is refetched.
    EXPECT_THAT(host.Values(0, 2), ElementsAre(2003, 2004, 2009, 2010, 2002, 2011, 2999));
    EXPECT_THAT(host.Values(0, 3), ElementsAre(0));
    EXPECT_THAT(host.Values(0, 0), IsEmpty());  // server document: no refetch
    EXPECT_TRUE(controller.topLevelRepair());
    EXPECT_EQ(Count("InstallRootCertificates"), 1u);
}

TEST_F(ControllerTest, FixZeroWithEverythingInOrderOnlyReenablesControls) {
    ops.nextFromServer = true;
    ops.nextItems = {Item("pwd", "SafeActiveX")};
    // Only the clsid rule can switch the control back on. The file rule is passed over.
    ops.nextItems[0].detects = {{"{CLSID-1}", "clsid"}, {"C:\\f.dll", "file"}};
    ops.itemStates = {kDisabled | 0};
    StartAndRun();
    host.ClearRecords();

    controller.fix(0);
    // Two 2999 statuses and two verdicts: one pair from the install path that re-enables the
    // control, and one from fix's own close.
    EXPECT_THAT(host.Values(0, 2), ElementsAre(2999, 2999));  // install's, then fix's own
    EXPECT_EQ(Count("CheckAddonDisabled({CLSID-1},true)"), 1u);
    EXPECT_EQ(controller.Document().items[0].state, 0u);
    EXPECT_EQ(host.Values(0, 3).size(), 2u);
}

TEST_F(ControllerTest, FixZeroWithALocalDocumentRefetchesFirst) {
    ops.nextFromServer = false;
    StartAndRun();
    host.ClearRecords();
    controller.fix(0);
    // A local document makes fix(0) refetch before repairing. Progress 0 appears, and a second
    // config worker starts with the poll armed 500 ms out.
    EXPECT_EQ(host.Values(0, 0), std::vector<int32_t>{0});
    EXPECT_EQ(host.started[WorkerKind::Config], 2);
    EXPECT_EQ(host.armed.at(step::kConfigPoll), host.now + 500);

    // Not while a sequence or an installation runs.
    host.ClearRecords();
    // While a sequence is running, and again while an installation is busy, fix(0) starts no
    // further refetch, so the count of config workers stays at 2.
    controller.check(0);
    controller.fix(0);
    controller.Install().installBusy = true;
    controller.fix(0);
    EXPECT_EQ(host.started[WorkerKind::Config], 2);
}

TEST_F(ControllerTest, SingleRepairsRepairThenCheckAgain) {
    const struct {
        int32_t item;
        std::vector<std::string> calls;
    } cases[] = {
        {2, {"setState(0,2,2002)", "CheckRegistry(true)", "CheckRegistry(false)", "setState(1,2,0)"}},
        {3, {"setState(0,2,2003)", "CheckHostsFile(true)", "CheckHostsFile(false)", "setState(1,3,0)", "CheckDns",
             "setState(1,6,0)"}},
        {4, {"setState(0,2,2004)", "CheckRootCertificates", "InstallRootCertificates", "CheckRootCertificates",
             "setState(1,4,0)"}},
        {9, {"setState(0,2,2009)", "CheckHomePagePolicy(true)", "CheckHomePagePolicy(false)", "setState(1,9,0)"}},
        {11, {"setState(0,2,2011)", "CheckTrustedSites(true)", "CheckTrustedSites(false)", "setState(1,11,0)"}},
        {12, {"setState(0,2,2012)", "ClearSslCache", "Notice(141,0)"}},
        {16, {"ClearBrowserCache", "Notice(135,0)"}},
        {1, {}},
        {5, {}},
        {13, {}},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.StartAndRun();
        // The certificate failure is set after the first run, so only the repair sees it.
        rig.ops.certificates = -1;
        rig.events.clear();
        rig.controller.fix(c.item);
        std::vector<std::string> expected = c.calls;
        // Every fix item ends with status 2999 followed by a verdict.
        expected.push_back("setState(0,2,2999)");
        expected.push_back("setState(0,3,0)");
        EXPECT_EQ(rig.events, expected) << "fix(" << c.item << ")";
    }
}

// A hosts file held by another program was not read: its row says so on
// the check, after its own repair and after one-click setup, and turns to
// 0 only once a check has read the file.
TEST_F(ControllerTest, AHostsFileInUseIsNeverInOrder) {
    ops.hosts = false;
    ops.hostsInUse = true;
    StartAndRun();
    // A hosts file in use reads kHostsFileInUse on the row, never 0, and the verdict after each
    // repair stays 1.
    EXPECT_EQ(host.Values(1, 3), std::vector<int32_t>{kHostsFileInUse});
    for (const int32_t fix : {3, 0}) {
        host.ClearRecords();
        controller.fix(fix);
        host.RunUntilIdle();
        EXPECT_EQ(host.Values(1, 3), std::vector<int32_t>{kHostsFileInUse}) << "fix(" << fix << ")";
        EXPECT_EQ(host.Values(0, 3).back(), 1) << "fix(" << fix << ")";
    }
    // Once the file is free, the repair's re-check reads it and the row turns to 0.
    ops.hostsInUse = false;
    host.ClearRecords();
    controller.fix(3);
    host.RunUntilIdle();
    EXPECT_EQ(host.Values(1, 3), std::vector<int32_t>{0});
}

TEST_F(ControllerTest, CertificateRepairInstallsNothingWhenTheChainIsComplete) {
    StartAndRun();
    events.clear();
    // Certificates pass by default, so the repair only checks them and row 4 shows 0.
    controller.fix(4);
    EXPECT_EQ(Count("InstallRootCertificates"), 0u);
    EXPECT_THAT(host.Values(1, 4), testing::Contains(0));
}

TEST_F(ControllerTest, CacheClearingThatFailsShowsNoNotice) {
    // When both cache clearers report failure, neither fix item shows a message.
    ops.sslCleared = ops.browserCleared = false;
    StartAndRun();
    controller.fix(12);
    controller.fix(16);
    EXPECT_THAT(host.messages, IsEmpty());
}

TEST_F(ControllerTest, FixTenEndsTwiceWith2999) {
    ops.security = false;
    StartAndRun();
    events.clear();
    controller.fix(10);
    // The security repair runs a full registry repair inside it, which closes with its own 2999
    // and verdict. The security re-check then runs and closes a second time.
    EXPECT_THAT(events, ElementsAre("setState(0,2,2010)", "CheckSecurityLevel(true)", "setState(0,2,2002)",
                                    "CheckRegistry(true)", "CheckRegistry(false)", "setState(1,2,0)",
                                    "setState(0,2,2999)", "setState(0,3,0)", "CheckSecurityLevel(false)",
                                    "setState(1,10,0)", "setState(0,2,2999)", "setState(0,3,0)"));
}

TEST_F(ControllerTest, FixAboveSixteenOnlyCloses) {
    StartAndRun();
    // Items above 16 and negative items, including both int32 extremes, run nothing and only
    // close.
    for (int32_t item : {17, 1000, 0x7FFFFFFF, -1, static_cast<int32_t>(0x80000000)}) {
        events.clear();
        controller.fix(item);
        EXPECT_THAT(events, ElementsAre("setState(0,2,2999)", "setState(0,3,0)")) << item;
    }
}

// ---------------------------------------------------------------- install

class InstallTest : public ControllerTest {
protected:
    void SetUp() override {
        // Three items, one for each of rows 1, 2 and 4. The states mean each needs installing, and
        // the document is from the server, so installing is allowed.
        ops.nextItems = {Item("a", "SafeActiveX"), Item("b", "SignActiveX"), Item("c", "driver")};
        ops.itemStates = {5, 2, 5};
        ops.nextFromServer = true;
        StartAndRun();
        events.clear();
        host.ClearRecords();
    }
    std::vector<std::string> Urls() {
        std::vector<std::string> out;
        // The rig's jobs carry the item name as their URL, as the expected lists below show.
        for (const InstallJob& job : controller.Install().installQueue) out.push_back(job.url);
        return out;
    }
    std::vector<std::string> Queued() const {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            // rfind(..., 0) matches only at position 0, so this is a prefix test on the event
            // name.
            if (e.rfind("QueueItemJobs", 0) == 0) out.push_back(e);
        }
        return out;
    }
};

TEST_F(InstallTest, InstallZeroQueuesEveryItemAndStartsOneWorker) {
    // install(0) queues every item in list order and starts one worker. It also arms the
    // download-progress step 500 ms out.
    controller.install(0);
    EXPECT_THAT(Queued(), ElementsAre("QueueItemJobs(a)", "QueueItemJobs(b)", "QueueItemJobs(c)"));
    EXPECT_EQ(controller.Install().installQueue.size(), 3u);
    EXPECT_EQ(host.started[WorkerKind::Install], 1);
    EXPECT_EQ(host.armed.at(step::kDownloadProgress), host.now + 500);
    // The batch is over: a single request asks for its own item alone.
    events.clear();
    // install(2) after the batch queues only the second item.
    controller.install(2);
    EXPECT_THAT(Queued(), ElementsAre("QueueItemJobs(b)"));

    host.RunUntilIdle();
    // Installs run in queue order. Once the worker is done, a component step detects again.
    EXPECT_THAT(ops.installedUrls, ElementsAre("a", "b", "c"));
    EXPECT_THAT(host.FireTimes(step::kComponents), testing::Not(IsEmpty()));  // re-detection after the runs
}

// A document that is not the bank server's of this run (the local copy, the
// built-in one) starts no program, whichever call of the page asks: each
// call that would install says so once, and the rows show 6 and 7.
TEST_F(InstallTest, ADocumentNotFromTheServerStartsNoProgramAndSaysSo) {
    // Each of these requests would install something, start the update, or switch the control back
    // on.
    const struct {
        const char* call;
        std::function<void(WayfarerController&)> run;
    } calls[] = {
        {"install(0)", [](WayfarerController& c) { c.install(0); }},
        {"install(1)", [](WayfarerController& c) { c.install(1); }},
        {"install(2)", [](WayfarerController& c) { c.install(2); }},
        {"installcom(1)", [](WayfarerController& c) { c.installcom(1); }},
        {"installcom(4)", [](WayfarerController& c) { c.installcom(4); }},
        {"installmulti(0,9)", [](WayfarerController& c) { c.installmulti(0, 9); }},
        {"fix(15)", [](WayfarerController& c) { c.fix(15); }},
        {"fix(0)", [](WayfarerController& c) { c.fix(0); }},
        {"installandfix()", [](WayfarerController& c) { c.installandfix(); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.call);
        ControllerRig rig;
        rig.ops.nextItems = {Item("ctl", "SafeActiveX"), Item("drv", "driver")};
        rig.ops.nextItems[0].detects = {{"{CTL}", "clsid"}};
        rig.ops.itemStates = {kDisabled | 2, 5};
        rig.ops.nextApp.version = "9.0.0.0";
        // A newer executable is offered, but with a document that is not the server's it is
        // refused without a message.
        rig.ops.update = UpdateCheck::Downloaded;  // a newer executable is offered
        rig.ops.nextFromServer = false;
        rig.StartAndRun();
        EXPECT_THAT(rig.events, testing::Contains("CheckForUpdate(9.0.0.0,refused)"));
        EXPECT_THAT(rig.events, testing::Not(testing::Contains("ApplyUpdate(9.0.0.0)")));
        EXPECT_THAT(rig.host.messages, IsEmpty()) << "an update not taken is not announced in the window";
        // Each pass shows the driver's 5 followed by 7, which means installable without the
        // server.
        EXPECT_THAT(rig.host.Values(2, 4), ElementsAre(5, 7, 5, 7));

        rig.host.messages.clear();
        call.run(rig.controller);
        rig.host.RunUntilIdle();
        EXPECT_EQ(rig.host.started[WorkerKind::Install], 0);
        EXPECT_THAT(rig.controller.Install().installQueue, IsEmpty());
        EXPECT_THAT(rig.ops.installedUrls, IsEmpty());
        // Each request is refused once with the same notice, and nothing is queued or started.
        EXPECT_EQ(std::count(rig.host.messages.begin(), rig.host.messages.end(), "Notice(159,0)"), 1)
            << testing::PrintToString(rig.host.messages);
    }
}

TEST_F(InstallTest, NothingToInstallWithoutTheServerIsNoRefusal) {
    // The only item needs nothing, so installing with a local document has nothing to refuse and
    // gives no notice.
    ControllerRig rig;
    rig.ops.nextItems = {Item("a", "SafeActiveX")};
    rig.ops.itemStates = {0};
    rig.ops.nextFromServer = false;
    rig.StartAndRun();
    rig.host.messages.clear();
    rig.controller.install(0);
    rig.controller.installcom(1);
    EXPECT_THAT(rig.host.messages, IsEmpty());
}

TEST_F(InstallTest, AProgramAddressIsTakenOnlyOverHttpsOrWithAnMd5) {
    const struct {
        const char* url;
        const char* md5;
        bool queued;
    } cases[] = {
        {"https://d/setup.exe", "", true},
        {"HTTPS://d/setup.exe", "", true},
        {"http://d/setup.exe", "0123456789abcdef0123456789abcdef", true},
        {"http://d/setup.exe", "", false},
        {"ftp://d/setup.exe", "", false},
        {"file://C:/Users/u/setup.exe", "", false},
        {"\\\\host\\share\\setup.exe", "", false},
        {"https:/d/setup.exe", "", false},
        {"", "", true},  // no address: nothing is downloaded, and the worker says so
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ControllerRig rig;
        rig.ops.nextFromServer = true;
        rig.StartAndRun();
        rig.host.messages.clear();
        InstallJob job;
        job.url = c.url;
        job.md5 = c.md5;
        rig.controller.EnqueueInstallJob(job);
        EXPECT_EQ(rig.controller.Install().installQueue.size(), c.queued ? 1u : 0u);
        EXPECT_EQ(rig.host.messages, c.queued ? std::vector<std::string>{} : std::vector<std::string>{"Notice(160,0)"});
    }
}

// A file entry whose local path a program of the user's could change is
// refused and said; the other jobs still go in.
TEST_F(InstallTest, AJobForAnUnprotectedLocalPathIsRefusedAndSaid) {
    ControllerRig rig;
    rig.ops.nextFromServer = true;
    // Two local paths are reported as unprotected. Each job for them is refused with its own
    // notice, and the job between them is still queued.
    rig.ops.unprotectedPaths = {"C:\\Users\\u\\Downloads\\k.dll", "C:\\Users\\u\\Downloads\\l.dll"};
    rig.StartAndRun();
    rig.host.messages.clear();
    for (const char* local :
         {"C:\\Users\\u\\Downloads\\k.dll", "C:\\Windows\\system32\\k.dll", "C:\\Users\\u\\Downloads\\l.dll"}) {
        InstallJob job;
        job.url = "https://d/k.dll";
        job.local = local;
        rig.controller.EnqueueInstallJob(job);
    }
    ASSERT_EQ(rig.controller.Install().installQueue.size(), 1u);
    EXPECT_EQ(rig.controller.Install().installQueue.front().local, "C:\\Windows\\system32\\k.dll");
    EXPECT_EQ(rig.host.messages, (std::vector<std::string>{"Notice(162,0)", "Notice(162,0)"}));
}

TEST_F(ControllerTest, AnUpdateFromAnUnverifiableAddressIsRefusedAndSaid) {
    const struct {
        const char* remote;
        const char* md5;
        bool taken;
    } cases[] = {
        {"https://d/wayfarer.exe", "", true},
        {"http://d/wayfarer.exe", "0123456789abcdef0123456789abcdef", true},
        {"http://d/wayfarer.exe", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        ControllerRig rig;
        rig.ops.nextApp.version = "9.0.0.0";
        rig.ops.nextApp.remote = c.remote;
        rig.ops.nextApp.md5 = c.md5;
        rig.ops.update = UpdateCheck::Downloaded;
        rig.host.promptAnswers = {kIdNo};
        rig.StartAndRun();
        // A refused address shows as ",refused" in the check call and gives a notice instead of
        // the prompt. The checks still run afterwards.
        EXPECT_THAT(rig.events, testing::Contains(c.taken ? "CheckForUpdate(9.0.0.0)" : "CheckForUpdate(9.0.0.0,refused)"));
        EXPECT_EQ(rig.host.messages, c.taken ? std::vector<std::string>{"Prompt(139,142,143)"}
                                             : std::vector<std::string>{"Notice(160,0)"});
        EXPECT_FALSE(rig.host.FireTimes(step::kRegistry).empty()) << "the checks run after it";
    }
}

// The download was not signed by the bank: it is not offered, the window
// says why, and the checks run as after any update not taken.
// The download is quick, or slow enough that the page was long ready.
TEST_F(ControllerTest, AnUpdateNotSignedByTheBankIsNotOfferedAndSaid) {
    // A 0 ms download finishes before the page is ready, and a 5000 ms one long after. Both end
    // the same way.
    for (const uint32_t duration : {0u, 5000u}) {
        SCOPED_TRACE(duration);
        ControllerRig rig;
        rig.ops.nextApp.version = "9.0.0.0";
        rig.ops.nextApp.remote = "https://d/wayfarer.exe";
        rig.ops.update = UpdateCheck::SignatureRefused;
        rig.host.workerDuration[WorkerKind::Update] = duration;
        rig.StartAndRun();
        EXPECT_THAT(rig.events, testing::Contains("CheckForUpdate(9.0.0.0)"));
        EXPECT_THAT(rig.events, testing::Not(testing::Contains("ApplyUpdate(9.0.0.0)")));
        // The refusal gives one notice, the update is not applied, and the checks go on.
        EXPECT_THAT(rig.host.messages, ElementsAre("Notice(170,0)"));
        EXPECT_FALSE(rig.host.FireTimes(step::kRegistry).empty()) << "the checks run after it";
    }
    EXPECT_EQ(RefusalReason(Refusal::UpdateNotSignedByBank), std::string("update-not-signed-by-bank"));
}

// A refetch between the download and the restart left a document that may
// not start a program: the update is not applied.
TEST_F(ControllerTest, AnUpdateIsNotAppliedOnceTheDocumentIsNoLongerTheServers) {
    ops.nextApp.version = "9.0.0.0";
    ops.update = UpdateCheck::Downloaded;
    host.workerDuration[WorkerKind::Update] = 1000;
    // Control case: with the server's document kept through the download, the update is applied.
    StartAndRun();
    ASSERT_THAT(events, testing::Contains("ApplyUpdate(9.0.0.0)"));

    ControllerRig rig;
    rig.ops.nextApp.version = "9.0.0.0";
    rig.ops.update = UpdateCheck::Downloaded;
    rig.host.workerDuration[WorkerKind::Update] = 1000;
    rig.controller.Start();
    rig.controller.OnDocumentComplete();
    // At 500, step 1 has adopted the server's document and started the 1000 ms update worker.
    rig.host.RunUntil(500);  // step 1 adopts the server's document and starts the update check
    ASSERT_TRUE(rig.controller.configFromServer());
    rig.ops.nextFromServer = false;
    // The refetch replaces the document with a local copy before the download finishes. The update
    // is then neither prompted for nor applied.
    rig.controller.check(1);  // the refetch finds only the local copy
    rig.host.RunUntilIdle();
    EXPECT_THAT(rig.events, testing::Not(testing::Contains("ApplyUpdate(9.0.0.0)")));
    EXPECT_THAT(rig.host.messages, testing::Not(testing::Contains("Prompt(139,142,143)")));
}

TEST_F(ControllerTest, ALocalCopyPassedOverIsSaidOnce) {
    ControllerRig rig;
    rig.ops.nextFromServer = false;
    // The local copy is passed over and the built-in document is used. The reason is told once,
    // and the checks still run.
    rig.ops.nextLocalCopyRefusal = DocumentRefusal::SignatureInvalid;
    rig.StartAndRun();
    EXPECT_THAT(rig.host.messages, ElementsAre("Notice(158,0)"));
    EXPECT_FALSE(rig.host.FireTimes(step::kRegistry).empty()) << "the checks run on the built-in document";
}

// ------------------------------------------------- what the document may do

// A server document passed over is said with its reason, the checks run on
// the document used instead, and nothing is installed from it.
TEST_F(ControllerTest, AServerDocumentPassedOverIsSaidWithItsReason) {
    const struct {
        DocumentRefusal why;
        const char* notice;
        const char* reason;
    } cases[] = {
        {DocumentRefusal::Unsigned, "Notice(173,0)", "document-unsigned"},
        {DocumentRefusal::SignatureInvalid, "Notice(174,0)", "document-signature-invalid"},
        {DocumentRefusal::Undated, "Notice(174,0)", "document-serial-or-expiry-malformed"},
        {DocumentRefusal::SignerNotPinned, "Notice(175,0)", "document-signer-not-pinned"},
        {DocumentRefusal::Rollback, "Notice(176,0)", "document-older-serial"},
        {DocumentRefusal::Expired, "Notice(177,0)", "document-expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ControllerRig rig;
        rig.ops.nextServerRefusal = c.why;
        rig.ops.nextFromServer = false;  // the built-in document stands in
        rig.ops.nextItems = {Item("drv", "driver")};
        rig.ops.itemStates = {5};
        rig.StartAndRun();
        EXPECT_THAT(rig.host.messages, ElementsAre(c.notice));
        EXPECT_EQ(RefusalReason(ServerDocumentRefusal(c.why)), std::string(c.reason));
        EXPECT_FALSE(rig.host.FireTimes(step::kRegistry).empty()) << "the checks run";
        rig.host.messages.clear();
        // The built-in document that was used instead may not install, so install(0) gets the
        // refusal notice.
        rig.controller.install(0);
        EXPECT_EQ(rig.controller.Install().installQueue.size(), 0u);
        EXPECT_THAT(rig.host.messages, ElementsAre("Notice(159,0)"));
    }
}

TEST_F(ControllerTest, AKeptCopyPassedOverIsSaidByWhy) {
    const struct {
        DocumentRefusal why;
        const char* notice;
    } cases[] = {
        {DocumentRefusal::Unsigned, "Notice(158,0)"},
        {DocumentRefusal::SignerNotPinned, "Notice(158,0)"},
        {DocumentRefusal::Rollback, "Notice(184,0)"},
        {DocumentRefusal::Expired, "Notice(184,0)"},
    };
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.ops.nextFromServer = false;
        rig.ops.nextLocalCopyRefusal = c.why;
        rig.StartAndRun();
        EXPECT_THAT(rig.host.messages, ElementsAre(c.notice)) << DocumentRefusalReason(c.why);
    }
}

// A document nobody vouches for (the build pins no document signer), or one
// taken while the program's protected folder cannot be had, serves for
// checking only: the checks run and give their verdict, but nothing is
// repaired, switched on, installed or updated on its word. Why is said once
// a run; each refused request says that it was refused.
TEST_F(ControllerTest, ACheckOnlyDocumentIsCheckedButNotActedOn) {
    const struct {
        CheckOnlyReason why;
        const char* notice;
    } cases[] = {
        {CheckOnlyReason::DocumentsNotPinned, "Notice(178,0)"},
        {CheckOnlyReason::StateUnavailable, "Notice(179,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        ControllerRig rig;
        rig.ops.nextCheckOnly = c.why;
        rig.ops.nextFromServer = true;
        // Two failed checks and an item that needs installing give verdict 3 on a check-only
        // document.
        rig.ops.registry = false;
        rig.ops.hosts = false;
        rig.ops.nextItems = {Item("ctl", "SafeActiveX"), Item("drv", "driver")};
        rig.ops.nextItems[0].detects = {{"{CTL}", "clsid"}};
        rig.ops.itemStates = {kDisabled | 2, 5};
        rig.ops.nextApp.version = "9.0.0.0";
        rig.ops.nextApp.remote = "https://d/wayfarer.exe";
        rig.ops.update = UpdateCheck::Downloaded;
        rig.StartAndRun();
        EXPECT_THAT(rig.host.messages, ElementsAre(c.notice));
        // Even with an https address, the update is refused under a check-only document.
        EXPECT_THAT(rig.events, testing::Contains("CheckForUpdate(9.0.0.0,refused)"));
        // A check-only document is not reported as the server's, even though the fetch came from
        // it.
        EXPECT_FALSE(rig.controller.configFromServer());
        EXPECT_EQ(rig.controller.checkOnly(), c.why);
        EXPECT_EQ(rig.controller.LastVerdict(), 3) << "the checks still give their verdict";

        rig.host.ClearRecords();
        rig.controller.installandfix();
        rig.host.RunUntilIdle();
        // No event may be a repair-mode check "(true)", a re-enable ",true)" or an ApplyUpdate.
        // Only the re-checks in check mode may run.
        for (const std::string& e : rig.events) {
            EXPECT_EQ(e.find("(true)"), std::string::npos) << e << ": a repair ran";
            EXPECT_EQ(e.find(",true)"), std::string::npos) << e << ": a control was switched on";
            EXPECT_EQ(e.rfind("ApplyUpdate", 0), std::string::npos) << e;
        }
        EXPECT_EQ(rig.controller.Install().installQueue.size(), 0u);
        EXPECT_EQ(rig.host.started[WorkerKind::Install], 0);
        // Said once for the whole request; why is not said again.
        EXPECT_THAT(rig.host.messages, ElementsAre("Notice(180,0)"));
    }
}

// A document the bank signed may still not run anything but the file it
// downloads, and a build that pins no maker downloads nothing to install.
TEST_F(ControllerTest, WhatNoDocumentMayQueueIsRefusedAndSaid) {
    const struct {
        const char* name;
        const char* command;
        bool pinned;
        const char* notice;  // null: queued
    } cases[] = {
        {"the downloaded file with switches", "\"%1\" /sp- /verysilent /norestart", true, nullptr},
        {"another program run on it", "cmd /c echo x>C:\\x \"%1\"", true, "Notice(181,0)"},
        {"no placeholder", "C:\\Windows\\system32\\calc.exe", true, "Notice(181,0)"},
        {"a build without maker pins", "\"%1\" /S", false, "Notice(172,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.ops.installersPinned = c.pinned;
        rig.StartAndRun();
        rig.host.messages.clear();
        InstallJob job;
        job.url = "https://d/setup.exe";
        job.local = "C:\\Windows\\Temp\\w\\DownTmp\\setup.exe";
        // commandFile is the same path as local, so only the command string differs between cases.
        job.commandFile = job.local;
        job.command = c.command;
        rig.controller.EnqueueInstallJob(job);
        EXPECT_EQ(rig.controller.Install().installQueue.size(), c.notice == nullptr ? 1u : 0u);
        EXPECT_EQ(rig.host.messages, c.notice == nullptr ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.notice});
    }
}

// The registry and trusted-site repairs leave out what no document may ask
// for (the operations themselves do); the user hears why the row may still
// read not in order, once for the request.
TEST_F(ControllerTest, ARepairThatLeftSomethingOutSaysWhy) {
    const struct {
        const char* name;
        const char* type;
        ConfigEntry entry;
        int32_t item;
        const char* notice;  // null: nothing to say
    } cases[] = {
        {"an allowed registry value", "registry",
         {"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL",
          "DisableRenegoOnClient", "reg_dword", "0", ""},
         2, nullptr},
        {"a debugger for a program", "registry",
         {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
          "Options\\sethc.exe",
          "Debugger", "reg_sz", "cmd.exe", ""},
         2, "Notice(182,0)"},
        {"a bank site", "trust", {"https://ebank." WAYFARER_BANK_DOMAIN, "", "", "", ""}, 11, nullptr},
        {"another site", "trust", {"https://evil.example", "", "", "", ""}, 11, "Notice(183,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        ConfigGroup group;
        group.type = c.type;
        // The entry appears twice in the group, and the single expected notice shows that the
        // reason is said once for each request.
        group.entries = {c.entry, c.entry};
        rig.ops.nextGroups = {group};
        rig.ops.registry = false;
        rig.ops.trusted = false;
        rig.StartAndRun();
        rig.host.messages.clear();
        rig.controller.fix(0);
        EXPECT_EQ(rig.host.messages,
                  c.notice == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
    }
}

// A build that pins no signer of the bank's takes no update; said once a
// run, however often the document is fetched again.
TEST_F(ControllerTest, AnUpdateWithoutBankPinsIsSaidOnceARun) {
    ops.nextApp.version = "9.0.0.0";
    ops.nextApp.remote = "https://d/wayfarer.exe";
    ops.update = UpdateCheck::NotPinned;
    StartAndRun();
    controller.check(1);
    host.RunUntilIdle();
    // Both update checks run, the first and the refetch's, but the missing pins are announced
    // once.
    EXPECT_EQ(Count("CheckForUpdate(9.0.0.0)"), 2u);
    EXPECT_THAT(host.messages, ElementsAre("Notice(171,0)"));
    EXPECT_FALSE(host.FireTimes(step::kRegistry).empty()) << "the checks run";
}

// Every component step reads the keys again; the user hears once a run that
// a library beside the program was passed over.
TEST_F(ControllerTest, ALibraryBesideTheProgramPassedOverIsSaidOnceARun) {
    ops.tokenLibraryRefused = true;
    StartAndRun();
    controller.check(0);
    host.RunUntilIdle();
    // Two sequences each read the keys, and the passed-over library is still said only once.
    ASSERT_EQ(host.sequencesEnded, 2) << "two component steps";
    EXPECT_THAT(host.messages, ElementsAre("Notice(163,0)"));
}

TEST_F(InstallTest, RequestsWhileBusyAreQueuedOnceEach) {
    controller.Install().installBusy = true;
    controller.install(1);
    controller.installcom(4);
    controller.install(1);
    controller.install(0);
    // installBusy makes the requests only queue. install(1) adds a, installcom(4) adds c, the
    // repeated install(1) adds nothing, and install(0) adds only the missing b.
    EXPECT_THAT(Urls(), ElementsAre("a", "c", "b"));
}

// "一键设置" on a control that is switched off and outdated, beside a
// missing driver: fix(0) re-enables and queues the control, install(0)
// asks for everything. Each is installed once, whether the page's
// install(0) arrives before the worker has started or while it runs.
TEST_F(InstallTest, OneClickSetupInstallsEachComponentOnceWhateverTheWorkerHasReached) {
    for (const bool workerRunning : {false, true}) {
        SCOPED_TRACE(workerRunning ? "install(0) while the worker runs" : "install(0) before it starts");
        ControllerRig rig;
        rig.ops.nextItems = {Item("ctl", "SafeActiveX"), Item("drv", "driver")};
        rig.ops.nextItems[0].detects = {{"{CTL}", "clsid"}};
        rig.ops.itemStates = {kDisabled | 2, 5};
        rig.StartAndRun();
        // After the runs, detection finds both items in order, so nothing asks to install them
        // again.
        rig.ops.itemStates = {0, 0};  // as detection finds them after the runs
        if (workerRunning) {
            // The hook issues install(0) while the worker started by fix(0) is installing.
            rig.ops.duringInstall = [&rig] { rig.controller.install(0); };
            rig.controller.fix(0);
        } else {
            rig.controller.fix(0);
            rig.controller.install(0);
        }
        rig.host.RunUntilIdle();
        EXPECT_THAT(rig.ops.installedUrls, ElementsAre("ctl", "drv"));
    }
}

TEST_F(InstallTest, InstallPositionsOutsideTheListDoNothing) {
    // With three items, positions 4, 100 and -1 queue nothing and record no event.
    for (int32_t p : {4, 100, -1}) controller.install(p);
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(InstallTest, InstallcomTakesEveryItemOfTheRowsType) {
    const struct {
        int32_t row;
        std::vector<std::string> queued;
    } cases[] = {
        {1, {"QueueItemJobs(a)"}}, {2, {"QueueItemJobs(b)"}}, {4, {"QueueItemJobs(c)"}},
        {3, {}},                   {0, {}},                   {5, {}},
    };
    for (const auto& c : cases) {
        events.clear();
        controller.installcom(c.row);
        EXPECT_EQ(Queued(), c.queued) << c.row;
        events.clear();
        // Checks after each case that the batch has ended, so a single request covers its own item
        // only.
        controller.install(1);  // after the batch, a single request is its item's alone
        EXPECT_THAT(Queued(), ElementsAre("QueueItemJobs(a)")) << c.row;
    }
}

TEST_F(InstallTest, InstallmultiIsBoundedByTheItemCount) {
    const struct {
        int32_t first, last;
        std::vector<std::string> queued;
    } cases[] = {
        {1, -1, {"QueueItemJobs(a)", "QueueItemJobs(b)", "QueueItemJobs(c)"}},  // up to 0xFFFFFFFF
        {2, 3, {"QueueItemJobs(b)", "QueueItemJobs(c)"}},
        {3, 2, {}},
        {4, -1, {}},
        {0, 1, {"QueueItemJobs(a)", "QueueItemJobs(b)", "QueueItemJobs(c)", "QueueItemJobs(a)"}},
    };
    for (const auto& c : cases) {
        events.clear();
        controller.installmulti(c.first, c.last);
        EXPECT_EQ(Queued(), c.queued) << c.first << ".." << c.last;
        events.clear();
        controller.install(1);  // after the batch, a single request is its item's alone
        EXPECT_THAT(Queued(), ElementsAre("QueueItemJobs(a)")) << c.first << ".." << c.last;
    }
}

TEST_F(InstallTest, NestedInstallZeroKeepsTheOuterBatchGoing) {
    controller.Install().installBusy = true;
    // Position 0 inside the range expands to all three items, and the range then goes on with
    // positions 1 and 2. While busy, each request is still recorded as queued.
    controller.installmulti(0, 2);
    EXPECT_THAT(Queued(), ElementsAre("QueueItemJobs(a)", "QueueItemJobs(b)", "QueueItemJobs(c)",
                                      "QueueItemJobs(a)", "QueueItemJobs(b)"));
}

TEST_F(InstallTest, DisabledControlIsReenabledForEachClsidRuleThenQueued) {
    ControllerRig rig;
    rig.ops.nextItems = {Item("pwd", "SafeActiveX")};
    // Only rules of type "clsid" in exact lower case are switched back on, so "reg" and "CLSID"
    // are passed over.
    rig.ops.nextItems[0].detects = {{"{A}", "clsid"}, {"x", "reg"}, {"{B}", "clsid"}, {"{C}", "CLSID"}};
    rig.ops.itemStates = {kDisabled | 5};
    rig.StartAndRun();
    rig.events.clear();
    rig.controller.install(1);
    // Each re-enable closes with 2999, reports the row with the kDisabled bit gone (5), and sends
    // verdict 2. The item is queued only after the last rule.
    EXPECT_THAT(rig.events,
                ElementsAre("CheckAddonDisabled({A},true)", "setState(0,2,2999)", "setState(2,1,5)",
                            "setState(0,3,2)", "CheckAddonDisabled({B},true)", "setState(0,2,2999)",
                            "setState(2,1,5)", "setState(0,3,2)", "QueueItemJobs(pwd)"));
}

TEST_F(InstallTest, AControlThatCannotBeSwitchedBackOnStaysShownAsSwitchedOff) {
    ControllerRig rig;
    rig.ops.nextItems = {Item("pwd", "SafeActiveX"), Item("sig", "SignActiveX")};
    rig.ops.nextItems[0].detects = {{"{A}", "clsid"}, {"{B}", "clsid"}};
    rig.ops.nextItems[1].detects = {{"{C}", "clsid"}};
    rig.ops.itemStates = {kDisabled | 0, kDisabled | 0};
    // Every attempt to switch a control back on fails.
    rig.ops.reenableFails = true;
    rig.StartAndRun();
    rig.host.ClearRecords();
    rig.controller.fix(0);
    // When the switch fails, the state keeps kDisabled, the rows stay at 8, and the verdict stays
    // 2.
    EXPECT_EQ(rig.controller.Document().items[0].state, kDisabled);
    EXPECT_EQ(rig.controller.Document().items[1].state, kDisabled);
    EXPECT_EQ(rig.host.Values(2, 1).back(), 8);
    EXPECT_EQ(rig.host.Values(2, 2).back(), 8);
    EXPECT_EQ(rig.controller.LastVerdict(), 2);
}

TEST_F(InstallTest, FixFifteenRefreshesTheRowsOncePerPosition) {
    controller.fix(15);
    // Three positions, three refreshes, each of the three rows.
    EXPECT_THAT(host.Values(2, 1), ElementsAre(5, 5, 5));
    EXPECT_THAT(host.Values(2, 2), ElementsAre(2, 2, 2));
    EXPECT_THAT(host.Values(2, 4), ElementsAre(5, 5, 5));
}

TEST_F(InstallTest, InstallandfixRepairsThenInstallsUnlessASequenceRuns) {
    // While check(0)'s sequence runs, installandfix does nothing. Only the sequence's 1000 status
    // is seen.
    controller.check(0);
    controller.installandfix();
    EXPECT_THAT(host.Values(0, 2), ElementsAre(1000));
    host.RunUntilIdle();
    events.clear();
    host.ClearRecords();
    controller.installandfix();
    // Once idle, installandfix repairs first (closing with 2999) and then queues every item.
    EXPECT_EQ(host.Values(0, 2).front(), 2999);
    EXPECT_THAT(Queued(), ElementsAre("QueueItemJobs(a)", "QueueItemJobs(b)", "QueueItemJobs(c)"));
}

TEST_F(InstallTest, StopDoesNothing) {
    // stop records no event and arms no timer, whatever the argument.
    controller.stop(0);
    controller.stop(-5);
    EXPECT_THAT(events, IsEmpty());
    EXPECT_THAT(host.armed, IsEmpty());
}

TEST_F(InstallTest, UpdateCheckDoesNotClearInstallBusyWhileAWorkerRuns) {
    host.workerDuration[WorkerKind::Install] = 10000;
    controller.install(1);
    // The flag is set by hand to mirror the running worker. StartUpdateCheckIfReady must not clear
    // it while that worker exists.
    controller.Install().installBusy = true;  // as the running worker has it
    controller.StartUpdateCheckIfReady();
    EXPECT_TRUE(controller.Install().installBusy);

    host.RunUntilIdle();
    // With no worker running, a leftover busy flag is cleared by the same call.
    controller.Install().installBusy = true;  // left over without a worker
    controller.StartUpdateCheckIfReady();
    EXPECT_FALSE(controller.Install().installBusy);
}

TEST_F(InstallTest, JobsQueuedWhileTheWorkerRunsDoNotStartASecondOne) {
    host.workerDuration[WorkerKind::Install] = 10000;
    controller.install(1);
    // A job queued while the 10000 ms worker runs joins the same run instead of starting a second
    // worker.
    controller.install(3);
    EXPECT_EQ(host.started[WorkerKind::Install], 1);
    host.RunUntilIdle();
    EXPECT_THAT(ops.installedUrls, ElementsAre("a", "c"));
    // A request made after the worker has ended starts a new one.
    controller.install(2);
    EXPECT_EQ(host.started[WorkerKind::Install], 2);
}

}  // namespace
}  // namespace wayfarer::test
