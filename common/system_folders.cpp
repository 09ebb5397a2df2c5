#include "common/system_folders.h"

#include <shlobj.h>
#include <knownfolders.h>

#include <climits>
#include <cwctype>
#include <cwchar>

#include "common/handles.h"
#include "common/module_export.h"
#include "common/path.h"

// Older SDKs name these only for Windows 8 and later; Windows 7 with
// KB2533623 takes them too.
#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace wayfarer {

namespace {

template <typename Fn>
Fn KernelExport(const char* name) noexcept {
    // kernel32 is in every process from its start: asking for it loads nothing.
    return ModuleExport<Fn>(::GetModuleHandleW(L"kernel32.dll"), name);
}

bool HoldsFolder(const wchar_t* name) noexcept {
    return std::wcspbrk(name, L"\\/:") != nullptr;
}

// `name` in the system folder, into a buffer of MAX_PATH units; false when it
// does not fit.
bool SystemFileInto(const wchar_t* name, wchar_t (&path)[MAX_PATH]) noexcept {
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameLength = std::wcslen(name);
    if (length == 0 || length >= MAX_PATH || nameLength == 0 || length + 1 + nameLength >= MAX_PATH) {
        return false;
    }
    size_t at = length;
    if (path[at - 1] != L'\\') {
        path[at++] = L'\\';
    }
    std::wmemcpy(path + at, name, nameLength + 1);
    return true;
}

bool Is64BitWindows() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The 64-bit Program Files folders. A 32-bit process is not given them by
// SHGetKnownFolderPath; the system keeps them in the 64-bit view of HKLM,
// which only administrators can change, as the source of ProgramW6432.
std::wstring Folder64(REFKNOWNFOLDERID id, const wchar_t* valueName) {
#ifdef _WIN64
    (void)valueName;
    return KnownFolder(id);
#else
    (void)id;
    unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                        KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t path[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof path - sizeof path[0];
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    std::wstring value(path, size / sizeof path[0]);
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return value;
#endif
}

}  // namespace

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    unique_cotaskmem_string path;
    // No token: the folders asked for here are the machine's, the same for
    // every user, and none is redirected by a user's settings.
    if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, path.put())) || !path) {
        return {};
    }
    const size_t length = std::wcslen(path.get());
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path.get(), length);
}

DllSearch RestrictDllSearch() noexcept {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDefault = KernelExport<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories");
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return DllSearch::SystemFolderOnly;
    }
    if (::SetDllDirectoryW(L"")) {
        return DllSearch::CurrentFolderRemoved;
    }
    return DllSearch::Unchanged;
}

bool HasDllSearchFlags() noexcept {
    // KB2533623 brings these three together with the flags.
    return KernelExport<FARPROC>("SetDefaultDllDirectories") != nullptr;
}

std::wstring SystemFolder() {
    wchar_t path[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

std::wstring WindowsFolder() {
    wchar_t path[MAX_PATH];
    const UINT length = ::GetSystemWindowsDirectoryW(path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

std::wstring SystemFile(std::wstring_view name) {
    const std::wstring terminated(name);
    wchar_t path[MAX_PATH];
    if (terminated.find(L'\0') != std::wstring::npos || HoldsFolder(terminated.c_str()) ||
        !SystemFileInto(terminated.c_str(), path)) {
        return {};
    }
    return path;
}

HMODULE LoadSystemLibrary(const wchar_t* name) noexcept {
    if (name == nullptr || *name == L'\0' || HoldsFolder(name)) {
        return nullptr;
    }
    if (HasDllSearchFlags()) {
        return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // Without the flags: the full path, and its dependencies looked up from
    // its folder first.
    wchar_t path[MAX_PATH];
    return SystemFileInto(name, path) ? ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
}

HMODULE LoadLibraryWithItsFolder(const std::wstring& path) noexcept {
    if (path.empty()) {
        return nullptr;
    }
    const DWORD flags = HasDllSearchFlags() ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                            : LOAD_WITH_ALTERED_SEARCH_PATH;
    return ::LoadLibraryExW(path.c_str(), nullptr, flags);
}

std::wstring SystemValueOf(environment::SystemValue value) {
    using environment::SystemValue;
    switch (value) {
    case SystemValue::WindowsFolder:
        return WindowsFolder();
    case SystemValue::SystemDrive: {
        const std::wstring windows = WindowsFolder();
        return windows.size() >= 2 && windows[1] == L':' && std::iswalpha(windows[0]) ? windows.substr(0, 2)
                                                                                      : std::wstring();
    }
    case SystemValue::ProgramFiles:
        return KnownFolder(FOLDERID_ProgramFiles);
    case SystemValue::CommonFiles:
        return KnownFolder(FOLDERID_ProgramFilesCommon);
    // 32-bit Windows answers these with its only Program Files; its
    // environment has no such names, and a path through them is refused.
    case SystemValue::ProgramFilesX86:
        return Is64BitWindows() ? KnownFolder(FOLDERID_ProgramFilesX86) : std::wstring();
    case SystemValue::CommonFilesX86:
        return Is64BitWindows() ? KnownFolder(FOLDERID_ProgramFilesCommonX86) : std::wstring();
    case SystemValue::ProgramFilesW6432:
        return Is64BitWindows() ? Folder64(FOLDERID_ProgramFilesX64, L"ProgramW6432Dir") : std::wstring();
    case SystemValue::CommonFilesW6432:
        return Is64BitWindows() ? Folder64(FOLDERID_ProgramFilesCommonX64, L"CommonW6432Dir") : std::wstring();
    case SystemValue::ProgramData:
        return KnownFolder(FOLDERID_ProgramData);
    case SystemValue::Public:
        return KnownFolder(FOLDERID_Public);
    case SystemValue::CommandProcessor:
        return SystemFile(L"cmd.exe");
    }
    return {};
}

bool SameVariableName(std::wstring_view a, std::wstring_view b) {
    if (a.size() > static_cast<size_t>(INT_MAX) || b.size() > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool ProgramToStart(std::wstring_view commandLine, std::wstring& program) {
    program.clear();
    const std::wstring name = path::BareProgramName(commandLine);
    if (name.empty()) {
        return true;
    }
    program = SystemFile(name);
    return !program.empty();
}

}  // namespace wayfarer
