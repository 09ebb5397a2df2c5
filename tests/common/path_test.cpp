#include "common/path.h"

#include <gtest/gtest.h>

#include <string>

namespace wayfarer::path {
namespace {

TEST(PathUtf16Length, CountsWhatTheWideCallsWillSee) {
    struct Case {
        const char* what;
        std::string text;
        size_t units;
    } const cases[] = {
        {"ascii", "C:\\Temp\\a.exe", 13},
        {"two-byte", "\xC3\xA9", 1},
        {"chinese, three bytes each", "\xE7\xBD\x91\xE9\x93\xB6", 2},
        {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80", 2},
        {"lone continuation byte", "\x80", 1},
        {"cut sequence counts each byte", "\xE7\xBD", 2},
        {"overlong encoding is invalid", "\xC0\xAF", 2},
        {"encoded surrogate is invalid", "\xED\xA0\x80", 3},
        {"above U+10FFFF is invalid", "\xF4\x90\x80\x80", 4},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16Length(c.text), c.units) << c.what;
    }
}

TEST(PathFits, BoundaryIsMaxPathWithTerminator) {
    EXPECT_TRUE(Fits(std::string(kMaxUnits, 'a')));
    EXPECT_FALSE(Fits(std::string(kMaxUnits + 1, 'a')));
    // 130 Chinese characters are 390 bytes but 130 units: they fit.
    std::string chinese;
    for (int i = 0; i < 130; ++i) {
        chinese += "\xE7\xBD\x91";
    }
    EXPECT_TRUE(Fits(chinese));
}

TEST(PathJoin, OneBackslashBetweenParts) {
    EXPECT_EQ(Join("C:\\Temp\\", "DownTmp"), "C:\\Temp\\DownTmp");
    EXPECT_EQ(Join("C:\\Temp", "DownTmp"), "C:\\Temp\\DownTmp");
    EXPECT_EQ(Join("C:\\Temp\\\\", "a.exe"), "C:\\Temp\\a.exe");
}

// The user's environment as an elevated process inherits it: windir and
// SystemRoot point at a folder the user owns.
std::optional<std::wstring> UserEnvironment(std::wstring_view name) {
    if (name == L"TEMP") {
        return std::wstring(L"C:\\Users\\u\\Temp");
    }
    if (name == L"windir" || name == L"SystemRoot" || name == L"WINDIR") {
        return std::wstring(L"C:\\Users\\u\\fake");
    }
    if (name == L"empty") {
        return std::wstring();
    }
    return std::nullopt;
}

TEST(PathExpandReferences, SystemFolderNamesNeverComeFromTheEnvironment) {
    const wchar_t* const windows = L"C:\\Windows";
    struct Case {
        const wchar_t* text;
        const wchar_t* expanded;
    } const cases[] = {
        {L"%windir%\\system32\\x.dll", L"C:\\Windows\\system32\\x.dll"},
        {L"%WINDIR%\\a", L"C:\\Windows\\a"},
        {L"%SystemRoot%\\a", L"C:\\Windows\\a"},
        {L"%systemroot%%WinDir%", L"C:\\WindowsC:\\Windows"},
        // Other names keep their expansion from the environment.
        {L"%TEMP%\\DownTmp", L"C:\\Users\\u\\Temp\\DownTmp"},
        {L"%TEMP%%windir%", L"C:\\Users\\u\\TempC:\\Windows"},
        {L"%empty%x", L"x"},
        // An unset name keeps its text, and the scan resumes at its closing
        // '%', as the system's own expansion does: the windir after it is
        // still the system's.
        {L"%unset%", L"%unset%"},
        {L"%unset%windir%\\a", L"%unsetC:\\Windows\\a"},
        {L"100%", L"100%"},
        {L"%%windir%", L"%C:\\Windows"},
        {L"%", L"%"},
        {L"%%", L"%%"},
        {L"a%windir", L"a%windir"},
        // Near misses are ordinary names.
        {L"%windir2%", L"%windir2%"},
        {L"%win dir%", L"%win dir%"},
        {L"", L""},
        {L"no references", L"no references"},
    };
    for (const auto& c : cases) {
        const std::optional<std::wstring> expanded = ExpandReferences(c.text, windows, UserEnvironment);
        ASSERT_TRUE(expanded.has_value()) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(*expanded, c.expanded) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(PathExpandReferences, UnknownWindowsFolderFailsOnlyWhereItIsNamed) {
    EXPECT_FALSE(ExpandReferences(L"%windir%\\a", L"", UserEnvironment).has_value())
        << "never the environment's windir instead";
    EXPECT_EQ(ExpandReferences(L"%TEMP%\\a", L"", UserEnvironment), std::wstring(L"C:\\Users\\u\\Temp\\a"));
    EXPECT_EQ(ExpandReferences(L"%TEMP%", L"C:\\Windows", nullptr), std::wstring(L"%TEMP%"))
        << "no lookup: nothing is set";
}

TEST(PathBareProgramName, OnlyANameWithoutFolderIsBare) {
    struct Case {
        const wchar_t* line;
        const wchar_t* name;
    } const cases[] = {
        {L"regsvr32 /s \"C:\\a b\\x.dll\"", L"regsvr32.exe"},
        {L"Rundll32 InetCpl.cpl ClearMyTracksByProcess 264", L"Rundll32.exe"},
        {L"regsvr32.exe /s x", L"regsvr32.exe"},
        {L"\"msiexec\" /i x", L"msiexec.exe"},
        {L"setup\t/s", L"setup.exe"},
        {L"tool.com", L"tool.com"},
        {L"\"C:\\Temp\\DownTmp\\setup.exe\" /sp-", L""},
        {L"C:\\Temp\\setup.exe /sp-", L""},
        {L"sub\\setup.exe", L""},
        {L"./setup.exe", L""},
        {L"\\\\server\\share\\setup.exe", L""},
        {L"C:setup.exe", L""},
        {L"", L""},
        {L" leading blank", L""},
        {L"\"\"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BareProgramName(c.line), c.name) << testing::PrintToString(std::wstring(c.line));
    }
}

}  // namespace
}  // namespace wayfarer::path
