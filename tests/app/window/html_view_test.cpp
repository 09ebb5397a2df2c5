// The HTML view: its client site's UI handler (no context menu, accelerators
// swallowed, host flags, no drops, window.external for our own page only),
// the engine's navigation and new-window events, and the browser engine
// where the system has one.
#include "app/window/html_view.h"

#include <gtest/gtest.h>

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <ole2.h>

#include <string>

#include "app/window/external_dispatch.h"
#include "app/window/own_page.h"
#include "app/window/script_call.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

// The overrides shown here do nothing, so a CExternalDispatch can be built around them without any
// call having an effect. These tests compare only object identity, never what the methods do.
class NullMethods : public ExternalMethods {
public:
    void install(int32_t) override {}
    void installcom(int32_t) override {}
    void installmulti(int32_t, int32_t) override {}
    void fix(int32_t) override {}
    void check(int32_t) override {}
    void installandfix() override {}
    void stop(int32_t) override {}
};

// Gives each test an OLE-initialised thread, a message-only parent window and one CHtmlView.
// TearDown destroys the view first, then its parent window, and calls OleUninitialize last, the
// reverse of the order in which they were set up.
class HtmlViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        // Message-only: the tests run without a display. Under Wine the first
        // window of a fresh prefix is now and then refused while its desktop
        // process starts, so a refusal is retried briefly.
        DWORD error = 0;
        // The loop makes at most 20 attempts 100 ms apart, so about two seconds in all. Only the
        // last failure code is kept, for the assertion message.
        for (int attempt = 0; attempt < 20 && window == nullptr; ++attempt) {
            window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 836, 592, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
            if (window == nullptr) {
                error = GetLastError();
                Sleep(100);
            }
        }
        ASSERT_NE(window, nullptr) << "CreateWindowExW failed, error " << error;
    }
    void TearDown() override {
        view.Destroy();
        DestroyWindow(window);
        OleUninitialize();
    }

    // Our pages are the test program's own resources. Told before Create(),
    // so that the engine (Wine's has no renderer) navigates nowhere: a
    // failed navigation leaves the old common controls loaded for the tests
    // after it.
    void TellOwnModule(CHtmlView& v) {
        // E_UNEXPECTED is expected because there is nothing to navigate yet. The tests rely only
        // on the view keeping this module, so that later checks can tell its own pages from
        // others.
        EXPECT_EQ(v.NavigateToResource(GetModuleHandleW(nullptr), 104), E_UNEXPECTED);
    }

    HWND window = nullptr;
    CHtmlView view;
};

// Returns as many characters as GetModuleFileNameW reports. A failed call reports 0 and gives an
// empty string.
std::wstring OwnPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// An engine event as the engine sends it to the view's sink; true when the
// view cancelled it.
bool Fire(IDispatch* sink, DISPID id, const std::wstring& url, IDispatch* window) {
    // The BSTR belongs to address alone. DISPID_NEWWINDOW3 borrows the same pointer for two
    // arguments without owning it, so it is freed only once.
    unique_variant address;
    address.get()->vt = VT_BSTR;
    address.get()->bstrVal = make_bstr(url).release();
    VARIANT_BOOL cancel = VARIANT_FALSE;
    IDispatch* created = nullptr;
    VARIANT empty;
    VariantInit(&empty);
    // IDispatch::Invoke takes the arguments last first, so args[0] is the event's last parameter.
    // For DISPID_BEFORENAVIGATE2 the window goes in args[6] and Cancel in args[0].
    VARIANT args[7];
    for (VARIANT& arg : args) {
        VariantInit(&arg);
    }
    UINT count = 0;
    auto byRef = [](VARIANT& arg, VARIANT* value) {
        arg.vt = VT_BYREF | VT_VARIANT;
        arg.pvarVal = value;
    };
    switch (id) {
    case DISPID_BEFORENAVIGATE2:  // window, address, flags, frame, post data, headers, Cancel
        args[6].vt = VT_DISPATCH;
        args[6].pdispVal = window;
        byRef(args[5], address.get());
        // Flags, frame, post data and headers all point by reference at the same empty VARIANT.
        for (int i = 4; i >= 1; --i) {
            byRef(args[i], &empty);
        }
        count = 7;
        break;
    case DISPID_NEWWINDOW2:  // new window, Cancel
        // The new-window out parameter points at created, which starts as null.
        args[1].vt = VT_BYREF | VT_DISPATCH;
        args[1].ppdispVal = &created;
        count = 2;
        break;
    case DISPID_NEWWINDOW3:  // new window, Cancel, flags, referrer, address
        args[4].vt = VT_BYREF | VT_DISPATCH;
        args[4].ppdispVal = &created;
        args[2].vt = VT_I4;
        args[2].lVal = 0;
        args[1].vt = VT_BSTR;
        args[1].bstrVal = address.get()->bstrVal;
        args[0].vt = VT_BSTR;
        args[0].bstrVal = address.get()->bstrVal;
        count = 5;
        break;
    default:
        ADD_FAILURE() << "no such event here: " << id;
        return false;
    }
    // Cancel is the last parameter in every event except DISPID_NEWWINDOW3. There it is the second
    // of five, which is args[3] when counted from the end.
    VARIANT& cancelArg = args[id == DISPID_NEWWINDOW3 ? 3 : 0];
    cancelArg.vt = VT_BYREF | VT_BOOL;
    cancelArg.pboolVal = &cancel;
    DISPPARAMS params{args, nullptr, count, 0};
    EXPECT_EQ(sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
              S_OK);
    // The verdict is read from cancel, which the sink writes through pboolVal. Invoke itself must
    // still return S_OK.
    return cancel == VARIANT_TRUE;
}

// ShowContextMenu and TranslateAccelerator both answer S_OK, which tells the engine the host has
// handled the call, so it shows no menu and acts on no key. GetHostInfo must hand back exactly the
// flags given to SetHostFlags.
TEST_F(HtmlViewTest, UiHandlerKeepsTheEngineQuietAndHandsOutTheExternalObject) {
    NullMethods methods;
    com_ptr<CExternalDispatch> external = CExternalDispatch::Create(methods);
    view.SetExternal(external.query<IDispatch>());
    view.SetHostFlags(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME |
                      DOCHOSTUIFLAG_DIALOG);
    TellOwnModule(view);
    view.Create(window);  // the site is there also when the engine is not
    ASSERT_NE(view.Site(), nullptr);
    com_ptr<IDocHostUIHandler> handler;
    ASSERT_EQ(view.Site()->QueryInterface(IID_IDocHostUIHandler, handler.put_void()), S_OK);

    DOCHOSTUIINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_EQ(handler->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, 0x4000Du) << "themed, no border, no scroll bars, dialog";

    POINT at{10, 10};
    EXPECT_EQ(handler->ShowContextMenu(CONTEXT_MENU_DEFAULT, &at, nullptr, nullptr), S_OK)
        << "handled, that is, no menu";
    // Each key arrives as a plain WM_KEYDOWN with no lParam bits set.
    for (UINT key : {UINT{VK_F5}, UINT{'F'}, UINT{'P'}, UINT{'N'}, UINT{VK_BROWSER_BACK}}) {
        MSG message{window, WM_KEYDOWN, key, 0, 0, {0, 0}};
        EXPECT_EQ(handler->TranslateAccelerator(&message, nullptr, 0), S_OK)
            << "key " << key << " is swallowed";
    }

    // The location reader is replaced by one that returns the page URL built from this
    // executable's path. That is the module TellOwnModule named, so GetExternal treats the page as
    // the view's own.
    view.ReadLocationWith([] { return OwnResourcePageUrl(OwnPath(), 104); });
    IDispatch* given = nullptr;
    ASSERT_EQ(handler->GetExternal(&given), S_OK);
    // GetExternal hands out a reference, and owned releases it when the test ends.
    const com_ptr<IDispatch> owned(given);
    EXPECT_EQ(given, static_cast<IDispatch*>(external.get()));
}

// Only the exact own-page URL receives the external object. Another module, our path with a suffix
// appended, other schemes and an empty location are all refused.
TEST_F(HtmlViewTest, ExternalOnlyForOurOwnPage) {
    NullMethods methods;
    com_ptr<CExternalDispatch> external = CExternalDispatch::Create(methods);
    view.SetExternal(external.query<IDispatch>());
    TellOwnModule(view);
    view.Create(window);
    ASSERT_NE(view.Site(), nullptr);
    com_ptr<IDocHostUIHandler> handler;
    ASSERT_EQ(view.Site()->QueryInterface(IID_IDocHostUIHandler, handler.put_void()), S_OK);

    const std::wstring own = OwnResourcePageUrl(OwnPath(), 104);
    const struct {
        std::wstring location;
        bool given;
    } cases[] = {
        {own, true},
        {L"http://bank.example/evil.html", false},
        {L"https://bank.example/perbank/", false},
        {L"res://C:\\x\\other.dll/104", false},
        {L"res://" + OwnPath() + L".evil/104", false},
        {L"about:blank", false},
        {L"", false},  // no document
    };
    for (const auto& c : cases) {
        view.ReadLocationWith([&c] { return c.location; });
        // given starts as a non-null sentinel. Expecting nullptr on refusal then proves that
        // GetExternal clears the out parameter, not merely that it left it untouched.
        IDispatch* given = reinterpret_cast<IDispatch*>(1);
        const HRESULT status = handler->GetExternal(&given);
        const com_ptr<IDispatch> owned(given);
        EXPECT_EQ(SUCCEEDED(status), c.given) << testing::PrintToString(c.location);
        EXPECT_EQ(given, c.given ? static_cast<IDispatch*>(external.get()) : nullptr)
            << testing::PrintToString(c.location);
    }
}

// The verdict depends only on the URL, never on which window navigates. Every new window is
// cancelled, whether it comes through DISPID_NEWWINDOW2 or DISPID_NEWWINDOW3.
TEST_F(HtmlViewTest, NavigationsLeaveOurOwnPagesNeverAndNewWindowsNeverOpen) {
    const std::wstring own = OwnResourcePageUrl(OwnPath(), 104);
    {
        // This view is created without TellOwnModule, so it has no module to compare against and
        // cancels even our own page.
        CHtmlView untold;
        untold.Create(window);
        ASSERT_NE(untold.BrowserEvents(), nullptr);
        EXPECT_TRUE(Fire(untold.BrowserEvents(), DISPID_BEFORENAVIGATE2, own, nullptr))
            << "until the view is told its module, nothing is ours";
    }
    TellOwnModule(view);
    view.Create(window);
    IDispatch* const events = view.BrowserEvents();
    ASSERT_NE(events, nullptr);
    // The window of a frame: any dispatch object other than the top one.
    NullMethods methods;
    com_ptr<CExternalDispatch> frameObject = CExternalDispatch::Create(methods);
    // Any IDispatch other than the top document's stands in for a frame's window. Here that is the
    // external object, used only for its identity.
    IDispatch* const frame = static_cast<IDispatch*>(frameObject.get());
    const struct {
        std::wstring url;
        bool cancelled;
    } cases[] = {
        {own, false},
        {L"res://" + OwnPath() + L"/HTML/ITEM.XML", false},
        {L"http://bank.example/", true},
        {L"https://bank.example/perbank/", true},
        {L"file:///C:/Users/zs/Downloads/page.html", true},
        {L"javascript:window.external.fix(0)", true},
        {L"about:blank", true},
        {L"res://C:\\x\\other.dll/104", true},
        {L"res://" + OwnPath() + L".evil/104", true},
        {L"", true},
    };
    for (const auto& c : cases) {
        // nullptr stands for the top window. Each URL is fired once for the top window and once
        // for the frame, with the same expected answer.
        for (IDispatch* where : {static_cast<IDispatch*>(nullptr), frame}) {
            EXPECT_EQ(Fire(events, DISPID_BEFORENAVIGATE2, c.url, where), c.cancelled)
                << testing::PrintToString(c.url) << (where == frame ? " in a frame" : "");
        }
        // Every URL here, including our own page, is refused a new window.
        EXPECT_TRUE(Fire(events, DISPID_NEWWINDOW2, c.url, nullptr)) << "no new window";
        EXPECT_TRUE(Fire(events, DISPID_NEWWINDOW3, c.url, nullptr))
            << "no new window, also for " << testing::PrintToString(c.url);
    }
}

// GetDropTarget must succeed and return a replacement target. Its DragEnter, DragOver and Drop
// each answer DROPEFFECT_NONE, even though copy, move and link were offered. The effect is reset
// before each call, so each answer is checked on its own.
TEST_F(HtmlViewTest, TakesNoDrop) {
    view.Create(window);
    ASSERT_NE(view.Site(), nullptr);
    com_ptr<IDocHostUIHandler> handler;
    ASSERT_EQ(view.Site()->QueryInterface(IID_IDocHostUIHandler, handler.put_void()), S_OK);
    IDropTarget* given = nullptr;
    ASSERT_EQ(handler->GetDropTarget(nullptr, &given), S_OK)
        << "a failure would keep the engine's own drop target";
    const com_ptr<IDropTarget> target(given);
    ASSERT_TRUE(target);
    const DWORD offered = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    DWORD effect = offered;
    EXPECT_EQ(target->DragEnter(nullptr, MK_LBUTTON, POINTL{10, 10}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    effect = offered;
    EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{20, 20}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    effect = offered;
    EXPECT_EQ(target->Drop(nullptr, 0, POINTL{20, 20}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));

    // Only the drop handler above runs without the engine. The control's own RegisterAsDropTarget
    // setting can be read only when a WebBrowser control exists.
    if (view.Browser() == nullptr) {
        GTEST_SKIP() << "no WebBrowser control here: its own drop registration is compiled only";
    }
    VARIANT_BOOL registered = VARIANT_TRUE;
    ASSERT_EQ(view.Browser()->get_RegisterAsDropTarget(&registered), S_OK);
    EXPECT_EQ(registered, VARIANT_FALSE) << "the control itself is no drop target";
}

TEST_F(HtmlViewTest, PageFromTheExecutablesResources) {
    if (FAILED(view.Create(window))) {
        GTEST_SKIP() << "no WebBrowser control here (Wine without Gecko): the view is compiled only";
    }
    // The executable is mapped as a data file only, for its resources.
    const unique_hmodule exe(LoadLibraryExW(test::Widen(WAYFARER_EXE).c_str(), nullptr,
                                            LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(exe);
    // The navigation's result is ignored. Whether a script object exists is what shows that a
    // document was made.
    view.NavigateToResource(exe.get(), 104);
    if (!GetScriptObject(view.Browser())) {
        GTEST_SKIP() << "the browser engine cannot render here (Wine without Gecko): no HTML "
                        "document, so the page, CallScript on it and the onOpen click are "
                        "compiled only";
    }
    SUCCEED() << "an HTML document was created from res://.../104";
}

}  // namespace
}  // namespace wayfarer
