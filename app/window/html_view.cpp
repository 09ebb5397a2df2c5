/*
 * Hosts the WebBrowser control inside a dialog window and keeps it on the program's own resource
 * pages. CHtmlView creates the control and gives it CHtmlViewSite, one object that serves as
 * client site, in-place site, frame and UI handler. It then navigates to a page in a module's
 * resources and listens to DWebBrowserEvents2 through a CEventSink. Each completed document gets a
 * second sink, for HTMLDocumentEvents2, that runs the registered click handlers. Navigation and
 * new-window events cancel anything else, drops are refused, and window.external goes only to the
 * own page; the site and sinks reach the view through pointers that Destroy clears.
 */
#include "app/window/html_view.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>
#include <ole2.h>

#include <atomic>
#include <new>
#include <utility>

#include "app/window/key_routing.h"
#include "app/window/own_page.h"
#include "common/module_path.h"

namespace wayfarer {

namespace {

// A key message of this thread, with Ctrl and Shift as they are now.
std::optional<Keystroke> KeystrokeOf(const MSG& message) {
    // A negative GetKeyState result means the key is down as of the message being read, not at the
    // time of this call.
    return KeystrokeOfMessage(message.message, message.wParam, message.lParam, ::GetKeyState(VK_CONTROL) < 0,
                              ::GetKeyState(VK_SHIFT) < 0);
}

// The window's own handling for anything that is no key message.
KeyRoute RouteOf(const MSG& message) {
    const std::optional<Keystroke> stroke = KeystrokeOf(message);
    return stroke ? RouteKey(*stroke) : KeyRoute::Window;
}

}  // namespace

// Takes no drop: a dropped address or file would otherwise be opened in
// the page's place.
class CRefusingDropTarget final : public IDropTarget {
public:
    // Null when allocation fails; GetDropTarget then reports E_OUTOFMEMORY.
    static com_ptr<CRefusingDropTarget> Create() {
        return com_ptr<CRefusingDropTarget>(new (std::nothrow) CRefusingDropTarget());
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
            *object = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        return Refuse(effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return Refuse(effect); }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        return Refuse(effect);
    }

private:
    CRefusingDropTarget() noexcept = default;
    ~CRefusingDropTarget() = default;

    // DROPEFFECT_NONE with S_OK tells the drag source the drop is not accepted, so the cursor
    // shows no-drop and nothing is opened.
    static HRESULT Refuse(DWORD* effect) noexcept {
        if (effect == nullptr) {
            return E_INVALIDARG;
        }
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
};

// The in-place site the control lives in, and its UI handler. It reaches the
// view through a pointer that Destroy() clears, since the engine may keep the
// site a little longer than the view lives.
class CHtmlViewSite final : public IOleClientSite,
                            public IOleInPlaceSite,
                            public IOleInPlaceFrame,
                            public IDocHostUIHandler {
public:
    static com_ptr<CHtmlViewSite> Create(CHtmlView& view) {
        return com_ptr<CHtmlViewSite>(new (std::nothrow) CHtmlViewSite(view));
    }
    // Called from CHtmlView::Destroy. After it, each method that reads the view answers as though
    // there were none: no window, an empty rectangle, zero host flags and no external object.
    void Detach() noexcept { view_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // One object answers for all four interfaces. IOleWindow and IOleInPlaceUIWindow are each
        // reached through a single base, so the same pointer comes back every time either is asked
        // for.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
            *object = static_cast<IOleClientSite*>(this);
        } else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite)) {
            *object = static_cast<IOleInPlaceSite*>(this);
        } else if (IsEqualIID(riid, IID_IOleInPlaceUIWindow) ||
                   IsEqualIID(riid, IID_IOleInPlaceFrame)) {
            *object = static_cast<IOleInPlaceFrame*>(this);
        } else if (IsEqualIID(riid, IID_IDocHostUIHandler)) {
            *object = static_cast<IDocHostUIHandler*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
        if (moniker != nullptr) {
            *moniker = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        if (container != nullptr) {
            *container = nullptr;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (for both the site and the frame)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (window == nullptr) {
            return E_POINTER;
        }
        *window = view_ != nullptr ? view_->parent_ : nullptr;
        // E_FAIL once detached: there is no window left for the control to use.
        return *window != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                               LPRECT position, LPRECT clip,
                                               LPOLEINPLACEFRAMEINFO info) override {
        if (frame == nullptr || doc == nullptr || position == nullptr || clip == nullptr ||
            info == nullptr) {
            return E_POINTER;
        }
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The frame pointer is an out parameter, so it carries its own reference for the caller to
        // release.
        AddRef();
        *doc = nullptr;
        const HWND parent = view_ != nullptr ? view_->parent_ : nullptr;
        // The control fills the parent's whole client area; with no parent, or a failed read, the
        // rectangle is emptied rather than left undefined.
        if (parent == nullptr || !::GetClientRect(parent, position)) {
            ::SetRectEmpty(position);
        }
        *clip = *position;
        // No accelerator table is given; keys reach the engine through PreTranslateKey instead.
        info->fMDIApp = FALSE;
        info->hwndFrame = parent;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override {
        if (view_ != nullptr && position != nullptr) {
            // When the control asks for a new size, it is given that size at once, placed at the
            // parent's origin.
            view_->Resize(position->right - position->left, position->bottom - position->top);
        }
        return S_OK;
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: a frame without menus or
    // borders.
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
        return INPLACE_E_NOTOOLSPACE;
    }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    // The engine names the object that takes the keyboard while it is
    // active; the window hands it its key messages (CHtmlView::PreTranslateKey).
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) override {
        if (view_ != nullptr) {
            // The engine passes null when no object is active; PreTranslateKey then falls back to
            // the control itself.
            if (active != nullptr) {
                active->AddRef();
            }
            view_->active_.attach(active);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }  // also the handler's
    // The frame has no accelerators of its own, so S_FALSE leaves every key unhandled at this
    // level.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        return S_OK;  // shown: that is, none
    }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
        if (info == nullptr || info->cbSize < sizeof(DOCHOSTUIINFO)) {
            return E_INVALIDARG;
        }
        // Zero flags once the view is detached.
        info->dwFlags = view_ != nullptr ? view_->hostFlags_ : 0;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                     IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
        // S_FALSE lets the engine show its UI in its own way; this frame offers it no menus and no
        // border space.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
        return S_OK;
    }
    // S_FALSE leaves the key to the engine: the page's own keys only.
    // Refresh, find, print, new window and the like are taken as handled.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
        // The engine asks this for each key it receives. A null message is taken as handled, and
        // so is any key RouteOf does not give to the page.
        return message != nullptr && RouteOf(*message) == KeyRoute::Page ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        if (key != nullptr) {
            *key = nullptr;
        }
        // S_FALSE with no key: the engine keeps its default settings.
        return S_FALSE;
    }
    // A failure here would keep the engine's own drop target.
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
        if (target == nullptr) {
            return E_POINTER;
        }
        *target = CRefusingDropTarget::Create().detach();
        return *target != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Asked for by the document whose script reaches for window.external:
    // our own page gets it, any other document nothing.
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
        if (external == nullptr) {
            return E_POINTER;
        }
        *external = nullptr;
        if (view_ == nullptr || !view_->external_) {
            return E_NOTIMPL;
        }
        // Checked at each request, so a document that is not the own page gets nothing, even
        // within the same control.
        if (!view_->ShowsOwnPage()) {
            return E_ACCESSDENIED;
        }
        *external = view_->external_.copy().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
        if (translated != nullptr) {
            *translated = nullptr;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** filtered) override {
        if (filtered != nullptr) {
            *filtered = nullptr;
        }
        return S_FALSE;
    }

private:
    explicit CHtmlViewSite(CHtmlView& view) noexcept : view_(&view) {}
    ~CHtmlViewSite() = default;

    std::atomic<ULONG> references_{1};
    CHtmlView* view_;
};

// A sink for one dispatch event interface, handing each event to a function.
class CEventSink final : public IDispatch {
public:
    using Handler = std::function<void(DISPID, DISPPARAMS*, VARIANT*)>;

    static com_ptr<CEventSink> Create(REFIID events, Handler handler) {
        return com_ptr<CEventSink>(new (std::nothrow) CEventSink(events, std::move(handler)));
    }
    // Clears the handler, so events still delivered after the view has gone do nothing. The sink
    // itself lives until the engine releases it.
    void Detach() noexcept { handler_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // A connection point asks the sink for its event interface when advising, so answering for
        // events_ is what lets Advise succeed.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, events_)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) {
            *info = nullptr;
        }
        return DISP_E_BADINDEX;
    }
    // Events are delivered by id only, so there are no names to look up.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        // A throwing handler yields E_FAIL. With no handler, after Detach, or with no parameters,
        // the event is accepted and ignored.
        if (handler_ && params != nullptr) {
            try {
                handler_(id, params, result);
            } catch (...) {
                return E_FAIL;  // never across the engine
            }
        }
        return S_OK;
    }

private:
    CEventSink(REFIID events, Handler handler) noexcept
        : events_(events), handler_(std::move(handler)) {}
    ~CEventSink() = default;

    std::atomic<ULONG> references_{1};
    IID events_;
    Handler handler_;
};

namespace {

// The text of an event argument, also when it comes by reference.
std::wstring_view TextArgument(const VARIANT& argument) {
    // Event arguments such as BeforeNavigate2's address may arrive as a VARIANT holding a
    // reference to another VARIANT; one level of that is followed.
    const VARIANT* value = &argument;
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal != nullptr) {
        value = value->pvarVal;
    }
    // Any value that is not a string gives an empty view.
    return value->vt == VT_BSTR ? bstr_view(value->bstrVal) : std::wstring_view();
}

// Sets an event's Cancel argument, a VARIANT_BOOL passed by reference.
void Cancel(VARIANT& argument) {
    // Only a by-reference boolean is written. An argument of another type is left alone, and the
    // event goes ahead.
    if (argument.vt == (VT_BYREF | VT_BOOL) && argument.pboolVal != nullptr) {
        *argument.pboolVal = VARIANT_TRUE;
    }
}

// On a failed point->Advise the connection point is dropped and the cookie zeroed, so a later
// Disconnect sends no Unadvise.
HRESULT Advise(IUnknown* source, REFIID events, IUnknown* sink, com_ptr<IConnectionPoint>& point,
               DWORD& cookie) {
    com_ptr<IConnectionPointContainer> container;
    HRESULT status = source->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(status)) {
        return status;
    }
    status = container->FindConnectionPoint(events, point.put());
    if (FAILED(status)) {
        return status;
    }
    status = point->Advise(sink, &cookie);
    if (FAILED(status)) {
        point.reset();
        cookie = 0;
    }
    return status;
}

}  // namespace

// Once the point has been reset, a second call only zeroes the cookie.
void CHtmlView::Connection::Disconnect() noexcept {
    if (point) {
        point->Unadvise(cookie);
        point.reset();
    }
    cookie = 0;
}

CHtmlView::CHtmlView() = default;

// Each step of Destroy checks what is left, so the destructor may follow an earlier explicit
// Destroy.
CHtmlView::~CHtmlView() { Destroy(); }

IUnknown* CHtmlView::Site() const noexcept {
    // Hands out the site through its IOleClientSite base, the same pointer SetClientSite received.
    return site_ ? static_cast<IOleClientSite*>(site_.get()) : nullptr;
}

IDispatch* CHtmlView::BrowserEvents() const noexcept { return browserSink_.get(); }

// The location comes from locationReader_ when one is set, else from the control's current URL. A
// failed read leaves it empty, and that empty text is then checked.
bool CHtmlView::ShowsOwnPage() const {
    std::wstring location;
    if (locationReader_) {
        location = locationReader_();
    } else if (browser_) {
        unique_bstr url;
        if (SUCCEEDED(browser_->get_LocationURL(&url))) {
            location = std::wstring(bstr_view(url.get()));
        }
    }
    return IsOwnResourcePage(location, ownModule_);
}

// Handlers keep their registration order. They take effect from the next completed document,
// because ConnectDocumentEvents makes no connection while the list is empty.
void CHtmlView::OnClick(std::wstring id, std::function<void()> handler) {
    clickHandlers_.emplace_back(std::move(id), std::move(handler));
}

// The order matters. The client site is set before in-place activation, because activation asks
// the site for its window context, and IWebBrowser2 is queried only after activation. On a failure
// the members made so far stay set, and Destroy releases them.
HRESULT CHtmlView::Create(HWND parent) {
    parent_ = parent;
    site_ = CHtmlViewSite::Create(*this);
    browserSink_ = CEventSink::Create(
        DIID_DWebBrowserEvents2,
        [this](DISPID id, DISPPARAMS* params, VARIANT*) { HandleBrowserEvent(id, params); });
    if (!site_ || !browserSink_) {
        return E_OUTOFMEMORY;
    }
    HRESULT status = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IOleObject, object_.put_void());
    if (FAILED(status)) {
        return status;
    }
    status = object_->SetClientSite(static_cast<IOleClientSite*>(site_.get()));
    if (FAILED(status)) {
        return status;
    }
    ::OleSetContainedObject(object_.get(), TRUE);
    // The control starts at the parent's client size; if GetClientRect fails, the rectangle stays
    // all zero.
    RECT area{};
    ::GetClientRect(parent, &area);
    // In-place activation creates the control's window inside parent.
    status = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr,
                             static_cast<IOleClientSite*>(site_.get()), 0, parent, &area);
    if (FAILED(status)) {
        return status;
    }
    status = object_->QueryInterface(IID_IWebBrowser2, browser_.put_void());
    if (FAILED(status)) {
        return status;
    }
    // The control's own drop target, under the document's. Should the
    // engine refuse to let it go, what a drop opens is still refused by
    // BeforeNavigate2.
    browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
    // Only after this succeeds does HandleBrowserEvent see navigations and completed documents.
    return Advise(browser_.get(), DIID_DWebBrowserEvents2, browserSink_.get(),
                  browserEvents_.point, browserEvents_.cookie);
}

// Returns only the result of starting the navigation; the page itself loads later and is reported
// through DocumentComplete.
HRESULT CHtmlView::NavigateToResource(HMODULE module, UINT resource) {
    // ownModule_ is set before navigating, so BeforeNavigate2 for this very navigation already
    // accepts the page.
    std::wstring path = ModulePath(module);
    if (path.empty()) {
        return E_FAIL;
    }
    ownModule_ = std::move(path);
    const std::wstring url = OwnResourcePageUrl(ownModule_, resource);
    if (url.empty()) {
        return E_FAIL;  // a folder name an address would misread: no page rather than another's
    }
    if (!browser_) {
        return E_UNEXPECTED;
    }
    unique_bstr address = make_bstr(url);
    if (!address) {
        return E_OUTOFMEMORY;
    }
    unique_variant none;
    return browser_->Navigate(address.get(), none.get(), none.get(), none.get(), none.get());
}

// Does nothing before Create has made the control.
void CHtmlView::Resize(int width, int height) {
    if (!object_) {
        return;
    }
    com_ptr<IOleInPlaceObject> inPlace;
    if (SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, inPlace.put_void()))) {
        const RECT area{0, 0, width, height};
        // Position and clip are the same rectangle, so the control is shown whole, at the origin.
        inPlace->SetObjectRects(&area, &area);
    }
}

bool CHtmlView::PreTranslateKey(MSG& message) {
    // Non-key messages, and keys routed to the window, go back to the caller with false.
    switch (RouteOf(message)) {
        case KeyRoute::Window:
            return false;
        case KeyRoute::Swallowed:
            return true;
        case KeyRoute::Page:
            break;
    }
    // Tab moves between the page's controls inside the engine's own
    // TranslateAccelerator; what it leaves goes to the engine's window as
    // typed, past the dialog manager, which would take Enter, Tab and the
    // arrows for the dialog. Before the engine has named its active object
    // the control itself is one.
    com_ptr<IOleInPlaceActiveObject> active =
        active_ ? active_.copy() : browser_.query<IOleInPlaceActiveObject>();
    // S_OK means the engine used the key, for example Tab moving focus within the page; anything
    // else falls through to plain dispatch.
    if (active && active->TranslateAccelerator(&message) == S_OK) {
        return true;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    // True in both cases, so the caller must not handle a page key again.
    return true;
}

bool PreTranslateWindowKey(MSG& message, CHtmlView& view, HWND dialog) {
    const std::optional<Keystroke> stroke = KeystrokeOf(message);
    // A message that is no keystroke is left to the caller.
    if (!stroke) {
        return false;
    }
    // The close keys are checked before any routing, so they close the dialog even while the page
    // has focus. Posting lets the current message finish first.
    if (ClosesWindow(*stroke)) {
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        return true;
    }
    return view.PreTranslateKey(message);
}

void CHtmlView::TakeFocus() {
    RECT area{};
    // UI activation gives the control the keyboard focus. It is skipped before Create has
    // finished, and when the parent's client rectangle cannot be read.
    if (object_ && site_ && parent_ != nullptr && ::GetClientRect(parent_, &area)) {
        object_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, static_cast<IOleClientSite*>(site_.get()), 0, parent_,
                        &area);
    }
}

// The order matters. The active object and both event connections go first, so no event or key
// reaches the view mid-teardown. The sinks then lose their handlers, the control is closed and
// unhooked from the site, and the site is detached last, since the control may call it while
// closing.
void CHtmlView::Destroy() {
    active_.reset();
    documentEvents_.Disconnect();
    browserEvents_.Disconnect();
    if (documentSink_) {
        documentSink_->Detach();
        documentSink_.reset();
    }
    if (browserSink_) {
        browserSink_->Detach();
        browserSink_.reset();
    }
    browser_.reset();
    if (object_) {
        object_->Close(OLECLOSE_NOSAVE);
        // A null client site drops the control's hold on the site before the view lets go of the
        // control.
        object_->SetClientSite(nullptr);
        object_.reset();
    }
    if (site_) {
        site_->Detach();
        site_.reset();
    }
    // Released last, once the site can no longer hand it out.
    external_.reset();
}

void CHtmlView::HandleBrowserEvent(DISPID id, DISPPARAMS* params) {
    // Arguments arrive last first.
    switch (id) {
    case DISPID_BEFORENAVIGATE2:
        // [6] the window (the top one or a frame's), [5] the address, ...,
        // [0] Cancel. Every window, frames too, shows our pages only.
        if (params->cArgs >= 7 && !IsOwnResourcePage(TextArgument(params->rgvarg[5]), ownModule_)) {
            // A link to an outside address, whether in the top window or a frame, sets Cancel, so
            // that window stays on its current page.
            Cancel(params->rgvarg[0]);
        }
        return;
    // Every new window is cancelled, whatever its address.
    case DISPID_NEWWINDOW2:  // [1] the new window, [0] Cancel
        if (params->cArgs >= 2) {
            Cancel(params->rgvarg[0]);
        }
        return;
    // NewWindow3 carries more arguments, so its Cancel sits at index 3.
    case DISPID_NEWWINDOW3:  // [4] the new window, [3] Cancel, [2] flags, [1] referrer, [0] address
        if (params->cArgs >= 5) {
            Cancel(params->rgvarg[3]);
        }
        return;
    case DISPID_DOCUMENTCOMPLETE:
        break;
    default:
        return;
    }
    // A DocumentComplete with fewer than two arguments is ignored.
    if (params->cArgs < 2) {
        return;
    }
    // [1] the browser object, [0] the address.
    const VARIANT& source = params->rgvarg[1];
    // For a page with frames the event fires once for each frame that finishes, each time with
    // that frame's browser object.
    IDispatch* const browser = source.vt == VT_DISPATCH ? source.pdispVal : nullptr;
    const std::wstring_view url = TextArgument(params->rgvarg[0]);

    // Reconnected at each completed document, because a new navigation replaces the document the
    // old connection was made to.
    ConnectDocumentEvents();
    if (documentComplete_) {
        documentComplete_(browser, url);
    }
}

void CHtmlView::ConnectDocumentEvents() {
    // Any earlier connection is dropped first, so at most one document is connected at a time;
    // with no click handlers, none is made.
    documentEvents_.Disconnect();
    if (!browser_ || clickHandlers_.empty()) {
        return;
    }
    com_ptr<IDispatch> document;
    if (FAILED(browser_->get_Document(document.put())) || !document) {
        return;
    }
    // The sink is made once and reused across documents; only the connection changes.
    if (!documentSink_) {
        documentSink_ = CEventSink::Create(
            __uuidof(HTMLDocumentEvents2), [this](DISPID id, DISPPARAMS* params, VARIANT* result) {
                HandleDocumentEvent(id, params, result);
            });
        if (!documentSink_) {
            return;
        }
    }
    // A failed Advise leaves no connection; clicks then get only the page's own handling.
    Advise(document.get(), __uuidof(HTMLDocumentEvents2), documentSink_.get(), documentEvents_.point,
           documentEvents_.cookie);
}

void CHtmlView::HandleDocumentEvent(DISPID id, DISPPARAMS* params, VARIANT* result) {
    // Only click events whose first argument is the event object are handled.
    if (id != DISPID_HTMLDOCUMENTEVENTS2_ONCLICK || params->cArgs < 1 ||
        params->rgvarg[0].vt != VT_DISPATCH || params->rgvarg[0].pdispVal == nullptr) {
        return;
    }
    com_ptr<IHTMLEventObj> event;
    if (FAILED(params->rgvarg[0].pdispVal->QueryInterface(IID_IHTMLEventObj, event.put_void()))) {
        return;
    }
    // Clicks are taken at the document, so that elements the page creates
    // later (the "登录" link comes with the verdict) are covered too.
    com_ptr<IHTMLElement> element;
    event->get_srcElement(element.put());
    // Walks up from the clicked element through its parents, so a click on text inside an element
    // with a handler's id still counts; a span inside a link with id "x" matches at the link.
    while (element) {
        unique_bstr elementId;
        element->get_id(&elementId);
        // For a given id, the first registered handler wins; a later duplicate never runs.
        for (const auto& [handlerId, handler] : clickHandlers_) {
            if (bstr_view(elementId.get()) == handlerId) {
                // Handled here; the page's own default action (following a
                // link inside this window) would lose the page.
                unique_variant no;
                no.get()->vt = VT_BOOL;
                no.get()->boolVal = VARIANT_FALSE;
                // returnValue false cancels the page's default action, and the result VARIANT
                // carries the same answer back to the engine.
                event->put_returnValue(*no.get());
                if (result != nullptr) {
                    ::VariantClear(result);
                    result->vt = VT_BOOL;
                    result->boolVal = VARIANT_FALSE;
                }
                // The handler runs only after the default action is cancelled, and at most one
                // handler runs per click.
                handler();
                return;
            }
        }
        com_ptr<IHTMLElement> parent;
        element->get_parentElement(parent.put());
        element = std::move(parent);
    }
}

}  // namespace wayfarer
