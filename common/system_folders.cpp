#include "common/system_folders.h"

#include <cwchar>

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

}  // namespace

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
