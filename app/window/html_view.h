// The system's browser engine (the WebBrowser control) hosted in a window:
// our own client site and UI handler, so that the page gets our
// window.external, no context menu and no browser accelerators. The process
// is elevated, so the view shows our own resource pages only: every other
// navigation, every new window and every drop is refused, and
// window.external goes to our own page only. Windows only.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/handles.h"

struct IWebBrowser2;
struct IOleObject;
struct IConnectionPoint;
struct IOleInPlaceActiveObject;

namespace wayfarer {

class CHtmlViewSite;
class CEventSink;

class CHtmlView {
public:
    // Called for every document-complete notification, after the view's own
    // handling.
    using DocumentCompleteHandler = std::function<void(IDispatch* browser, std::wstring_view url)>;

    CHtmlView();
    ~CHtmlView();
    CHtmlView(const CHtmlView&) = delete;
    CHtmlView& operator=(const CHtmlView&) = delete;

    // DOCHOSTUIFLAG_* given to the engine whenever it asks for host
    // information.
    DWORD HostFlags() const noexcept { return hostFlags_; }
    void SetHostFlags(DWORD flags) noexcept { hostFlags_ = flags; }

    // The page's window.external.
    void SetExternal(com_ptr<IDispatch> external) noexcept { external_ = std::move(external); }
    void OnDocumentComplete(DocumentCompleteHandler handler) { documentComplete_ = std::move(handler); }
    // A click on the element with this id, or inside it.
    void OnClick(std::wstring id, std::function<void()> handler);

    // Creates the control over the whole client area of `parent`.
    HRESULT Create(HWND parent);
    // res://<module path>/<resource>: a page among the module's resources.
    // From here on that module's resources, and nothing else, may load; the
    // module is taken also when the engine is missing.
    HRESULT NavigateToResource(HMODULE module, UINT resource);
    void Resize(int width, int height);
    // A key message for the view, before the dialog manager: the page's own
    // keys go to the engine's active object (and on to its window), the
    // swallowed ones nowhere; true for both. False for the window's own
    // keys, which the dialog handles.
    bool PreTranslateKey(MSG& message);
    // Gives the page the keyboard (UI activation), so that Tab starts in it.
    void TakeFocus();
    // Takes the control down; the window is going away.
    void Destroy();

    IWebBrowser2* Browser() const noexcept { return browser_.get(); }
    // The client site with its UI handler, and the sink of the engine's
    // events (DWebBrowserEvents2); there from Create() on, also when the
    // engine itself could not be created.
    IUnknown* Site() const noexcept;
    IDispatch* BrowserEvents() const noexcept;

    // The address of the document shown now: the engine's LocationURL,
    // unless a reader is given instead (tests, where no engine renders).
    void ReadLocationWith(std::function<std::wstring()> reader) { locationReader_ = std::move(reader); }
    // The document shown now is one of our own resource pages.
    bool ShowsOwnPage() const;

private:
    friend class CHtmlViewSite;

    struct Connection {
        com_ptr<IConnectionPoint> point;
        DWORD cookie = 0;
        void Disconnect() noexcept;
    };

    void HandleBrowserEvent(DISPID id, DISPPARAMS* params);
    void HandleDocumentEvent(DISPID id, DISPPARAMS* params, VARIANT* result);
    void ConnectDocumentEvents();

    HWND parent_ = nullptr;
    DWORD hostFlags_ = 0;
    // The full path of the module whose resources are our pages; empty
    // until NavigateToResource, and then nothing is ours.
    std::wstring ownModule_;
    std::function<std::wstring()> locationReader_;
    com_ptr<IDispatch> external_;
    DocumentCompleteHandler documentComplete_;
    std::vector<std::pair<std::wstring, std::function<void()>>> clickHandlers_;

    com_ptr<CHtmlViewSite> site_;
    com_ptr<IOleObject> object_;
    com_ptr<IWebBrowser2> browser_;
    com_ptr<IOleInPlaceActiveObject> active_;  // the engine's, while it is in-place active
    com_ptr<CEventSink> browserSink_;
    com_ptr<CEventSink> documentSink_;
    Connection browserEvents_;
    Connection documentEvents_;
};

// The window's key handling before the dialog manager's, for a key message
// in `dialog` or below it: Escape closes the dialog (as its close box
// does), the rest goes through the view's PreTranslateKey. True when the
// message was consumed.
bool PreTranslateWindowKey(MSG& message, CHtmlView& view, HWND dialog);

}  // namespace wayfarer
