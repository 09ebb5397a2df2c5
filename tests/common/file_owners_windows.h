// Whether this platform keeps the owner and access list a file is created
// with. Windows does. Wine does not: it derives both from the Unix file, so
// there a file is always owned by the user, and no local copy is provably
// the program's own. Tests that depend on it ask here and say which case
// they checked.
#pragma once

#include <windows.h>

#include <string>

#include "common/file_security_windows.h"
#include "common/handles.h"

namespace wayfarer::test {

inline bool PlatformKeepsFileOwners() {
    wchar_t temp[MAX_PATH];
    if (::GetTempPathW(MAX_PATH, temp) == 0) {
        return false;
    }
    const std::wstring path = std::wstring(temp) + L"wayfarer-owner-probe-" + std::to_wstring(::GetCurrentProcessId());
    AdministratorsOnly security;
    bool kept = false;
    {
        unique_hfile file(::CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL, 0, security.attributes(),
                                        CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        FileSecurity read;
        kept = file && ReadFileSecurity(file.get(), read) && read.owner == Trustee::Administrators;
    }
    return kept;
}

constexpr const char* kOwnersNotKept =
    "this platform does not keep a file's owner (Wine derives it from the Unix file), so no local copy is "
    "provably ours here: checked that it is refused instead";

}  // namespace wayfarer::test
