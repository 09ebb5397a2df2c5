// The least dialog framework the window needs: a modal dialog run from a
// template, with its messages handed to virtual members. Windows only.
#pragma once

#include <windows.h>

namespace wayfarer {

class CModalDialog {
public:
    // The template comes from `resources`, or the executable when none.
    explicit CModalDialog(UINT templateId, HMODULE resources = nullptr) noexcept
        : templateId_(templateId), resources_(resources) {}
    virtual ~CModalDialog() = default;
    CModalDialog(const CModalDialog&) = delete;
    CModalDialog& operator=(const CModalDialog&) = delete;

    // Runs the dialog until it ends; -1 when it could not be created.
    INT_PTR DoModal(HWND parent = nullptr) noexcept;
    HWND GetSafeHwnd() const noexcept { return window_; }

protected:
    // True lets the system set the focus.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnTimer(UINT_PTR /*id*/) {}
    virtual void OnSize(int /*width*/, int /*height*/) {}
    virtual void OnDestroy() {}
    // A message of the dialog's modal loop meant for the dialog or a window
    // inside it, before the dialog manager sees it: true when it was
    // consumed. The dialog manager takes Tab, Enter and the arrows for
    // itself, and a hosted control sees keys only through this.
    virtual bool PreTranslateMessage(MSG& /*message*/) { return false; }
    // Any other message; true when handled, with the dialog procedure's
    // result in `result`.
    virtual bool OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/,
                           INT_PTR& /*result*/) {
        return false;
    }
    void EndDialog(INT_PTR result) noexcept;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MessageFilter(int code, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    HMODULE resources_;
    HWND window_ = nullptr;
};

}  // namespace wayfarer
