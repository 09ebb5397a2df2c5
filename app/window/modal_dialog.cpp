#include "app/window/modal_dialog.h"

#include "common/handles.h"

namespace wayfarer {

namespace {

// The innermost modal dialog of this thread, whose loop the filter serves.
thread_local CModalDialog* t_running = nullptr;

}  // namespace

INT_PTR CModalDialog::DoModal(HWND parent) noexcept {
    // The dialog manager's loop offers each message to the thread's message
    // filter first (MSGF_DIALOGBOX): the one place before IsDialogMessage.
    CModalDialog* const outer = t_running;
    t_running = this;
    const unique_hhook filter(
        ::SetWindowsHookExW(WH_MSGFILTER, &CModalDialog::MessageFilter, nullptr, ::GetCurrentThreadId()));
    const HMODULE resources = resources_ != nullptr ? resources_ : ::GetModuleHandleW(nullptr);
    const INT_PTR result = ::DialogBoxParamW(resources, MAKEINTRESOURCEW(templateId_), parent,
                                             &CModalDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    t_running = outer;
    return result;
}

LRESULT CALLBACK CModalDialog::MessageFilter(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    CModalDialog* const dialog = t_running;
    // Only this dialog's own loop and windows: a message box or task dialog
    // shown meanwhile runs a loop of its own through here too.
    if (code == MSGF_DIALOGBOX && message != nullptr && dialog != nullptr && dialog->window_ != nullptr &&
        (message->hwnd == dialog->window_ || ::IsChild(dialog->window_, message->hwnd)) &&
        dialog->PreTranslateMessage(*message)) {
        return 1;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void CModalDialog::EndDialog(INT_PTR result) noexcept {
    if (window_ != nullptr) {
        ::EndDialog(window_, result);
    }
}

INT_PTR CALLBACK CModalDialog::DialogProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
    CModalDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CModalDialog*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
    } else {
        self = reinterpret_cast<CModalDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    }
    if (self == nullptr) {
        return FALSE;  // messages before WM_INITDIALOG
    }
    const INT_PTR result = self->Dispatch(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
        self->window_ = nullptr;
    }
    return result;
}

INT_PTR CModalDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = FALSE;
    if (OnMessage(message, wParam, lParam, result)) {
        return result;
    }
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_TIMER:
        OnTimer(wParam);
        return TRUE;
    case WM_SIZE:
        OnSize(LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return TRUE;
    case WM_CLOSE:
        // The close box, Alt+F4 and Escape (which the window's key handling
        // turns into this) end the window; Enter belongs to the page.
        EndDialog(IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace wayfarer
