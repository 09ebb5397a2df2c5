// The window's keys as the dialog's message filter hands them on: to the
// engine's active object (a fake that records what it is given, since no
// engine renders here), on to the engine's window, nowhere, or to the
// dialog, which Escape closes. And the UI handler's answer for each, which
// tells the engine whether the host took the key.
#include "app/window/html_view.h"

#include <gtest/gtest.h>

#include <mshtmhst.h>
#include <ole2.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/window/key_routing.h"

namespace wayfarer {
namespace {

// The engine's in-place active object: records each key message and, like
// MSHTML, takes Tab (moving the focus inside the page) and leaves the rest.
class FakeActiveObject final : public IOleInPlaceActiveObject {
public:
    std::vector<std::pair<UINT, WPARAM>> given;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleWindow) ||
            IsEqualIID(riid, IID_IOleInPlaceActiveObject)) {
            *object = static_cast<IOleInPlaceActiveObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override {
        given.emplace_back(message->message, message->wParam);
        return message->message == WM_KEYDOWN && message->wParam == VK_TAB ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

    ULONG References() const { return references_; }

private:
    std::atomic<ULONG> references_{1};
};

// What reached the engine's window: the messages it was dispatched.
std::vector<std::pair<UINT, WPARAM>>* g_engineWindowGot = nullptr;

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_engineWindowGot != nullptr && message >= WM_KEYFIRST && message <= WM_KEYLAST) {
        g_engineWindowGot->emplace_back(message, wParam);
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

class KeyRoutingWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &EngineWindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"WayfarerTestEngineWindow";
        ::RegisterClassW(&windowClass);
        // Message-only: no display here.
        dialog = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 836, 592, HWND_MESSAGE, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(dialog, nullptr);
        engineWindow = ::CreateWindowExW(0, L"WayfarerTestEngineWindow", L"", 0, 0, 0, 10, 10, HWND_MESSAGE,
                                         nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(engineWindow, nullptr) << ::GetLastError();
        view.Create(dialog);  // the site is there also when the engine is not
        ASSERT_NE(view.Site(), nullptr);
        com_ptr<IOleInPlaceFrame> frame;
        ASSERT_EQ(view.Site()->QueryInterface(IID_IOleInPlaceFrame, frame.put_void()), S_OK);
        ASSERT_EQ(frame->SetActiveObject(&active, L"engine"), S_OK);
        g_engineWindowGot = &engineGot;
    }
    void TearDown() override {
        g_engineWindowGot = nullptr;
        view.Destroy();
        ::DestroyWindow(engineWindow);
        ::DestroyWindow(dialog);
        OleUninitialize();
        SetModifiers(false, false);
    }

    // The thread's key state, which GetKeyState reads.
    static void SetModifiers(bool ctrl, bool shift) {
        BYTE state[256] = {};
        ::GetKeyboardState(state);
        state[VK_CONTROL] = ctrl ? 0x80 : 0;
        state[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(state);
    }

    bool CloseWasPosted() {
        MSG pending{};
        bool closed = false;
        while (::PeekMessageW(&pending, dialog, 0, 0, PM_REMOVE)) {
            closed = closed || pending.message == WM_CLOSE;
        }
        return closed;
    }

    HWND dialog = nullptr;
    HWND engineWindow = nullptr;
    FakeActiveObject active;
    std::vector<std::pair<UINT, WPARAM>> engineGot;
    CHtmlView view;
};

TEST_F(KeyRoutingWindowsTest, PageKeysReachTheEngineOthersNeverAndEscapeClosesTheWindow) {
    enum class Goes { Engine, EngineAndItsWindow, Nowhere, Dialog, CloseDialog };
    const struct {
        const char* name;
        UINT message;
        WPARAM key;
        bool ctrl;
        bool shift;
        LPARAM lParam;
        Goes goes;
    } cases[] = {
        {"Tab: the engine moves the focus", WM_KEYDOWN, VK_TAB, false, false, 0, Goes::Engine},
        {"Shift+Tab", WM_KEYDOWN, VK_TAB, false, true, 0, Goes::Engine},
        {"Enter, left by the engine, goes to its window past the dialog manager", WM_KEYDOWN, VK_RETURN, false,
         false, 0, Goes::EngineAndItsWindow},
        {"Space", WM_KEYDOWN, VK_SPACE, false, false, 0, Goes::EngineAndItsWindow},
        {"Space released", WM_KEYUP, VK_SPACE, false, false, 0, Goes::EngineAndItsWindow},
        {"Down", WM_KEYDOWN, VK_DOWN, false, false, 0, Goes::EngineAndItsWindow},
        {"F5", WM_KEYDOWN, VK_F5, false, false, 0, Goes::Nowhere},
        {"Ctrl+F", WM_KEYDOWN, 'F', true, false, 0, Goes::Nowhere},
        {"Ctrl+P", WM_KEYDOWN, 'P', true, false, 0, Goes::Nowhere},
        {"Ctrl+N", WM_KEYDOWN, 'N', true, false, 0, Goes::Nowhere},
        {"Ctrl+O", WM_KEYDOWN, 'O', true, false, 0, Goes::Nowhere},
        {"Ctrl+L", WM_KEYDOWN, 'L', true, false, 0, Goes::Nowhere},
        {"Backspace", WM_KEYDOWN, VK_BACK, false, false, 0, Goes::Nowhere},
        {"Alt+Left", WM_SYSKEYDOWN, VK_LEFT, false, false, LPARAM{1} << 29, Goes::Nowhere},
        {"Alt+Right", WM_SYSKEYDOWN, VK_RIGHT, false, false, LPARAM{1} << 29, Goes::Nowhere},
        {"F11", WM_KEYDOWN, VK_F11, false, false, 0, Goes::Nowhere},
        {"the context-menu key", WM_KEYDOWN, VK_APPS, false, false, 0, Goes::Nowhere},
        {"Alt+F4: the system's", WM_SYSKEYDOWN, VK_F4, false, false, LPARAM{1} << 29, Goes::Dialog},
        {"Escape", WM_KEYDOWN, VK_ESCAPE, false, false, 0, Goes::CloseDialog},
    };
    com_ptr<IDocHostUIHandler> handler;
    ASSERT_EQ(view.Site()->QueryInterface(IID_IDocHostUIHandler, handler.put_void()), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        active.given.clear();
        engineGot.clear();
        SetModifiers(c.ctrl, c.shift);
        MSG message{engineWindow, c.message, c.key, c.lParam, 0, {0, 0}};
        const bool consumed = PreTranslateWindowKey(message, view, dialog);
        const bool closed = CloseWasPosted();

        const bool toEngine = c.goes == Goes::Engine || c.goes == Goes::EngineAndItsWindow;
        EXPECT_EQ(consumed, c.goes != Goes::Dialog) << "the dialog's own handling follows only for its own keys";
        EXPECT_EQ(!active.given.empty(), toEngine);
        EXPECT_EQ(!engineGot.empty(), c.goes == Goes::EngineAndItsWindow);
        EXPECT_EQ(closed, c.goes == Goes::CloseDialog);
        // The engine asks the host before it acts on a key: only the
        // page's own keys are left to it.
        EXPECT_EQ(handler->TranslateAccelerator(&message, nullptr, 0), toEngine ? S_FALSE : S_OK);
    }
}

// The active object is the engine's to name and to take back, and the view
// lets it go when it is taken down.
TEST_F(KeyRoutingWindowsTest, TheActiveObjectIsHeldWhileTheEngineNamesIt) {
    EXPECT_EQ(active.References(), 2u);
    com_ptr<IOleInPlaceFrame> frame;
    ASSERT_EQ(view.Site()->QueryInterface(IID_IOleInPlaceFrame, frame.put_void()), S_OK);
    ASSERT_EQ(frame->SetActiveObject(nullptr, nullptr), S_OK);
    EXPECT_EQ(active.References(), 1u);
    MSG tab{engineWindow, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_TRUE(view.PreTranslateKey(tab)) << "without an active object the key goes to the window";
    EXPECT_TRUE(active.given.empty());
    ASSERT_EQ(frame->SetActiveObject(&active, nullptr), S_OK);
    view.Destroy();
    EXPECT_EQ(active.References(), 1u);
}

}  // namespace
}  // namespace wayfarer
