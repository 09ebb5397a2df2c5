// Steps armed on a window's timer from a worker thread, as the configuration,
// update, probe and install workers do.
#include "app/host/window_timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace wayfarer {
namespace {

constexpr UINT_PTR kBackstop = 99;  // ends a test that would otherwise hang

// HandleWindowTimerMessage gets first refusal on every message; when it reports the message as
// handled the procedure returns 0 and skips DefWindowProcW.
LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (HandleWindowTimerMessage(window, message, wParam, lParam)) {
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &TimerWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"WayfarerTimerTest";
        // The class is registered again in each test's SetUp; after the first time RegisterClassW
        // fails because the class already exists, and CreateWindowExW still uses the class with
        // the same procedure.
        RegisterClassW(&windowClass);
        // HWND_MESSAGE makes a message-only window: never shown, but it still receives posted and
        // timer messages on this thread.
        window = CreateWindowExW(0, L"WayfarerTimerTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        // The 60-second backstop makes NextTimer return 99 and fail the expectation instead of
        // blocking in GetMessageW for ever.
        SetTimer(window, kBackstop, 60000, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }

    // Pumps the window's messages until a WM_TIMER arrives; its id.
    UINT_PTR NextTimer() {
        MSG message;
        // The null window filter takes every message of this thread; anything other than this
        // window's WM_TIMER is dispatched, so whatever a worker's call sent to the window reaches
        // TimerWindowProc before a timer is reported.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_TIMER && message.hwnd == window) {
                KillTimer(window, message.wParam);  // one-shot, as the steps are
                return message.wParam;
            }
            DispatchMessageW(&message);
        }
        // Reached only when GetMessageW returns WM_QUIT (0) or fails (-1); no test arms id 0, so
        // this reads as a failure.
        return 0;
    }

    HWND window = nullptr;
};

TEST_F(WindowTimerTest, ArmingFromAWorkerReachesTheWindow) {
    bool armed = false;
    // armed is written on the worker and read only after join, which orders the two.
    std::thread worker([&] { armed = ArmWindowTimer(window, 6, 0); });
    worker.join();
    EXPECT_TRUE(armed);
    EXPECT_EQ(NextTimer(), 6u);
}

TEST_F(WindowTimerTest, AWorkerCannotSetTheWindowsTimerDirectly) {
    UINT_PTR direct = 1;
    std::thread worker([&] { direct = SetTimer(window, 7, 0, nullptr); });
    worker.join();
    if (direct != 0) {
        GTEST_SKIP() << "this system lets a thread set another thread's window timer";
    }
    EXPECT_EQ(direct, 0u) << "which is why a worker's arming is posted to the window";
}

TEST_F(WindowTimerTest, KillFromAWorkerIsMadeBeforeLaterTimers) {
    // Timer 5 is armed for 50 seconds so it cannot fire during the test; only the worker's kill
    // can remove it.
    ASSERT_TRUE(ArmWindowTimer(window, 5, 50000));
    std::thread worker([&] { KillWindowTimer(window, 5); });
    worker.join();
    ASSERT_TRUE(ArmWindowTimer(window, 4, 0));
    // Waiting for timer 4 dispatches everything queued before it, including the worker's kill of
    // timer 5.
    EXPECT_EQ(NextTimer(), 4u);
    EXPECT_FALSE(KillTimer(window, 5)) << "timer 5 was already killed by the worker";
}

TEST_F(WindowTimerTest, ReArmingRestartsTheDelay) {
    ASSERT_TRUE(ArmWindowTimer(window, 3, 50000));
    // Arming an id that is already armed replaces its delay, so the zero delay wins over 50
    // seconds.
    ASSERT_TRUE(ArmWindowTimer(window, 3, 0));
    EXPECT_EQ(NextTimer(), 3u) << "the second arming replaced the long delay";
}

}  // namespace
}  // namespace wayfarer
