// Edge's IE mode in the controller: its step between trusted sites and the
// end of the checks where it applies, its row and verdict term, its repair
// in the one-click setup, and the sequence exactly as before elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "app/controller.h"
#include "tests/app/controller_fakes.h"

namespace wayfarer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The fakes with Edge's IE mode: where it applies, what the check finds and
// what a repair leaves.
class EdgeChecks : public FakeChecks {
public:
    // The same log reaches the base fakes and the host, so Edge calls interleave with the other
    // operations and page calls.
    explicit EdgeChecks(std::vector<std::string>& events) : FakeChecks(events), events_(events) {}

    // With these defaults, a run finds Edge's IE mode out of order, which fails the verdict, and a
    // repair puts it in order.
    bool applies = true;
    EdgeMode mode = EdgeMode::NotInOrder;
    EdgeMode afterRepair = EdgeMode::InOrder;

    bool EdgeModeApplies() override {
        events_.push_back("EdgeModeApplies");
        return applies;
    }
    EdgeMode CheckEdgeMode(CheckItems&, bool repair) override {
        events_.push_back(repair ? "CheckEdgeMode(true)" : "CheckEdgeMode(false)");
        // Where it does not apply, the call is still logged but NotApplicable is returned whatever
        // the mode.
        if (!applies) return EdgeMode::NotApplicable;
        // Only a repair of NotInOrder changes the mode. OrganisationList stays as it is, and
        // setting afterRepair to NotInOrder makes a repair that fails.
        if (repair && mode == EdgeMode::NotInOrder) mode = afterRepair;
        return mode;
    }

private:
    std::vector<std::string>& events_;
};

class ControllerEdgeTest : public ::testing::Test {
protected:
    // The host needs the controller so that a fired timer reaches OnTimer.
    ControllerEdgeTest() { host.controller = &controller; }

    void StartAndRun() {
        controller.Start();
        controller.OnDocumentComplete();
        host.RunUntilIdle();
    }
    // Runs a check sequence without refetching, as the page's step 2 does.
    void CheckAgain() {
        // Records are cleared first so Values and From see only this sequence. The configuration
        // loaded at start stays.
        host.ClearRecords();
        controller.check(0);
        host.RunUntilIdle();
    }
    size_t Count(const std::string& event) const {
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    // `n` events from the first `first` on (fewer at the end of the log).
    std::vector<std::string> From(const std::string& first, std::ptrdiff_t n) const {
        const auto it = std::find(events.begin(), events.end(), first);
        // When `first` is absent, `it` is the end and the result is empty. std::min stops the copy
        // at the end of the log.
        return std::vector<std::string>(it, it + std::min(n, events.end() - it));
    }

    // Members are built in declaration order. The log must come before host and ops, which keep
    // references to it, and the controller must come last, since it takes host, ops and env.
    std::vector<std::string> events;
    FakeEnvironment env;
    VirtualHost host{events};
    EdgeChecks ops{events};
    WayfarerController controller{host, ops, env};
};

TEST_F(ControllerEdgeTest, WhereItAppliesItsStepComesBetweenTrustedSitesAndTheEnd) {
    StartAndRun();
    // Progress rises by 9 to 90, then 95 for the Edge step, then 100.
    EXPECT_THAT(host.Values(0, 0), ElementsAre(0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 95, 100));
    // 1014, the Edge check, comes after trusted sites and its 1011, just before 1999.
    EXPECT_THAT(host.Values(0, 2),
                ElementsAre(1000, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1009, 1010, 1011, 1014, 1999));
    // EdgeModeApplies is asked twice between the trusted-sites row and the Edge step's progress
    // value.
    EXPECT_THAT(From("CheckTrustedSites(false)", 9),
                ElementsAre("CheckTrustedSites(false)", "setState(1,11,0)", "EdgeModeApplies", "EdgeModeApplies",
                            "setState(0,0,95)", "setState(0,2,1014)", "CheckEdgeMode(false)", "setState(1,14,1)",
                            "setState(0,0,100)"));
    // 100 ms apart like every step: 17, 19, 18, then the components.
    EXPECT_THAT(host.FireTimes(step::kTrustedSites), ElementsAre(2100));
    EXPECT_THAT(host.FireTimes(step::kEdgeMode), ElementsAre(2200));
    EXPECT_THAT(host.FireTimes(step::kChecksEnd), ElementsAre(2300));
    EXPECT_THAT(host.FireTimes(step::kComponents), ElementsAre(2400));
    // The document keeps what the check found, and NotInOrder makes the verdict 1.
    EXPECT_EQ(controller.Document().edgeMode, EdgeMode::NotInOrder);
    EXPECT_EQ(controller.LastVerdict(), 1) << "not in order fails the environment";
    EXPECT_FALSE(controller.checkRunning());
}

TEST_F(ControllerEdgeTest, WhereItDoesNotApplyTheSequenceAndVerdictAreAsBefore) {
    ops.applies = false;
    StartAndRun();
    // Without the Edge step, progress goes straight from 90 to 100.
    EXPECT_THAT(host.Values(0, 0), ElementsAre(0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100));
    EXPECT_THAT(host.Values(0, 2),
                ElementsAre(1000, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1009, 1010, 1011, 1999));
    EXPECT_THAT(host.Values(1, kEdgeModeItem), IsEmpty()) << "the row stays hidden: nothing is sent to it";
    EXPECT_EQ(Count("CheckEdgeMode(false)"), 0u);
    EXPECT_THAT(host.FireTimes(step::kEdgeMode), IsEmpty());
    // The checks' end comes 100 ms sooner, at 2200, because the Edge step never fires.
    EXPECT_THAT(host.FireTimes(step::kChecksEnd), ElementsAre(2200));
    EXPECT_EQ(controller.LastVerdict(), 0);

    // A repair request for it does nothing at all but close, as before.
    host.ClearRecords();
    controller.fix(kEdgeModeItem);
    // The repair only asks whether the mode applies, then sends the closing status 2999 and
    // verdict 0.
    EXPECT_THAT(events, ElementsAre("EdgeModeApplies", "setState(0,2,2999)", "setState(0,3,0)"));
}

TEST_F(ControllerEdgeTest, TheVerdictCountsItOnlyWhereItApplies) {
    // mode found, applies → verdict
    const struct {
        EdgeMode mode;
        bool applies;
        int32_t verdict;
    } cases[] = {
        {EdgeMode::InOrder, true, 0},
        {EdgeMode::NotInOrder, true, 1},
        {EdgeMode::OrganisationList, true, 1},
        {EdgeMode::NotInOrder, false, 0},
    };
    // All cases share one started controller. Each CheckAgain re-runs the checks with the fakes'
    // new answers, and an organisation's list fails as well.
    StartAndRun();
    for (const auto& c : cases) {
        ops.mode = c.mode;
        ops.applies = c.applies;
        CheckAgain();
        EXPECT_EQ(controller.LastVerdict(), c.verdict) << static_cast<int>(c.mode) << (c.applies ? "" : " elsewhere");
    }
}

TEST_F(ControllerEdgeTest, OneClickSetupRepairsItAfterTrustedSitesAndAsksForAnEdgeRestart) {
    // Trusted sites fail too, so the one-click setup repairs them first (2011) and Edge's IE mode
    // next (2014).
    ops.trusted = false;
    StartAndRun();
    host.ClearRecords();
    controller.fix(0);
    controller.install(0);
    host.RunUntilIdle();

    EXPECT_THAT(host.Values(0, 2), ElementsAre(2011, 2014, 2999));
    // After the repair, a plain check confirms the mode. The row shows 0 before the notice is
    // given, and only then does the setup close with 2999.
    EXPECT_THAT(From("setState(0,2,2014)", 6),
                ElementsAre("setState(0,2,2014)", "CheckEdgeMode(true)", "CheckEdgeMode(false)", "setState(1,14,0)",
                            "Notice(157,0)", "setState(0,2,2999)"));
    EXPECT_EQ(controller.LastVerdict(), 0);

    // In order now: a second setup leaves it alone and says nothing more.
    host.ClearRecords();
    // The mode is in order now, so a second setup makes no repair call and gives no message.
    controller.fix(0);
    EXPECT_EQ(Count("CheckEdgeMode(true)"), 0u);
    EXPECT_THAT(host.messages, IsEmpty());
}

TEST_F(ControllerEdgeTest, AnOrganisationsListIsNotRepairedAndARepairThatFailsSaysNothing) {
    ops.mode = EdgeMode::OrganisationList;
    StartAndRun();
    // An organisation's list is shown on the row as 2.
    EXPECT_THAT(host.Values(1, kEdgeModeItem), ElementsAre(2));
    host.ClearRecords();
    controller.fix(0);
    EXPECT_EQ(Count("CheckEdgeMode(true)"), 0u) << "theirs to change, not ours";
    EXPECT_EQ(controller.LastVerdict(), 1);

    ops.mode = EdgeMode::NotInOrder;
    // A repair that leaves the mode NotInOrder is set up, and CheckAgain brings the controller's
    // state back to NotInOrder before the repair is asked for.
    ops.afterRepair = EdgeMode::NotInOrder;
    CheckAgain();
    host.ClearRecords();
    controller.fix(kEdgeModeItem);
    // The row is sent 1 again, unchanged, because the repair failed.
    EXPECT_THAT(host.Values(1, kEdgeModeItem), ElementsAre(1));
    EXPECT_THAT(host.messages, IsEmpty()) << "no restart asked for when nothing changed";
    EXPECT_EQ(controller.LastVerdict(), 1);
}

TEST_F(ControllerEdgeTest, ARowShownBeforeIsHiddenOnceWhenEdgeIsGone) {
    ops.mode = EdgeMode::InOrder;
    StartAndRun();
    // The first run shows the row in order, as 0.
    EXPECT_THAT(host.Values(1, kEdgeModeItem), ElementsAre(0));

    ops.applies = false;  // Edge uninstalled since
    CheckAgain();
    // A check that finds the mode no longer applies sends 3 once, which hides the row, and drops
    // 1014 from the status codes.
    EXPECT_THAT(host.Values(1, kEdgeModeItem), ElementsAre(3));
    EXPECT_THAT(host.Values(0, 2),
                ElementsAre(1000, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1009, 1010, 1011, 1999));
    EXPECT_EQ(controller.Document().edgeMode, EdgeMode::NotApplicable);

    CheckAgain();
    // Once hidden, a further check sends nothing to the row.
    EXPECT_THAT(host.Values(1, kEdgeModeItem), IsEmpty()) << "hidden already";
}

}  // namespace
}  // namespace wayfarer::test
