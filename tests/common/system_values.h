// The system's own values for the names it defines, as a 32-bit process
// on 64-bit Windows is given them: one table for the tests of the
// expansion and of the children's environment.
#pragma once

#include <string>

#include "common/environment.h"

namespace wayfarer::test {

inline std::wstring Wow64SystemValue(environment::SystemValue value) {
    using environment::SystemValue;
    switch (value) {
    case SystemValue::WindowsFolder:
        return L"C:\\Windows";
    case SystemValue::SystemDrive:
        return L"C:";
    case SystemValue::ProgramFiles:
    case SystemValue::ProgramFilesX86:
        return L"C:\\Program Files (x86)";
    case SystemValue::ProgramFilesW6432:
        return L"C:\\Program Files";
    case SystemValue::CommonFiles:
    case SystemValue::CommonFilesX86:
        return L"C:\\Program Files (x86)\\Common Files";
    case SystemValue::CommonFilesW6432:
        return L"C:\\Program Files\\Common Files";
    case SystemValue::ProgramData:
        return L"C:\\ProgramData";
    case SystemValue::Public:
        return L"C:\\Users\\Public";
    case SystemValue::CommandProcessor:
        return L"C:\\Windows\\system32\\cmd.exe";
    }
    return {};
}

}  // namespace wayfarer::test
