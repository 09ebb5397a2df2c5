// Waits on work that may hang (a network call) for no longer than a bound.
// Neither a foreign InternetCloseHandle nor WinINet's time-out options end
// every hang under Wine, and a handle closed under a call still running on
// it is a value another thread may be given next: so the waiting side keeps
// the bound itself, and a call that overruns it is left to end on its own
// thread, its late result discarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace wayfarer {

struct WaitBounds {
    // From the start to the end of the work; zero for none.
    std::chrono::milliseconds total{0};
    // From the start or the last Lease::Beat; zero for none.
    std::chrono::milliseconds idle{0};
};

// What the work holds while it runs: its only way to the caller.
class Lease {
public:
    // The work moves: the idle bound counts again from now.
    void Beat();

    // Runs `step` while the caller still waits, and false without running it
    // once the caller has given up. The caller gives up only between steps,
    // so whatever a step writes of the caller's is written whole or not at
    // all, and nothing after.
    bool Deliver(const std::function<void()>& step);

    // Whether the caller has given up.
    bool Abandoned();

private:
    friend bool RunWithin(WaitBounds bounds, std::function<void(Lease&)> work);
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool abandoned = false;
        uint64_t beats = 0;
    };
    explicit Lease(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Runs `work` on a thread of its own and waits until it returns or a bound
// passes: true when it returned in time. `work` outlives the wait when it
// overruns, so it owns what it uses (captures by value) and reaches the
// caller's objects only inside Lease::Deliver. False also when no thread
// could be started; `work` then never runs.
bool RunWithin(WaitBounds bounds, std::function<void(Lease&)> work);

}  // namespace wayfarer
