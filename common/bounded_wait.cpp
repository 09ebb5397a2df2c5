/*
 * Runs work on a detached thread while the caller waits on a State that both sides share under one
 * mutex. The waiter's deadline is the earlier of the total bound and the last beat plus the idle
 * bound. Once the deadline passes, the waiter marks the State abandoned; from then on Deliver
 * refuses the work's steps.
 */
#include "common/bounded_wait.h"

#include <system_error>
#include <thread>
#include <utility>

namespace wayfarer {

void Lease::Beat() {
    const std::lock_guard<std::mutex> hold(state_->lock);
    ++state_->beats;
    state_->changed.notify_all();
}

// The lock is held while the step runs, so the waiter cannot set abandoned partway through a step.
bool Lease::Deliver(const std::function<void()>& step) {
    const std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->abandoned) {
        return false;
    }
    step();
    return true;
}

bool Lease::Abandoned() {
    const std::lock_guard<std::mutex> hold(state_->lock);
    return state_->abandoned;
}

bool RunWithin(WaitBounds bounds, std::function<void(Lease&)> work) {
    using Clock = std::chrono::steady_clock;
    auto state = std::make_shared<Lease::State>();
    try {
        // The thread holds its own share of the state, so the state outlives a caller that has
        // given up.
        std::thread([state, work = std::move(work)] {
            Lease lease(state);
            work(lease);
            const std::lock_guard<std::mutex> hold(state->lock);
            state->done = true;
            state->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = bounds.total.count() > 0 ? start + bounds.total : Clock::time_point::max();
    Clock::time_point lastBeat = start;
    std::unique_lock<std::mutex> hold(state->lock);
    uint64_t beats = state->beats;
    for (;;) {
        if (state->done) {
            return true;
        }
        if (state->beats != beats) {
            beats = state->beats;
            lastBeat = Clock::now();
        }
        Clock::time_point until = end;
        // For example, with a total bound of 10 s, an idle bound of 2 s and a beat at 1 s, the
        // deadline is 3 s.
        if (bounds.idle.count() > 0 && lastBeat + bounds.idle < until) {
            until = lastBeat + bounds.idle;
        }
        if (until == Clock::time_point::max()) {
            state->changed.wait(hold);  // no bound: a far end would overflow the wait's own arithmetic
            continue;
        }
        // Abandoned is set under the same lock Deliver takes, so once it is set no later step
        // runs.
        if (Clock::now() >= until) {
            state->abandoned = true;
            return false;
        }
        state->changed.wait_until(hold, until);
    }
}

}  // namespace wayfarer
