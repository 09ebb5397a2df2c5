/*
 * Checks WindowsEnvironment against the real system through the CheckItems that uses it: the
 * temporary folder and the DownTmp folder for downloads, environment expansion through the ANSI
 * code page, the Windows folder taken from the system rather than from the process's variables,
 * and the system's major version behind the NT conditions. The tests change process environment
 * variables and set them back before returning.
 */
#include "config/windows_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace wayfarer {
namespace {

TEST(WindowsEnvironment, DownloadPathsLandInDownTmp) {
    WindowsEnvironment env;
    const std::string temp = env.TempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');

    const std::wstring folder = Utf8ToWide(temp + "DownTmp");
    RemoveDirectoryW(folder.c_str());  // only succeeds when empty; fine either way

    CheckItems doc(env);
    // The download path is DownTmp under the temporary folder plus the url's last path segment,
    // and the call creates the folder.
    EXPECT_EQ(doc.TempDownloadPath("https://download.example/dir/setup.exe"),
              temp + "DownTmp\\setup.exe");
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the folder was created";
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(WindowsEnvironment, ExpandsThroughTheAnsiCodePage) {
    WindowsEnvironment env;
    wchar_t windir[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windir, MAX_PATH), 0u);
    EXPECT_EQ(env.ExpandEnvironment("%windir%\\system32\\a.dll"),
              WideToUtf8(windir) + "\\system32\\a.dll");

    // "网银" in a variable: survives when the code page can hold it.
    ASSERT_TRUE(SetEnvironmentVariableW(L"WAYFARER_CN", L"C:\\\x7F51\x94F6"));
    const std::string expanded = env.ExpandEnvironment("%WAYFARER_CN%\\x");
    // Only under code page 936 can the two characters be kept, and they come back as UTF-8;
    // elsewhere they may be replaced, so only a non-empty result is required.
    if (GetACP() == 936) {
        EXPECT_EQ(expanded, "C:\\\xE7\xBD\x91\xE9\x93\xB6\\x");
    } else {
        EXPECT_FALSE(expanded.empty());
    }

    const std::wstring tooLong(300, L'z');
    ASSERT_TRUE(SetEnvironmentVariableW(L"WAYFARER_CN", tooLong.c_str()));
    // A 300-character value gives an empty result rather than part of one.
    EXPECT_TRUE(env.ExpandEnvironment("%WAYFARER_CN%").empty());
    SetEnvironmentVariableW(L"WAYFARER_CN", nullptr);
}

// An elevated process inherits the user's environment: a "local" path of
// the document under %windir% must still name the system's Windows folder.
TEST(WindowsEnvironment, WindowsFolderComesFromTheSystemNotTheUser) {
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring user = std::wstring(temp) + L"wayfarer-user-windows";
    // Both variables point to a folder of the user's choosing, yet the expected paths come from
    // GetSystemWindowsDirectoryW; "%SYSTEMROOT%" in the document also shows the name is matched
    // without regard to case.
    ASSERT_TRUE(SetEnvironmentVariableW(L"windir", user.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"SystemRoot", user.c_str()));
    WindowsEnvironment env;
    CheckItems doc(env);
    ASSERT_TRUE(doc.LoadFromText(
        "<checkitems><item name=\"c\" type=\"SafeActiveX\">"
        "<file local=\"%windir%\\wfplant\\ctl.dll\" remote=\"https://download.example/ctl.dll\" install=\"regserver\"/>"
        "<file local=\"%SYSTEMROOT%\\system32\\b.dll\"/>"
        "</item></checkitems>"));
    ASSERT_EQ(doc.items.size(), 1u);
    ASSERT_EQ(doc.items[0].files.size(), 2u);
    EXPECT_EQ(doc.items[0].files[0].local, WideToUtf8(windows) + "\\wfplant\\ctl.dll");
    EXPECT_EQ(doc.items[0].files[1].local, WideToUtf8(windows) + "\\system32\\b.dll");
    // The process's environment is its own for its one test; put back anyway.
    SetEnvironmentVariableW(L"windir", windows);
    SetEnvironmentVariableW(L"SystemRoot", windows);
}

TEST(WindowsEnvironment, InstallerConditionsFollowTheSystem) {
    WindowsEnvironment env;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(env.OsMajorVersion(), info.dwMajorVersion);
    CheckItems doc(env);
    // ConditionHolds answers from the system's version, here NT 6 but not NT 5.
    EXPECT_TRUE(doc.ConditionHolds("NT6")) << "every supported system is NT 6 or later";
    EXPECT_FALSE(doc.ConditionHolds("NT5"));
}

}  // namespace
}  // namespace wayfarer
