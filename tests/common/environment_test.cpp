/*
 * Tests for the environment code. EnvironmentBlock joins Variable name/value pairs into one wide
 * block of sorted "NAME=value" strings, or refuses input that would read back as other variables.
 * ChildVariables builds a child's variables from a ChildSystem: a callback for system folders plus
 * processor facts, the computer name and a temp folder. It returns nothing when PATH cannot be
 * built. SystemValueNamed maps a name from the kSystemNames table to its SystemValue. The local
 * Strings helper parses a block back into its entries, and Wow64System builds a
 * 32-bit-process-on-64-bit-Windows system for the ChildVariables tests.
 */
#include "common/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/system_values.h"

namespace wayfarer::environment {
namespace {

using testing::ElementsAre;

// The block's "NAME=value" strings, in order; fails the test when the block
// is not a list of NUL-ended strings closed by one more NUL.
std::vector<std::wstring> Strings(const std::wstring& block) {
    // Each pass takes the text from at up to the next NUL and steps past it. For "A=1\0B=2\0\0"
    // (size 9) entries start at 0 and 4, and at ends on 8.
    std::vector<std::wstring> strings;
    EXPECT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "not double-NUL terminated";
    size_t at = 0;
    // A NUL where an entry would start is the closing NUL, so the walk stops there.
    while (at < block.size() && block[at] != L'\0') {
        const size_t end = block.find(L'\0', at);
        strings.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    // The closing NUL must be the last character; anything after it would be ignored by a reader
    // of the block.
    EXPECT_EQ(at, block.size() - 1) << "something after the closing NUL";
    return strings;
}

TEST(EnvironmentBlock, SortedByNameWithoutCaseAndDoubleNulTerminated) {
    // The input is deliberately unsorted and mixed in case so the expected order can only come
    // from the block's own sorting.
    const std::optional<std::wstring> block = EnvironmentBlock({
        {L"windir", L"C:\\Windows"},
        {L"TEMP", L"C:\\Windows\\Temp\\w"},
        {L"ProgramW6432", L"C:\\Program Files"},
        {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"},
        {L"ProgramFiles", L"C:\\Program Files (x86)"},
        {L"COMPUTERNAME", L"PC"},
        {L"CommonProgramFiles", L"C:\\Program Files (x86)\\Common Files"},
        {L"PROCESSOR_LEVEL", L"6"},
        {L"Path", L"C:\\Windows\\system32"},
        {L"empty", L""},
    });
    ASSERT_TRUE(block.has_value());
    // The system compares upper-cased names: '_' (after 'Z') sorts after
    // the letters, '(' before them, a prefix before its longer names.
    EXPECT_THAT(Strings(*block),
                ElementsAre(L"CommonProgramFiles=C:\\Program Files (x86)\\Common Files", L"COMPUTERNAME=PC",
                            L"empty=", L"Path=C:\\Windows\\system32", L"PROCESSOR_LEVEL=6",
                            L"ProgramFiles=C:\\Program Files (x86)", L"ProgramFiles(x86)=C:\\Program Files (x86)",
                            L"ProgramW6432=C:\\Program Files", L"TEMP=C:\\Windows\\Temp\\w", L"windir=C:\\Windows"));

    // An empty list still gives a valid block: nothing but the two closing NULs.
    const std::optional<std::wstring> none = EnvironmentBlock({});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::wstring(2, L'\0'));
}

TEST(EnvironmentBlock, RefusesWhatWouldChangeAnotherVariable) {
    const struct Case {
        const char* what;
        std::vector<Variable> variables;
    } cases[] = {
        {"empty name", {{L"", L"x"}}},
        {"'=' in a name", {{L"A=B", L"x"}}},
        {"'=' first, a drive's current folder", {{L"=C:", L"C:\\Users\\u"}}},
        {"NUL in a name", {{std::wstring(L"A\0B", 3), L"x"}}},
        {"NUL in a value: a second variable", {{L"A", std::wstring(L"x\0Path=C:\\Users\\u", 17)}}},
        {"a name twice, another case", {{L"TEMP", L"C:\\a"}, {L"Temp", L"C:\\b"}}},
    };
    // One bad variable is enough for the whole list to be refused.
    for (const Case& c : cases) {
        EXPECT_FALSE(EnvironmentBlock(c.variables).has_value()) << c.what;
    }
}

// Returns the first exact, case-sensitive match; "<unset>" marks an absent name so it cannot be
// confused with an empty value.
std::wstring Value(const std::vector<Variable>& variables, const wchar_t* name) {
    for (const Variable& variable : variables) {
        if (variable.name == name) {
            return variable.value;
        }
    }
    return L"<unset>";
}

// Process architecture 0 and native architecture 9 describe a 32-bit process on a 64-bit machine,
// which is what makes the (x86) and W6432 names appear.
ChildSystem Wow64System() {
    ChildSystem system;
    system.values = test::Wow64SystemValue;
    system.systemFolder = L"C:\\Windows\\system32";
    system.tempFolder = L"C:\\Windows\\Temp\\wayfarer-1a2b";
    system.processArchitecture = 0;  // x86
    system.nativeArchitecture = 9;   // AMD64
    system.processors = 4;
    system.processorLevel = 6;
    // Expected back as lowercase hex without a prefix, "9e0a".
    system.processorRevision = 0x9e0a;
    system.computerName = L"DESKTOP-1";
    return system;
}

TEST(ChildVariables, EverythingFromTheSystemAndTempIsTheProtectedFolder) {
    const std::optional<std::vector<Variable>> variables = ChildVariables(Wow64System());
    ASSERT_TRUE(variables.has_value());
    const struct Case {
        const wchar_t* name;
        const wchar_t* value;
    } cases[] = {
        {L"windir", L"C:\\Windows"},
        {L"SystemRoot", L"C:\\Windows"},
        {L"SystemDrive", L"C:"},
        {L"ProgramFiles", L"C:\\Program Files (x86)"},
        {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"},
        {L"ProgramW6432", L"C:\\Program Files"},
        {L"CommonProgramFiles", L"C:\\Program Files (x86)\\Common Files"},
        {L"CommonProgramFiles(x86)", L"C:\\Program Files (x86)\\Common Files"},
        {L"CommonProgramW6432", L"C:\\Program Files\\Common Files"},
        {L"ProgramData", L"C:\\ProgramData"},
        {L"ALLUSERSPROFILE", L"C:\\ProgramData"},
        {L"PUBLIC", L"C:\\Users\\Public"},
        {L"ComSpec", L"C:\\Windows\\system32\\cmd.exe"},
        {L"Path",
         L"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\system32\\Wbem;"
         L"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\"},
        {L"PATHEXT", L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
        {L"OS", L"Windows_NT"},
        {L"PROCESSOR_ARCHITECTURE", L"x86"},
        {L"PROCESSOR_ARCHITEW6432", L"AMD64"},
        {L"NUMBER_OF_PROCESSORS", L"4"},
        {L"PROCESSOR_LEVEL", L"6"},
        {L"PROCESSOR_REVISION", L"9e0a"},
        {L"COMPUTERNAME", L"DESKTOP-1"},
        {L"TEMP", L"C:\\Windows\\Temp\\wayfarer-1a2b"},
        {L"TMP", L"C:\\Windows\\Temp\\wayfarer-1a2b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Value(*variables, c.name), c.value) << testing::PrintToString(std::wstring(c.name));
    }
    // Every produced name must be one of the cases, so the child gets nothing beyond this list.
    for (const Variable& variable : *variables) {
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                                [&variable](const Case& c) { return variable.name == c.name; }))
            << "not from the system's list: " << testing::PrintToString(variable.name);
    }
    // The list must itself pass EnvironmentBlock, e.g. hold no name twice in any case.
    EXPECT_TRUE(EnvironmentBlock(*variables).has_value());
}

TEST(ChildVariables, WhatTheSystemHasNotIsLeftOut) {
    // 32-bit Windows: no (x86) or W6432 names, no PROCESSOR_ARCHITEW6432;
    // a folder that could not be read and no protected folder leave their
    // names unset (a child then takes the Windows folder for its temp).
    ChildSystem system = Wow64System();
    // Returning an empty string stands for a folder the system does not have; ProgramFiles is
    // moved to the native folder as on 32-bit Windows.
    system.values = [](SystemValue value) {
        switch (value) {
        case SystemValue::ProgramFilesX86:
        case SystemValue::ProgramFilesW6432:
        case SystemValue::CommonFilesX86:
        case SystemValue::CommonFilesW6432:
        case SystemValue::Public:
            return std::wstring();
        case SystemValue::ProgramFiles:
            return std::wstring(L"C:\\Program Files");
        default:
            return test::Wow64SystemValue(value);
        }
    };
    // With the two architectures equal the process is not under WOW64, so PROCESSOR_ARCHITEW6432
    // is left out.
    system.nativeArchitecture = system.processArchitecture;
    // An empty temp folder leaves both TEMP and TMP unset rather than set to "".
    system.tempFolder.clear();
    const std::optional<std::vector<Variable>> variables = ChildVariables(system);
    ASSERT_TRUE(variables.has_value());
    for (const wchar_t* name : {L"ProgramFiles(x86)", L"ProgramW6432", L"CommonProgramFiles(x86)",
                                L"CommonProgramW6432", L"PUBLIC", L"PROCESSOR_ARCHITEW6432", L"TEMP", L"TMP"}) {
        EXPECT_EQ(Value(*variables, name), L"<unset>") << testing::PrintToString(std::wstring(name));
    }
    EXPECT_EQ(Value(*variables, L"ProgramFiles"), L"C:\\Program Files");

    // Without the Windows or the system folder there is no PATH to give.
    ChildSystem noWindows = Wow64System();
    noWindows.values = [](SystemValue value) {
        return value == SystemValue::WindowsFolder ? std::wstring() : test::Wow64SystemValue(value);
    };
    // A missing Windows folder fails the whole call, not just PATH.
    EXPECT_FALSE(ChildVariables(noWindows).has_value());
    ChildSystem noSystemFolder = Wow64System();
    noSystemFolder.systemFolder.clear();
    EXPECT_FALSE(ChildVariables(noSystemFolder).has_value());
}

TEST(SystemValueNamed, EveryNameOfTheTableInAnyCaseAndNoOther) {
    // Each table name, upper-cased, must map back to its own value, so the lookup cannot depend on
    // the table's spelling.
    for (size_t i = 0; i < kSystemNameCount; ++i) {
        std::wstring upper = kSystemNames[i].name;
        for (wchar_t& c : upper) {
            // Only ASCII a-z are changed; '(' and digits stay as they are.
            c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
        }
        EXPECT_EQ(SystemValueNamed(upper), kSystemNames[i].value) << testing::PrintToString(upper);
    }
    // Near misses must fail: a trailing space, missing or changed parentheses, an inner space, the
    // empty name. TEMP and TMP come from the temp folder, not from this table.
    for (const wchar_t* name : {L"TEMP", L"TMP", L"PATH", L"USERPROFILE", L"APPDATA", L"ProgramFilesx86",
                                L"ProgramFiles(x64)", L"windir ", L"", L"Program Files"}) {
        EXPECT_FALSE(SystemValueNamed(name).has_value()) << testing::PrintToString(std::wstring(name));
    }
}

}  // namespace
}  // namespace wayfarer::environment
