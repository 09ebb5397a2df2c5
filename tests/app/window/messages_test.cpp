// Prompt and Notice: what the task dialog (or the fallback message box) is
// given, with the texts of wayfarer.exe's string table.
#include "app/window/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

// What the fakes saw; the fakes are plain functions, so this is global.
struct Seen {
    // Counts the calls to FakeTaskDialog. The main-window test expects 0 to prove that the task
    // dialog was bypassed.
    int taskDialogs = 0;
    HWND owner = nullptr;
    TASKDIALOG_FLAGS flags = 0;
    TASKDIALOG_COMMON_BUTTON_FLAGS commonButtons = 0;
    std::wstring title, heading, content;
    // Keeps a null heading distinct from an empty one. A heading id of 0 must leave
    // pszMainInstruction null.
    bool headingGiven = false;
    std::vector<std::pair<int, std::wstring>> buttons;
    int boxes = 0;
    HWND boxOwner = nullptr;
    std::wstring boxText, boxCaption;
    UINT boxType = 0;
    // How the user answers.
    int choose = IDYES;
    // A failing status returns before any button is written, so the caller is left with the
    // HRESULT alone.
    HRESULT taskStatus = S_OK;
};
// SetUp resets g_seen before each test, so no test sees another test's answers.
Seen g_seen;

// Copies what the caller configured. The title and content pointers are read unconditionally, so
// every call must supply them. With no custom buttons it reports IDOK, as the dialog's own OK
// would.
HRESULT WINAPI FakeTaskDialog(const TASKDIALOGCONFIG* config, int* button, int*, BOOL*) {
    Seen& s = g_seen;
    ++s.taskDialogs;
    s.owner = config->hwndParent;
    s.flags = config->dwFlags;
    s.commonButtons = config->dwCommonButtons;
    s.title = config->pszWindowTitle;
    s.headingGiven = config->pszMainInstruction != nullptr;
    s.heading = s.headingGiven ? config->pszMainInstruction : L"";
    s.content = config->pszContent;
    s.buttons.clear();
    for (UINT i = 0; i < config->cButtons; ++i) {
        s.buttons.emplace_back(config->pButtons[i].nButtonID, config->pButtons[i].pszButtonText);
    }
    if (FAILED(s.taskStatus)) {
        return s.taskStatus;
    }
    *button = s.buttons.empty() ? IDOK : s.choose;
    return S_OK;
}

// Records the call and always answers IDOK, whatever type was asked for.
int WINAPI FakeMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    Seen& s = g_seen;
    ++s.boxes;
    s.boxOwner = owner;
    s.boxText = text;
    s.boxCaption = caption;
    s.boxType = type;
    return IDOK;
}

class MessagesTest : public ::testing::Test {
protected:
    // Loads wayfarer.exe once per suite, for its string table only. If loading fails, module_
    // stays null and each test's SetUp assertion stops that test.
    static void SetUpTestSuite() {
        module_ = LoadLibraryExW(test::Widen(WAYFARER_EXE).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    void SetUp() override {
        ASSERT_NE(module_, nullptr) << "cannot load " << WAYFARER_EXE;
        g_seen = Seen();
    }

    // The arguments are string ids for the content, the heading and the first choice. A heading of
    // 0 means no heading.
    static MessageTexts Texts(int text, int heading, int first) {
        return LoadMessageTexts(module_, text, heading, first);
    }

    // The second API has no task dialog, which forces the message-box fallback.
    const MessageApi withTaskDialog{&FakeTaskDialog, &FakeMessageBox};
    const MessageApi withoutTaskDialog{nullptr, &FakeMessageBox};
    // The fakes only record these handles, so they need not be real windows. The two are kept
    // distinct to show which window owns each kind of dialog.
    const HWND active = reinterpret_cast<HWND>(0x1234);
    const HWND mainWindow = reinterpret_cast<HWND>(0x5678);
    static HMODULE module_;
};
HMODULE MessagesTest::module_ = nullptr;

TEST_F(MessagesTest, PromptOffersTwoCommandLinksUnderTheApplicationsTitle) {
    const struct {
        int text, heading, first;
        const wchar_t* content;
        const wchar_t* headingText;
        const wchar_t* firstChoice;
        const wchar_t* secondChoice;
    } uses[] = {
        {139, 142, 143, L"应用程序有更新，并且已经下载完毕\n是否立即应用更新", L"更新程序", L"立即更新程序", L"下次启动更新"},
        {145, 146, 147, L"下载失败，是否继续下一个", L"下载发生错误", L"继续下载下一项", L"停止下载"},
        {149, 150, 151, L"安装失败，是否继续下一个", L"安装时发生了一个错误", L"继续安装下一项", L"停止安装"},
    };
    for (const auto& use : uses) {
        // The chosen id comes back unchanged from ShowPrompt for both IDYES and IDNO.
        for (int choice : {IDYES, IDNO}) {
            g_seen.choose = choice;
            EXPECT_EQ(ShowPrompt(withTaskDialog, active, mainWindow, Texts(use.text, use.heading, use.first)),
                      choice);
            EXPECT_EQ(g_seen.owner, active) << "owned by the active window";
            EXPECT_EQ(g_seen.flags, 0x51) << "hyperlinks, command links, footer";
            EXPECT_EQ(g_seen.commonButtons, 0) << "no common buttons";
            EXPECT_EQ(g_seen.title, L"Lunmar银行网银助手");
            EXPECT_EQ(g_seen.heading, use.headingText);
            EXPECT_EQ(g_seen.content, use.content);
            // The links carry ids 6 and 7, the values of IDYES and IDNO. A click therefore returns
            // the same ids a yes/no box would.
            const std::vector<std::pair<int, std::wstring>> links = {{6, use.firstChoice},
                                                                     {7, use.secondChoice}};
            EXPECT_EQ(g_seen.buttons, links);
        }
    }
    EXPECT_EQ(g_seen.boxes, 0);
}

// With a heading id of 0, no heading is passed at all. Notices add no buttons of their own and
// rely on the task dialog's built-in OK.
TEST_F(MessagesTest, NoticeShowsTheDefaultOkAndAnEmptyHeadingForZero) {
    const struct {
        int text, heading;
        const wchar_t* content;
        const wchar_t* headingText;
    } uses[] = {
        {141, 0, L"SSL缓存清除成功", nullptr},
        {135, 0, L"IE缓存清除成功", nullptr},
        {155, 146, L"下载配置文件失败，请确认你的电脑能够访问银行网站", L"下载发生错误"},
        {157, 0, L"Edge IE模式设置成功，请您关闭并重新打开Edge浏览器后再登录网银", nullptr},
        {164, 0, L"网银助手无法启动：有其他程序占用了网银助手的启动锁。请关闭其他程序或重新启动电脑后再试", nullptr},
    };
    for (const auto& use : uses) {
        EXPECT_EQ(ShowNotice(withTaskDialog, active, mainWindow, Texts(use.text, use.heading, 0)), IDOK);
        EXPECT_TRUE(g_seen.buttons.empty());
        EXPECT_EQ(g_seen.commonButtons, 0) << "the task dialog's own OK";
        EXPECT_EQ(g_seen.flags, 0x51);
        EXPECT_EQ(g_seen.title, L"Lunmar银行网银助手");
        EXPECT_EQ(g_seen.content, use.content);
        EXPECT_EQ(g_seen.headingGiven, use.headingText != nullptr);
        if (use.headingText != nullptr) {
            EXPECT_EQ(g_seen.heading, use.headingText);
        }
    }
}

// The fallback box is owned by the main window, not the active one. A prompt gets MB_OK only, and
// a notice adds the information icon.
TEST_F(MessagesTest, WithoutTaskDialogsAMessageBoxWithOnlyOk) {
    EXPECT_EQ(ShowPrompt(withoutTaskDialog, active, mainWindow, Texts(145, 146, 147)), IDOK)
        << "callers treat the OK like the first choice";
    EXPECT_EQ(g_seen.boxOwner, mainWindow) << "owned by the main window";
    EXPECT_EQ(g_seen.boxText, L"下载失败，是否继续下一个");
    EXPECT_EQ(g_seen.boxCaption, L"Lunmar银行网银助手");
    EXPECT_EQ(g_seen.boxType, static_cast<UINT>(MB_OK));

    EXPECT_EQ(ShowNotice(withoutTaskDialog, active, mainWindow, Texts(141, 0, 0)), IDOK);
    EXPECT_EQ(g_seen.boxText, L"SSL缓存清除成功");
    EXPECT_EQ(g_seen.boxType, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(g_seen.taskDialogs, 0);
}

// A failed task dialog returns -1 from both calls, and no message box is shown in its place.
TEST_F(MessagesTest, FailingTaskDialogGivesMinusOne) {
    g_seen.taskStatus = E_OUTOFMEMORY;
    EXPECT_EQ(ShowPrompt(withTaskDialog, active, mainWindow, Texts(145, 146, 147)), -1);
    EXPECT_EQ(ShowNotice(withTaskDialog, active, mainWindow, Texts(141, 0, 0)), -1);
    EXPECT_EQ(g_seen.boxes, 0) << "no second box after a failed one";
}

// The manifest's common controls 6 are what bring the task dialog: activate
// wayfarer.exe's own manifest here and ask the way Prompt asks.
TEST(TaskDialogAvailability, WayfarersManifestBringsTheTaskDialog) {
    // Builds an activation context from the executable's manifest, resource 1, the one Windows
    // applies when the process starts.
    const std::wstring exe = test::Widen(WAYFARER_EXE);
    ACTCTXW context{};
    context.cbSize = sizeof(context);
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = exe.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE created = CreateActCtxW(&context);
    ASSERT_NE(created, INVALID_HANDLE_VALUE) << "wayfarer.exe's manifest is not usable";
    // owner releases the context when the test ends, whichever assertion returns first.
    const unique_any<null_handle_traits<HANDLE, &::ReleaseActCtx>> owner(created);
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(created, &cookie));
    // comctl32 is loaded while the context is active, so the version the manifest names is bound.
    // The handle keeps the module loaded after deactivation, so the resolved pointers stay usable.
    const unique_hmodule controls(LoadLibraryW(L"comctl32.dll"));
    ASSERT_TRUE(controls);
    const MessageApi api = SystemMessageApi();
    DeactivateActCtx(0, cookie);
    EXPECT_NE(api.taskDialog, nullptr);
    EXPECT_NE(api.messageBox, nullptr);
}

}  // namespace
}  // namespace wayfarer
