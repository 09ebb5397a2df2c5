/*
 * Tests the path helpers. They count the UTF-16 units of UTF-8 text and whether it fits kMaxUnits,
 * join two parts with one backslash, and expand %name% references. They also find the program of a
 * command line that names no folder. In expansion, system folder names take their value only from
 * a system-value function (here test::Wow64SystemValue) and other names from an environment
 * lookup. The stub UserEnvironment returns a user folder for every system name, so any leak from
 * the environment would show in the expected text.
 */
#include "common/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/system_values.h"

namespace wayfarer::path {
namespace {

// Valid sequences count as UTF-16 would: one unit up to three bytes, two for four bytes. Each byte
// of a cut, overlong, surrogate or out-of-range sequence counts as one unit, e.g.
// "\xF4\x90\x80\x80" is 4.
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

// Fits compares UTF-16 units, not bytes, with kMaxUnits: kMaxUnits ASCII letters fit, and one more
// does not.
TEST(PathFits, BoundaryIsMaxPathWithTerminator) {
    EXPECT_TRUE(Fits(std::string(kMaxUnits, 'a')));
    EXPECT_FALSE(Fits(std::string(kMaxUnits + 1, 'a')));
    // 130 Chinese characters are 390 bytes but 130 units: they fit.
    std::string chinese;
    for (int i = 0; i < 130; ++i) {
        // Each pass adds three bytes but one unit, so 130 passes give 390 bytes and 130 units.
        chinese += "\xE7\xBD\x91";
    }
    EXPECT_TRUE(Fits(chinese));
}

// Join drops every trailing backslash of the first part before adding one, so "C:\Temp\\" and
// "C:\Temp" both give "C:\Temp\a.exe".
TEST(PathJoin, OneBackslashBetweenParts) {
    EXPECT_EQ(Join("C:\\Temp\\", "DownTmp"), "C:\\Temp\\DownTmp");
    EXPECT_EQ(Join("C:\\Temp", "DownTmp"), "C:\\Temp\\DownTmp");
    EXPECT_EQ(Join("C:\\Temp\\\\", "a.exe"), "C:\\Temp\\a.exe");
}

// The user's environment as an elevated process inherits it: HKCU\Environment
// points the system folders' names at folders the user owns.
std::optional<std::wstring> UserEnvironment(std::wstring_view name) {
    // TEMP and "empty" stand for ordinary names that have values. An empty value still expands, to
    // nothing.
    if (name == L"TEMP") {
        return std::wstring(L"C:\\Users\\u\\Temp");
    }
    if (name == L"empty") {
        return std::wstring();
    }
    // Any system folder name gets a user-owned folder here. A result containing "fake" would mean
    // the environment was consulted for it.
    if (environment::SystemValueNamed(name)) {
        return std::wstring(L"C:\\Users\\u\\fake");
    }
    return std::nullopt;
}

// Case does not matter for system names, and "(x86)" is part of a name. ProgramFiles gives the
// (x86) folder, as Wow64SystemValue reports it, and ProgramW6432 the other folder.
TEST(PathExpandReferences, SystemFolderNamesNeverComeFromTheEnvironment) {
    struct Case {
        const wchar_t* text;
        const wchar_t* expanded;
    } const cases[] = {
        {L"%windir%\\system32\\x.dll", L"C:\\Windows\\system32\\x.dll"},
        {L"%WINDIR%\\a", L"C:\\Windows\\a"},
        {L"%SystemRoot%\\a", L"C:\\Windows\\a"},
        {L"%systemroot%%WinDir%", L"C:\\WindowsC:\\Windows"},
        {L"%ProgramFiles%\\Bank\\x.ocx", L"C:\\Program Files (x86)\\Bank\\x.ocx"},
        {L"%PROGRAMFILES%\\a", L"C:\\Program Files (x86)\\a"},
        {L"%programfiles%\\a", L"C:\\Program Files (x86)\\a"},
        {L"%ProgramFiles(x86)%\\a", L"C:\\Program Files (x86)\\a"},
        {L"%PROGRAMFILES(X86)%\\a", L"C:\\Program Files (x86)\\a"},
        {L"%ProgramW6432%\\a", L"C:\\Program Files\\a"},
        {L"%CommonProgramFiles%\\a", L"C:\\Program Files (x86)\\Common Files\\a"},
        {L"%CommonProgramFiles(x86)%\\a", L"C:\\Program Files (x86)\\Common Files\\a"},
        {L"%CommonProgramW6432%\\a", L"C:\\Program Files\\Common Files\\a"},
        {L"%ProgramData%\\a", L"C:\\ProgramData\\a"},
        {L"%ALLUSERSPROFILE%\\a", L"C:\\ProgramData\\a"},
        {L"%SystemDrive%\\a", L"C:\\a"},
        {L"%Public%\\a", L"C:\\Users\\Public\\a"},
        {L"%ComSpec%", L"C:\\Windows\\system32\\cmd.exe"},
        // Other names keep their expansion from the environment.
        {L"%TEMP%\\DownTmp", L"C:\\Users\\u\\Temp\\DownTmp"},
        {L"%TEMP%%windir%", L"C:\\Users\\u\\TempC:\\Windows"},
        {L"%empty%x", L"x"},
        // An unset name keeps its text, and the scan resumes at its closing
        // '%', as the system's own expansion does: the windir after it is
        // still the system's.
        {L"%unset%", L"%unset%"},
        {L"%unset%windir%\\a", L"%unsetC:\\Windows\\a"},
        {L"%unset%ProgramFiles%\\a", L"%unsetC:\\Program Files (x86)\\a"},
        {L"100%", L"100%"},
        {L"%%windir%", L"%C:\\Windows"},
        {L"%%ProgramFiles%%", L"%C:\\Program Files (x86)%"},
        {L"%ProgramFiles%ProgramFiles%", L"C:\\Program Files (x86)ProgramFiles%"},
        {L"%", L"%"},
        {L"%%", L"%%"},
        {L"a%windir", L"a%windir"},
        {L"%ProgramFiles", L"%ProgramFiles"},
        // Near misses are ordinary names.
        {L"%windir2%", L"%windir2%"},
        {L"%win dir%", L"%win dir%"},
        {L"%ProgramFiles %", L"%ProgramFiles %"},
        {L"%ProgramFilesx86%", L"%ProgramFilesx86%"},
        {L"", L""},
        {L"no references", L"no references"},
    };
    // Every input here must expand. Unmatched or unknown references stay as text rather than
    // making the result nullopt, e.g. "%ProgramFiles%ProgramFiles%" expands the first name, and
    // the rest has no closing '%'.
    for (const auto& c : cases) {
        // nullopt from ExpandReferences means a failure, not "nothing to expand".
        const std::optional<std::wstring> expanded = ExpandReferences(c.text, test::Wow64SystemValue, UserEnvironment);
        ASSERT_TRUE(expanded.has_value()) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(*expanded, c.expanded) << testing::PrintToString(std::wstring(c.text));
    }
}

// A system name without a value makes the whole result nullopt, even next to a %TEMP% that would
// resolve. Text that does not name it still expands.
TEST(PathExpandReferences, ASystemFolderWithoutValueFailsOnlyWhereItIsNamed) {
    // 32-bit Windows has no (x86) or W6432 folders; a folder the system could
    // not report has no value either. Never the environment's instead.
    const auto system32Bit = [](environment::SystemValue value) {
        using environment::SystemValue;
        // Only these four values are empty; every other value comes from Wow64SystemValue.
        return value == SystemValue::ProgramFilesX86 || value == SystemValue::ProgramFilesW6432 ||
                       value == SystemValue::CommonFilesX86 || value == SystemValue::CommonFilesW6432
                   ? std::wstring()
                   : test::Wow64SystemValue(value);
    };
    const auto nothing = [](environment::SystemValue) { return std::wstring(); };
    for (const wchar_t* text : {L"%ProgramFiles(x86)%\\a", L"%ProgramW6432%\\a", L"%commonprogramfiles(x86)%",
                                L"%CommonProgramW6432%\\a", L"%TEMP%%ProgramW6432%"}) {
        EXPECT_FALSE(ExpandReferences(text, system32Bit, UserEnvironment).has_value())
            << testing::PrintToString(std::wstring(text));
    }
    // ProgramFiles is not among the four, so it still expands.
    EXPECT_EQ(ExpandReferences(L"%ProgramFiles%\\a", system32Bit, UserEnvironment),
              std::wstring(L"C:\\Program Files (x86)\\a"));
    EXPECT_FALSE(ExpandReferences(L"%windir%\\a", nothing, UserEnvironment).has_value())
        << "never the environment's windir instead";
    // A null system-value function counts as no value for any system name, as nothing does.
    EXPECT_FALSE(ExpandReferences(L"%ProgramData%\\a", nullptr, UserEnvironment).has_value());
    EXPECT_EQ(ExpandReferences(L"%TEMP%\\a", nothing, UserEnvironment), std::wstring(L"C:\\Users\\u\\Temp\\a"));
    // With no environment lookup every ordinary name is unset, so it stays as written.
    EXPECT_EQ(ExpandReferences(L"%TEMP%", test::Wow64SystemValue, nullptr), std::wstring(L"%TEMP%"))
        << "no lookup: nothing is set";
}

// The optional fourth argument is the name comparison. The test shows it is also used against the
// table of system names, so both sides match names alike.
TEST(PathExpandReferences, SystemNamesAreMatchedAsTheEnvironmentMatchesNames) {
    // An environment that takes U+0131 (dotless i) for 'I', as an upper-case
    // table may: "ProgramF\u0131les" is then ProgramFiles to it, and must be
    // to the table too, or the user's value would come through that name.
    const auto upper = [](wchar_t c) -> wchar_t {
        // Upper-cases ASCII a–z, maps U+0131 to 'I', and leaves every other unit as it is.
        return c == 0x0131 ? L'I' : (c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c);
    };
    const environment::NamesEqual equal = [&upper](std::wstring_view a, std::wstring_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&upper](wchar_t x, wchar_t y) {
                   return upper(x) == upper(y);
               });
    };
    const auto userEnvironment = [&equal](std::wstring_view name) -> std::optional<std::wstring> {
        if (equal(name, L"ProgramFiles")) {
            return std::wstring(L"C:\\Users\\u\\fake");
        }
        return std::nullopt;
    };
    const std::wstring dotless = L"%ProgramF\u0131les%\\a";
    EXPECT_EQ(ExpandReferences(dotless, test::Wow64SystemValue, userEnvironment, equal),
              std::wstring(L"C:\\Program Files (x86)\\a"));
    // The comparison given is the one used: without it the name is another.
    EXPECT_EQ(ExpandReferences(dotless, test::Wow64SystemValue, userEnvironment), std::wstring(L"C:\\Users\\u\\fake\\a"));
}

// From the cases: the first token, unquoted, is the program. It gets ".exe" unless it already ends
// in ".exe" or ".com", and its case is kept. Any folder, drive prefix, '/', UNC path, leading
// blank or empty quotes gives empty.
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
