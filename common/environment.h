// Environment names that stand for system folders, and the environment this
// program gives its children. The program runs elevated with the user's
// environment (HKCU\Environment sets it), so neither a %NAME% that names a
// system folder nor a child's environment may take the user's values: both
// come from what the system reports. Portable; the Windows code supplies the
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wayfarer::environment {

// What the system reports for each name of kSystemNames.
enum class SystemValue {
    WindowsFolder,      // GetSystemWindowsDirectoryW
    SystemDrive,        // the Windows folder's drive, "C:"
    ProgramFiles,       // as this process sees it: (x86) for 32 bits on 64-bit Windows
    ProgramFilesX86,    // 64-bit Windows only
    ProgramFilesW6432,  // the 64-bit folder; 64-bit Windows only
    CommonFiles,
    CommonFilesX86,     // 64-bit Windows only
    CommonFilesW6432,   // 64-bit Windows only
    ProgramData,
    Public,
    CommandProcessor,   // the system folder's cmd.exe
};

struct SystemName {
    const wchar_t* name;  // as the system's environment spells it
    SystemValue value;
};

// Every name whose value is the system's, never the environment's.
extern const SystemName kSystemNames[];
extern const size_t kSystemNameCount;

// Whether two variable names are one name to the environment. Windows
// compares them without case by its own upper-case table
// (CompareStringOrdinal); null means ASCII letters without case.
using NamesEqual = std::function<bool(std::wstring_view a, std::wstring_view b)>;

// The system value `name` stands for; none for every other name.
std::optional<SystemValue> SystemValueNamed(std::wstring_view name, const NamesEqual& equal = nullptr);

// The system's value; empty when it cannot be got or this Windows has none
// (ProgramFiles(x86) on 32-bit Windows).
using SystemValues = std::function<std::wstring(SystemValue value)>;

struct Variable {
    std::wstring name;
    std::wstring value;
};

// What a child's environment is made of besides the system values.
struct ChildSystem {
    SystemValues values;
    std::wstring systemFolder;  // GetSystemDirectoryW
    std::wstring tempFolder;    // the protected download folder; empty: no TEMP/TMP
    // SYSTEM_INFO's wProcessorArchitecture of this process and of the machine.
    uint16_t processArchitecture = 0;
    uint16_t nativeArchitecture = 0;
    uint32_t processors = 0;
    uint16_t processorLevel = 0;
    uint16_t processorRevision = 0;
    std::wstring computerName;
};

// The variables a child starts with: each system name that has a value, the
// system's PATH (system folder, Windows folder, Wbem, PowerShell), PATHEXT,
// OS, the processor's, COMPUTERNAME, and TEMP and TMP. The values are those
// this process sees (a 32-bit view on 64-bit Windows, which the system turns
// into the 64-bit one for a 64-bit child, as for an inherited environment).
// None when the Windows or system folder is unknown.
std::optional<std::vector<Variable>> ChildVariables(const ChildSystem& system);

// A CREATE_UNICODE_ENVIRONMENT block: "NAME=value" strings sorted by name
// without case (as the system requires), each ending in NUL, and one more
// NUL. None when a name is empty, holds '=' or NUL, is given twice, or a
// value holds NUL.
std::optional<std::wstring> EnvironmentBlock(std::vector<Variable> variables);

}  // namespace wayfarer::environment
