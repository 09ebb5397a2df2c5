// For tests of what the user's environment may and may not steer: a
// variable set for a scope, and the system's own answer for a known folder.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <string>

namespace wayfarer::test {

// A variable of the user's environment, set for a scope, as an elevated
// process started from the user's session inherits it.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (needed > 0) {
            std::wstring old(needed, L'\0');
            const DWORD length = ::GetEnvironmentVariableW(name, &old[0], needed);
            had_ = length > 0 && length < needed;
            old_ = old.substr(0, length);
        }
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
    bool had_ = false;
    std::wstring old_;
};

// SHGetKnownFolderPath's answer; empty when it has none.
inline std::wstring KnownFolderPath(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        folder = path;
    }
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace wayfarer::test
