// A call that blocks until the test opens the gate: stands for a network
// call that hangs, and lets the test end the thread it was given up on.
#pragma once

#include <condition_variable>
#include <mutex>

namespace wayfarer::test {

struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void Wait() {
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [this] { return open; });
    }
    void Open() {
        const std::lock_guard<std::mutex> hold(lock);
        open = true;
        opened.notify_all();
    }
};

}  // namespace wayfarer::test
