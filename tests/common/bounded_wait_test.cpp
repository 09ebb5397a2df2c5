#include "common/bounded_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/common/gate.h"

namespace wayfarer {
namespace {

using std::chrono::milliseconds;
using test::Gate;

TEST(RunWithin, WorkThatReturnsInTimeDeliversItsResult) {
    int result = 0;
    EXPECT_TRUE(RunWithin({milliseconds(5000), milliseconds(0)},
                          [&result](Lease& lease) { lease.Deliver([&result] { result = 42; }); }));
    EXPECT_EQ(result, 42);
}

TEST(RunWithin, NoBoundWaitsForTheEnd) {
    int result = 0;
    EXPECT_TRUE(RunWithin({}, [&result](Lease& lease) {
        std::this_thread::sleep_for(milliseconds(50));
        lease.Deliver([&result] { result = 1; });
    }));
    EXPECT_EQ(result, 1);
}

// A call that hangs is given up after the bound; what it delivers after that
// never reaches the caller, and it learns that it was given up.
TEST(RunWithin, AHangIsGivenUpAndItsLateResultDiscarded) {
    auto gate = std::make_shared<Gate>();
    auto late = std::make_shared<std::atomic<int>>(0);  // 1 delivered, 2 refused
    int result = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunWithin({milliseconds(100), milliseconds(0)}, [gate, late, &result](Lease& lease) {
        gate->Wait();
        const bool delivered = lease.Deliver([&result] { result = 7; });
        late->store(delivered ? 1 : (lease.Abandoned() ? 2 : 3));
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
    gate->Open();
    for (int i = 0; i < 500 && late->load() == 0; ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(late->load(), 2);
    EXPECT_EQ(result, 0);
}

struct MovingCase {
    const char* name;
    WaitBounds bounds;
    int beats;      // how often the work moves before it returns
    int beatEvery;  // ms between them
    bool kept;
};

// The idle bound cuts work that stops, never work that keeps moving; the
// total bound cuts a trickle however it moves.
TEST(RunWithin, IdleAndTotalBounds) {
    const MovingCase cases[] = {
        {"moving slower than the idle bound allows in all", {milliseconds(0), milliseconds(200)}, 30, 20, true},
        {"stops moving", {milliseconds(0), milliseconds(150)}, -1, 20, false},
        {"a trickle past the total bound", {milliseconds(150), milliseconds(0)}, 100, 10, false},
        {"a trickle with both bounds", {milliseconds(150), milliseconds(1000)}, 100, 10, false},
    };
    for (const MovingCase& c : cases) {
        auto gate = std::make_shared<Gate>();
        const int beats = c.beats;
        const int every = c.beatEvery;
        const bool returned = RunWithin(c.bounds, [gate, beats, every](Lease& lease) {
            for (int i = 0; i < (beats < 0 ? 3 : beats) && !lease.Abandoned(); ++i) {
                std::this_thread::sleep_for(milliseconds(every));
                lease.Beat();
            }
            if (beats < 0) {
                gate->Wait();  // then hangs
            }
        });
        EXPECT_EQ(returned, c.kept) << c.name;
        gate->Open();
    }
}

}  // namespace
}  // namespace wayfarer
