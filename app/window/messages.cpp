/*
 * Loads a box's texts from the executable's string table and shows them as a task dialog when the
 * loaded common controls export one, or as a plain message box otherwise. Prompt and Notice load
 * the texts, take both functions from SystemMessageApi and pass two owners to ShowPrompt or
 * ShowNotice, which a test can call with its own MessageApi. The task dialog's owner is the
 * calling thread's active window; the message box's is the shared main window from
 * SetMessageOwner.
 */
#include "app/window/messages.h"

#include <atomic>

#include "app/res/resource.h"
#include "common/module_export.h"

namespace wayfarer {

namespace {

// Atomic because the boxes may be shown from another thread than the one that sets the owner.
std::atomic<HWND> g_messageOwner{nullptr};

constexpr TASKDIALOG_FLAGS kBoxFlags =
    TDF_ENABLE_HYPERLINKS | TDF_USE_COMMAND_LINKS | TDF_EXPAND_FOOTER_AREA;

// An empty heading becomes null, so the task dialog shows no main instruction at all.
const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

TASKDIALOGCONFIG BoxConfig(HWND owner, const MessageTexts& texts) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = owner;
    config.dwFlags = kBoxFlags;
    config.pszWindowTitle = texts.title.c_str();
    config.pszMainInstruction = OrNull(texts.heading);
    config.pszContent = texts.text.c_str();
    return config;
}

}  // namespace

void SetMessageOwner(HWND mainWindow) noexcept { g_messageOwner.store(mainWindow); }

MessageApi SystemMessageApi() {
    MessageApi api;
    api.messageBox = &::MessageBoxW;
    // Loaded with the program for InitCommonControlsEx; version 5 has no
    // task dialog, so asking the loaded module is the availability test.
    api.taskDialog = ModuleExport<TaskDialogIndirectFn>(::GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect");
    return api;
}

MessageTexts LoadMessageTexts(HMODULE module, int textId, int headingId, int firstChoiceId) {
    MessageTexts texts;
    texts.title = LoadText(module, IDS_APP_TITLE);
    texts.text = LoadText(module, textId);
    texts.heading = LoadText(module, headingId);
    // The choices are consecutive ids: 200 loads strings 200 and 201. Notice passes 0 and loads
    // none.
    if (firstChoiceId > 0) {
        texts.firstChoice = LoadText(module, firstChoiceId);
        texts.secondChoice = LoadText(module, firstChoiceId + 1);
    }
    return texts;
}

int ShowPrompt(const MessageApi& api, HWND taskOwner, HWND boxOwner, const MessageTexts& texts) {
    if (api.taskDialog != nullptr) {
        // IDYES (6) and IDNO (7) are what the task dialog writes into `chosen`, so the first
        // choice yields 6 and the second 7.
        const TASKDIALOG_BUTTON buttons[] = {
            {IDYES, texts.firstChoice.c_str()},
            {IDNO, texts.secondChoice.c_str()},
        };
        TASKDIALOGCONFIG config = BoxConfig(taskOwner, texts);
        config.cButtons = 2;
        config.pButtons = buttons;
        int chosen = 0;
        // A failing task dialog gives -1 and does not fall back to the message box.
        if (FAILED(api.taskDialog(&config, &chosen, nullptr, nullptr))) {
            return -1;
        }
        return chosen;
    }
    if (api.messageBox == nullptr) {
        return -1;
    }
    // The fallback has only OK: both choices are dropped, and the result is IDOK (1) or the
    // message box's failure value.
    return api.messageBox(boxOwner, texts.text.c_str(), texts.title.c_str(), MB_OK);
}

int ShowNotice(const MessageApi& api, HWND taskOwner, HWND boxOwner, const MessageTexts& texts) {
    if (api.taskDialog != nullptr) {
        const TASKDIALOGCONFIG config = BoxConfig(taskOwner, texts);
        int chosen = 0;
        if (FAILED(api.taskDialog(&config, &chosen, nullptr, nullptr))) {
            return -1;
        }
        return chosen;
    }
    if (api.messageBox == nullptr) {
        return -1;
    }
    return api.messageBox(boxOwner, texts.text.c_str(), texts.title.c_str(),
                          MB_OK | MB_ICONINFORMATION);
}

int Prompt(int textId, int headingId, int firstChoiceId) {
    const MessageTexts texts =
        LoadMessageTexts(::GetModuleHandleW(nullptr), textId, headingId, firstChoiceId);
    return ShowPrompt(SystemMessageApi(), ::GetActiveWindow(), g_messageOwner.load(), texts);
}

int Notice(int textId, int headingId) {
    const MessageTexts texts = LoadMessageTexts(::GetModuleHandleW(nullptr), textId, headingId, 0);
    return ShowNotice(SystemMessageApi(), ::GetActiveWindow(), g_messageOwner.load(), texts);
}

}  // namespace wayfarer
