/*
 * Runs the controller from a console. A message-only window receives the controller's step timers,
 * and each WM_TIMER goes through OnStep to the controller's OnTimer; arm and kill requests made on
 * worker threads arrive as posted messages, which the window procedure records in armed_. Worker
 * bodies run on detached threads counted in workers_, and each posts a wake-up when it ends so the
 * main loop can test Idle again. Page calls, prompts, notices and refusals become console lines,
 * plain or one JSON object each, serialised by printLock_; prompts never wait for input. Create
 * must run on the loop's thread before any step is armed, because thread_ decides which armings
 * are recorded directly.
 */
#include "app/console/cli_host.h"

#include <thread>
#include <utility>

#include "app/console/state_text.h"
#include "app/host/strings.h"
#include "app/host/window_timer.h"
#include "common/text.h"

namespace wayfarer {

namespace {

// A worker ended: wakes the loop so that it can see the run is over.
constexpr UINT kWorkerDoneMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"WayfarerConsoleHost";

// On a console the line goes out as wide text through WriteConsoleW, so the Chinese texts show
// whatever the console code page is; when output is redirected the UTF-8 bytes are written as they
// are and flushed, so each line reaches the reader at once.
void WriteUtf8(FILE* stream, const std::string& line) {
    const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Utf8ToWide(line + "\n");
        DWORD written = 0;
        ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The window's message texts, from this program's own copy of its table.
std::string Text(int id) { return WideToUtf8(LoadText(::GetModuleHandleW(nullptr), id)); }

}  // namespace

CliHost::CliHost(Options options) : options_(options) {}

CliHost::~CliHost() {
    if (window_ != nullptr) {
        ::DestroyWindow(window_);
    }
}

bool CliHost::Create(WayfarerController& controller) {
    controller_ = &controller;
    // ArmStep and KillStep compare the calling thread with this one to decide whether they may
    // touch armed_ directly.
    thread_ = ::GetCurrentThreadId();
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CliHost::WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    if (::RegisterClassExW(&windowClass) == 0) {
        return false;
    }
    // The `this` passed as the creation parameter reaches WindowProc in WM_NCCREATE, which stores
    // it in GWLP_USERDATA for every later message.
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, this);
    return window_ != nullptr;
}

LRESULT CALLBACK CliHost::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Messages that arrive before WM_NCCREATE find no pointer yet and go straight to
    // DefWindowProcW.
    auto* self = reinterpret_cast<CliHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        // Messages handled here are the posted arm and kill requests; anything that is not an arm
        // is recorded as a kill.
        if (HandleWindowTimerMessage(window, message, wParam, lParam)) {
            // A worker's arming or kill, made now: Idle() must see it.
            if (message == kArmTimerMessage) {
                self->armed_.insert(static_cast<int>(wParam));
            } else {
                self->armed_.erase(static_cast<int>(wParam));
            }
            return 0;
        }
        switch (message) {
            case WM_TIMER:
                self->OnStep(static_cast<int>(wParam));
                return 0;
            // Nothing to do: the message only makes GetMessageW in the main loop return, so the
            // loop can see that the run is over.
            case kWorkerDoneMessage:
                return 0;
            default:
                break;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void CliHost::OnStep(int id) {
    // Step 1 polls for a document; once the worker has ended and a poll has
    // still found none, no document will come.
    const bool workerEnded = id == step::kConfigPoll && !controller_->configThread();
    controller_->OnTimer(id);
    if (workerEnded && !controller_->Document().configLoaded) {
        stepOneFailed_ = true;
    }
}

// USER_TIMER_MINIMUM applies to 0: the step still runs from the loop.
void CliHost::ArmStep(int id, uint32_t delayMs) {
    ArmWindowTimer(window_, static_cast<UINT_PTR>(id), delayMs);
    // From a worker the arming is posted; the window procedure records it.
    if (::GetCurrentThreadId() == thread_) {
        armed_.insert(id);
    }
}

void CliHost::KillStep(int id) {
    KillWindowTimer(window_, static_cast<UINT_PTR>(id));
    if (::GetCurrentThreadId() == thread_) {
        armed_.erase(id);
    }
}

void CliHost::CallScript(const char* function, const std::vector<ScriptArg>& args) {
    if (options_.json) {
        PrintLine(PageCallJson(function, args));
        return;
    }
    const std::string text = DescribePageCall(function, args);
    if (!text.empty()) {
        PrintLine(text);
    }
}

bool CliHost::StartWorker(WorkerKind, std::function<void()> body) {
    // Counted before the thread exists, so Idle cannot report idle in the gap before the body
    // starts; a failed start takes the count back.
    workers_.fetch_add(1);
    const HWND window = window_;
    std::atomic<int>* workers = &workers_;
    std::thread thread;
    try {
        thread = std::thread([body = std::move(body), window, workers] {
            body();
            // The count drops before the wake-up is posted, so the woken loop already sees it
            // lowered.
            workers->fetch_sub(1);
            ::PostMessageW(window, kWorkerDoneMessage, 0, 0);
        });
    } catch (...) {
        workers_.fetch_sub(1);
        return false;
    }
    thread.detach();  // never joined: the process ends without waiting
    return true;
}

void CliHost::RequestQuit() {
    quit_ = true;
    ::PostQuitMessage(0);
}

int CliHost::Prompt(int textId, int headingId, int firstChoiceId) {
    // With /no the printed choice is the text id after firstChoiceId; the returned answer is kIdNo
    // or kIdYes either way.
    const int choice = options_.answerNo ? firstChoiceId + 1 : firstChoiceId;
    const std::string text = Text(headingId) + "：" + Text(textId) + " → " + Text(choice);
    if (options_.json) {
        PrintLine("{\"prompt\":" + std::to_string(textId) + ",\"text\":" + JsonString(text) + ",\"answer\":" +
                  std::to_string(options_.answerNo ? kIdNo : kIdYes) + "}");
    } else {
        PrintLine(text);
    }
    return options_.answerNo ? kIdNo : kIdYes;
}

int CliHost::Notice(int textId, int headingId) {
    std::string text = Text(textId);
    if (headingId != 0) {
        text = Text(headingId) + "：" + text;
    }
    if (options_.json) {
        PrintLine("{\"notice\":" + std::to_string(textId) + ",\"text\":" + JsonString(text) + "}");
    } else {
        PrintLine(text);
    }
    return IDOK;
}

void CliHost::Refused(Refusal what) {
    const int textId = RefusalText(what);
    if (options_.json) {
        PrintLine(std::string("{\"refused\":") + JsonString(RefusalReason(what)) + ",\"notice\":" +
                  std::to_string(textId) + ",\"text\":" + JsonString(Text(textId)) + "}");
    } else {
        PrintLine(Text(textId));
    }
}

void CliHost::PrintLine(const std::string& line) {
    // Workers and the loop print concurrently; the lock keeps each line whole.
    std::lock_guard<std::mutex> lock(printLock_);
    WriteUtf8(stdout, line);
}

void CliHost::PrintNote(const std::string& line) {
    std::lock_guard<std::mutex> lock(printLock_);
    WriteUtf8(stderr, line);
}

void CliHost::PrintSource(ConfigSource source, bool ownFile) {
    struct Name {
        const char* json;
        const char* text;
    };
    // ConfigSource::None keeps this name.
    Name name{"none", "无"};
    switch (source) {
    case ConfigSource::Server: name = {"server", "银行服务器"}; break;
    case ConfigSource::LocalCopy: name = {"local copy", "本地副本"}; break;
    // With /config-file the built-in source is the given file, so it is named as such.
    case ConfigSource::BuiltIn: name = ownFile ? Name{"file", "指定文件"} : Name{"built-in", "内置默认配置"}; break;
    case ConfigSource::None: break;
    }
    if (options_.json) {
        PrintLine(std::string("{\"configuration\":\"") + name.json + "\"}");
    } else {
        PrintLine(std::string("配置文件：") + name.text);
    }
}

void CliHost::PrintNewerAssistant(const std::string& version) {
    if (options_.json) {
        PrintLine("{\"newerAssistant\":" + JsonString(version) + "}");
    } else {
        PrintLine("银行已发布新版网银助手（" + version + "），请下载安装");
    }
}

bool CliHost::Idle() const {
    if (workers_.load() != 0) {
        return false;
    }
    // A worker's last arming may still be on its way to the window.
    MSG pending;
    // An arming posted by a worker but not yet recorded in armed_ still counts as pending work.
    if (::PeekMessageW(&pending, window_, kArmTimerMessage, kKillTimerMessage, PM_NOREMOVE)) {
        return false;
    }
    for (const int id : armed_) {
        // A download-progress step left armed with no worker running leads nowhere, so it does not
        // keep the run going.
        if (id != step::kDownloadProgress) {
            return false;
        }
    }
    return true;
}

}  // namespace wayfarer
