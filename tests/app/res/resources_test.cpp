// The resources built into wayfarer.exe, read from the executable itself:
// message texts, the window template, icon, version block, manifest and the
// built-in configuration document.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/res/resource.h"
#include "app/window/messages.h"
#include "common/handles.h"
#include "tests/app/process_runner.h"

namespace wayfarer {
namespace {

// The executable is mapped once for the whole suite as a data file, so its resources are read
// without running any of its code.
class WayfarerResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = LoadLibraryExW(test::Widen(WAYFARER_EXE).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // SetUpTestSuite cannot fail a test, so each test checks the load here instead.
    void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load " << WAYFARER_EXE; }

    // Returns a copy of the raw resource bytes; a missing resource or a failed lock gives an empty
    // string, which the callers' size or emptiness checks then reject.
    static std::string Bytes(const wchar_t* type, const wchar_t* name) {
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = LoadResource(module_, found);
        const char* data = static_cast<const char*>(LockResource(loaded));
        return data == nullptr ? std::string() : std::string(data, SizeofResource(module_, found));
    }

    static HMODULE module_;
};
HMODULE WayfarerResources::module_ = nullptr;

TEST_F(WayfarerResources, MessageTextsAreTheApplicationsOwn) {
    const struct {
        int id;
        const wchar_t* text;
    } table[] = {
        {135, L"IE缓存清除成功"},
        {136, L"Lunmar银行网银助手"},
        {137, L"正在进行检测"},
        {138, L"检测完毕"},
        {139, L"应用程序有更新，并且已经下载完毕\n是否立即应用更新"},
        {140, L"修复完成"},
        {141, L"SSL缓存清除成功"},
        {142, L"更新程序"},
        {143, L"立即更新程序"},
        {144, L"下次启动更新"},
        {145, L"下载失败，是否继续下一个"},
        {146, L"下载发生错误"},
        {147, L"继续下载下一项"},
        {148, L"停止下载"},
        {149, L"安装失败，是否继续下一个"},
        {150, L"安装时发生了一个错误"},
        {151, L"继续安装下一项"},
        {152, L"停止安装"},
        {153, L"系统对时成功"},
        {154, L"系统对时失败，请手工对时"},
        {155, L"下载配置文件失败，请确认你的电脑能够访问银行网站"},
        {156, L"为了您更方便的使用我行网银助手，请您立即更新程序。"},
        {157, L"Edge IE模式设置成功，请您关闭并重新打开Edge浏览器后再登录网银"},
        {158, L"本地保存的配置文件可能被其他程序改动过，本次不使用，已改用程序内置的配置"},
        {159, L"未能从银行服务器取得配置文件，为了您的安全，本次不下载安装控件和驱动，请确认你的电脑能够访问银行网站后重新检测"},
        {160, L"下载地址既不是https，也没有校验码，为了您的安全，已拒绝下载"},
        {161, L"未能从银行服务器取得配置文件，本次不更新程序"},
        {162, L"配置文件指定的安装位置可能被其他程序改动，为了您的安全，已拒绝安装到该位置"},
        {163, L"在网银助手所在的文件夹中发现了USBKey驱动文件，该文件夹不受保护，为了您的安全，本次未加载。请安装USBKey驱动程序后重新检测"},
        {164, L"网银助手无法启动：有其他程序占用了网银助手的启动锁。请关闭其他程序或重新启动电脑后再试"},
        {165, L"下载的文件没有数字签名，为了您的安全，已拒绝安装，是否继续下一个"},
        {166, L"下载的文件在签名之后被改动过，为了您的安全，已拒绝安装，是否继续下一个"},
        {167, L"下载的文件不是由银行认可的厂商签名的，为了您的安全，已拒绝安装，是否继续下一个"},
        {168, L"下载的文件的数字签名无效，为了您的安全，已拒绝安装，是否继续下一个"},
        {169, L"数字签名验证未通过"},
        {170, L"下载的新版网银助手没有银行的有效数字签名，为了您的安全，本次不更新程序"},
        {171, L"本版本未设置银行的签名证书，为了您的安全，网银助手不自动更新"},
        {172, L"本版本未设置控件和驱动厂商的签名证书，为了您的安全，不下载安装控件和驱动"},
        {173, L"从银行服务器取得的配置文件没有银行的数字签名，为了您的安全，本次不使用，已改用本机保存的或程序内置的配置"},
        {174, L"从银行服务器取得的配置文件未通过数字签名验证（网络可能被劫持，或需要先登录网络），为了您的安全，本次不使用，已改用本机保存的或程序内置的配置"},
        {175, L"从银行服务器取得的配置文件不是由银行认可的证书签名的，为了您的安全，本次不使用，已改用本机保存的或程序内置的配置"},
        {176, L"从银行服务器取得的配置文件比本机已使用过的版本旧，为了您的安全，本次不使用，已改用本机保存的或程序内置的配置"},
        {177, L"从银行服务器取得的配置文件已过期，为了您的安全，本次不使用，已改用本机保存的或程序内置的配置。请确认电脑的日期和时间正确"},
        {178, L"本版本未设置银行配置文件的签名证书，配置文件仅用于检测，为了您的安全，不据此修复、安装或更新"},
        {179, L"网银助手无法使用受保护的文件夹保存银行的配置文件，配置文件仅用于检测，为了您的安全，不据此修复、安装或更新。请以管理员身份运行网银助手"},
        {180, L"当前使用的配置文件仅用于检测，为了您的安全，不据此修复、安装或更新"},
        {181, L"配置文件指定的安装命令不是运行下载的安装程序本身，为了您的安全，已拒绝运行"},
        {182, L"配置文件要求写入的部分注册表项不在允许的范围内，为了您的安全，未写入这些项"},
        {183, L"配置文件要求加入可信站点的部分网址不属于银行的网站，为了您的安全，未加入这些网址"},
        {184, L"本机保存的配置文件已过期或版本过旧，本次不使用，已改用程序内置的配置"},
    };
    // The table covers ids 135 through 184 with no gaps, fifty entries, each compared as wide
    // text.
    for (const auto& entry : table) {
        EXPECT_EQ(LoadText(module_, entry.id), entry.text) << "string " << entry.id;
    }
    // The ids just before and after the table are expected to load as empty, so the block holds no
    // other strings at its edges.
    EXPECT_EQ(LoadText(module_, 134), L"");
    EXPECT_EQ(LoadText(module_, 185), L"");
}

// The extended dialog template's fixed head, then its variable-length parts.
TEST_F(WayfarerResources, WindowTemplateIsAnEmptyExtendedDialog) {
    const std::string raw = Bytes(RT_DIALOG, MAKEINTRESOURCEW(IDD_WAYFARER_DIALOG));
    // The fixed head is 26 bytes: dlgVer, signature (2 each), helpID, exStyle, style (4 each),
    // cDlgItems, x, y, cx, cy (2 each); hence exStyle at 8, style at 12, cx at 22 and cy at 24.
    ASSERT_GE(raw.size(), 26u);
    // memcpy reads the little-endian fields without needing aligned offsets in the string buffer.
    auto word = [&](size_t at) {
        WORD w;
        std::memcpy(&w, raw.data() + at, sizeof(w));
        return w;
    };
    auto dword = [&](size_t at) {
        DWORD d;
        std::memcpy(&d, raw.data() + at, sizeof(d));
        return d;
    };
    EXPECT_EQ(word(0), 1) << "dlgVer";
    EXPECT_EQ(word(2), 0xFFFF) << "extended template";
    EXPECT_EQ(dword(8), static_cast<DWORD>(WS_EX_APPWINDOW));
    const DWORD style = dword(12);
    const DWORD wanted = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                         DS_MODALFRAME | DS_SETFONT;
    EXPECT_EQ(style, wanted);
    EXPECT_EQ(word(16), 0) << "no controls";
    // Width 355 and height 233 are in dialog units, not pixels.
    EXPECT_EQ(word(22), 355);
    EXPECT_EQ(word(24), 233);

    // Menu, class, title: zero-terminated UTF-16 (an empty menu and class
    // are a single zero), then the font's size, weight, italic, charset, face.
    std::vector<std::wstring> texts;
    size_t at = 26;
    for (int i = 0; i < 3; ++i) {
        std::wstring text;
        // The bound stops at the end of the buffer if a string has no terminating zero.
        for (; at + 1 < raw.size() && word(at) != 0; at += 2) {
            text.push_back(static_cast<wchar_t>(word(at)));
        }
        // Steps past the zero terminator to the start of the next string.
        at += 2;
        texts.push_back(text);
    }
    EXPECT_EQ(texts[0], L"");
    EXPECT_EQ(texts[1], L"");
    EXPECT_EQ(texts[2], L"Lunmar银行网银助手 1.0.0.1");
    // With DS_SETFONT the title is followed by point size and weight (2 bytes each), then italic
    // and charset (1 byte each); adding 6 lands on the typeface name.
    EXPECT_EQ(word(at), 9) << "points";
    std::wstring face;
    for (at += 6; at + 1 < raw.size() && word(at) != 0; at += 2) {
        face.push_back(static_cast<wchar_t>(word(at)));
    }
    EXPECT_EQ(face, L"MS Shell Dlg");
}

TEST_F(WayfarerResources, IconGroupHasTheSizesWindowsAsksFor) {
    const std::string group = Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
    // GRPICONDIR is 6 bytes (reserved, type, count) followed by count 14-byte entries; four icons
    // make 6 + 56 = 62 bytes.
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof(count));
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> widths;
    for (WORD i = 0; i < count; ++i) {
        const unsigned char width = static_cast<unsigned char>(group[6 + 14 * i]);
        // A width byte of 0 stands for 256 pixels, because the field holds only 0 to 255.
        widths.push_back(width == 0 ? 256 : width);
    }
    for (int size : {16, 32, 48, 256}) {
        EXPECT_NE(std::find(widths.begin(), widths.end(), size), widths.end()) << size << " px";
    }
    // Beyond the directory, this proves a 16-pixel icon actually loads from the image.
    EXPECT_NE(LoadImageW(module_, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 16, 16, 0), nullptr);
}

TEST_F(WayfarerResources, VersionIsOneZeroZeroOne) {
    const std::wstring path = test::Widen(WAYFARER_EXE);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The MS word holds major and minor, the LS word build and revision, so 0x00010000 and
    // 0x00000001 read as 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    wchar_t* text = nullptr;
    // The block key joins a four-digit hex language id and a four-digit hex code page; a string
    // table under any other key is not found here and the assertion fails.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\080404b0\\FileVersion",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), L"1.0.0.1");
}

TEST_F(WayfarerResources, ManifestAsksForElevationCommonControlsAndDpiAwareness) {
    // Resource id 1 is the manifest the loader reads when the executable starts a process.
    const std::string manifest = Bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty());
    const char* const required[] = {
        "level=\"requireAdministrator\"",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        ">true</dpiAware>",
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
    };
    // Each check is a plain substring search, so spacing, quoting and attribute order must match
    // the text exactly.
    for (const char* text : required) {
        EXPECT_NE(manifest.find(text), std::string::npos) << text;
    }
}

TEST_F(WayfarerResources, BuiltInDocumentIsTheSourceFileByteForByte) {
    // Binary mode keeps line endings untranslated, so the comparison is byte for byte.
    std::ifstream in(WAYFARER_SOURCE_DIR "/app/res/item.xml", std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    // Type 23 is RT_HTML; the document is stored under a string name rather than an id.
    EXPECT_EQ(Bytes(MAKEINTRESOURCEW(23), L"item.xml"), source) << "found by name in any case";
}

TEST_F(WayfarerResources, PageIsHtmlResource104) {
    // The page is optional in this tree; without its source script the test is skipped rather than
    // failed.
    if (GetFileAttributesW(test::Widen(WAYFARER_SOURCE_DIR "/app/res/page.rc").c_str()) ==
        INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "this tree has no page yet (app/res/page.rc)";
    }
    // The page is looked up under the same RT_HTML type but by numeric id.
    const std::string page = Bytes(MAKEINTRESOURCEW(23), MAKEINTRESOURCEW(IDR_HTML_PAGE));
    EXPECT_NE(page.find("setState"), std::string::npos);
}

}  // namespace
}  // namespace wayfarer
