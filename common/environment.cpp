/*
 * Names the environment variables that stand for system folders and builds a child's variables and
 * CREATE_UNICODE_ENVIRONMENT block from system facts. ChildVariables turns a ChildSystem into
 * variables and drops every empty value. EnvironmentBlock checks the names, sorts them without
 * case, rejects duplicates and lays the entries out NUL-separated.
 */
#include "common/environment.h"

#include <algorithm>

namespace wayfarer::environment {

// Two names may share one value: windir and SystemRoot, and ProgramData and ALLUSERSPROFILE.
const SystemName kSystemNames[] = {
    {L"windir", SystemValue::WindowsFolder},
    {L"SystemRoot", SystemValue::WindowsFolder},
    {L"SystemDrive", SystemValue::SystemDrive},
    {L"ProgramFiles", SystemValue::ProgramFiles},
    {L"ProgramFiles(x86)", SystemValue::ProgramFilesX86},
    {L"ProgramW6432", SystemValue::ProgramFilesW6432},
    {L"CommonProgramFiles", SystemValue::CommonFiles},
    {L"CommonProgramFiles(x86)", SystemValue::CommonFilesX86},
    {L"CommonProgramW6432", SystemValue::CommonFilesW6432},
    {L"ProgramData", SystemValue::ProgramData},
    {L"ALLUSERSPROFILE", SystemValue::ProgramData},
    {L"PUBLIC", SystemValue::Public},
    {L"ComSpec", SystemValue::CommandProcessor},
};
const size_t kSystemNameCount = sizeof kSystemNames / sizeof kSystemNames[0];

namespace {

// Only a to z are folded; every other character compares as it is.
wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool AsciiEqualNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool AsciiLessNoCase(std::wstring_view a, std::wstring_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return AsciiUpper(x) < AsciiUpper(y); });
}

// An architecture code not listed gives null, and the processor variable that would use it is left
// out.
const wchar_t* ArchitectureName(uint16_t architecture) {
    switch (architecture) {
    case 0:
        return L"x86";
    case 5:
        return L"ARM";
    case 6:
        return L"IA64";
    case 9:
        return L"AMD64";
    case 12:
        return L"ARM64";
    default:
        return nullptr;
    }
}

// Always four lowercase digits; for example, 10 gives "000a" and 0x3a09 gives "3a09".
std::wstring Hex4(uint16_t value) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text(4, L'0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<size_t>(i)] = digits[value & 0xF];
        value = static_cast<uint16_t>(value >> 4);
    }
    return text;
}

}  // namespace

std::optional<SystemValue> SystemValueNamed(std::wstring_view name, const NamesEqual& equal) {
    for (size_t i = 0; i < kSystemNameCount; ++i) {
        const std::wstring_view known = kSystemNames[i].name;
        // A null comparer means ASCII letters compared without case.
        if (equal ? equal(name, known) : AsciiEqualNoCase(name, known)) {
            return kSystemNames[i].value;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Variable>> ChildVariables(const ChildSystem& system) {
    // An empty values function counts the same as an unknown Windows folder.
    const std::wstring windows = system.values ? system.values(SystemValue::WindowsFolder) : std::wstring();
    if (windows.empty() || system.systemFolder.empty()) {
        return std::nullopt;
    }
    std::vector<Variable> variables;
    // Empty values are skipped, so a variable this Windows lacks, such as ProgramFiles(x86) on
    // 32-bit Windows, is left out rather than set to "".
    const auto add = [&variables](std::wstring name, std::wstring value) {
        if (!value.empty()) {
            variables.push_back({std::move(name), std::move(value)});
        }
    };
    for (size_t i = 0; i < kSystemNameCount; ++i) {
        add(kSystemNames[i].name, system.values(kSystemNames[i].value));
    }
    // The system's own default, not the user's PATH, whose folders the user
    // may write to.
    add(L"Path", system.systemFolder + L";" + windows + L";" + system.systemFolder + L"\\Wbem;" + system.systemFolder +
                     L"\\WindowsPowerShell\\v1.0\\");
    add(L"PATHEXT", L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC");
    add(L"OS", L"Windows_NT");
    if (const wchar_t* name = ArchitectureName(system.processArchitecture)) {
        add(L"PROCESSOR_ARCHITECTURE", name);
    }
    // Set only when the process and the machine differ; for example, a 32-bit process on 64-bit
    // Windows gets x86 and AMD64.
    if (system.nativeArchitecture != system.processArchitecture) {
        if (const wchar_t* name = ArchitectureName(system.nativeArchitecture)) {
            add(L"PROCESSOR_ARCHITEW6432", name);
        }
    }
    if (system.processors != 0) {
        add(L"NUMBER_OF_PROCESSORS", std::to_wstring(system.processors));
    }
    // PROCESSOR_LEVEL is always set, even when it is zero, because its text is never empty.
    add(L"PROCESSOR_LEVEL", std::to_wstring(system.processorLevel));
    add(L"PROCESSOR_REVISION", Hex4(system.processorRevision));
    add(L"COMPUTERNAME", system.computerName);
    // Without them a child's GetTempPathW falls back to the Windows folder,
    // never to a folder of the user's.
    add(L"TEMP", system.tempFolder);
    add(L"TMP", system.tempFolder);
    return variables;
}

std::optional<std::wstring> EnvironmentBlock(std::vector<Variable> variables) {
    for (const Variable& variable : variables) {
        // The view has an explicit length of 2 so that the NUL counts as a character to look for.
        if (variable.name.empty() || variable.name.find_first_of(std::wstring_view(L"=\0", 2)) != std::wstring::npos ||
            variable.value.find(L'\0') != std::wstring::npos) {
            return std::nullopt;
        }
    }
    // After sorting, names equal without case sit side by side, so comparing neighbours finds
    // every duplicate; "Path" and "PATH" give none.
    std::stable_sort(variables.begin(), variables.end(),
                     [](const Variable& a, const Variable& b) { return AsciiLessNoCase(a.name, b.name); });
    std::wstring block;
    for (size_t i = 0; i < variables.size(); ++i) {
        if (i > 0 && AsciiEqualNoCase(variables[i - 1].name, variables[i].name)) {
            return std::nullopt;
        }
        block += variables[i].name;
        block += L'=';
        block += variables[i].value;
        block += L'\0';
    }
    // An empty block is two NULs too.
    if (block.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace wayfarer::environment
