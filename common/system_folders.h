// Where the program's DLLs and system tools come from. The program runs
// elevated but is started from the user's Downloads folder: its own folder,
// the current folder and the user's environment are the user's to write, so
// system DLLs and tools are taken from the folders the system reports and
// nowhere else. Windows only.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <string_view>

#include "common/environment.h"

namespace wayfarer {

// What RestrictDllSearch could set.
enum class DllSearch {
    // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32): a DLL loaded by
    // name comes from system32 only.
    SystemFolderOnly,
    // Windows 7 without KB2533623 has no SetDefaultDllDirectories:
    // SetDllDirectoryW(L"") takes the current folder out of the search; the
    // program's own folder stays in it, so the libraries this program loads
    // itself are loaded by their full system32 path instead.
    CurrentFolderRemoved,
    Unchanged,
};

// The first thing each executable does, before anything can load a DLL.
DllSearch RestrictDllSearch() noexcept;

// Whether LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_* flags here.
bool HasDllSearchFlags() noexcept;

// GetSystemDirectoryW. A 32-bit process on 64-bit Windows is told
// "...\system32" too; the file system redirector gives it SysWOW64's files
// there, the 32-bit tools and DLLs that such a process needs.
std::wstring SystemFolder();

// GetSystemWindowsDirectoryW: the system's shared Windows folder, also for a
// program on a terminal server (where GetWindowsDirectoryW may answer a
// private folder of the user's).
std::wstring WindowsFolder();

// A machine-wide known folder (FOLDERID_ProgramData, FOLDERID_ProgramFiles,
// ...) as the system reports it, never from the environment, which is the
// user's. Empty when it cannot be got or would not fit MAX_PATH.
std::wstring KnownFolder(REFKNOWNFOLDERID id);

// What the system reports for a name of environment::kSystemNames:
// SHGetKnownFolderPath for the Program Files, ProgramData and Public folders,
// GetSystemWindowsDirectoryW for the Windows folder and its drive. Never
// the environment, which is the user's. Empty when it cannot be got, and for
// the (x86) and W6432 folders on 32-bit Windows, which has none.
std::wstring SystemValueOf(environment::SystemValue value);

// Whether two environment variable names are one name to the system (its
// ordinal comparison without case).
bool SameVariableName(std::wstring_view a, std::wstring_view b);

// `name` (a file name, no folder) in the system folder; empty when the folder
// cannot be read, `name` holds a folder, or the path would not fit MAX_PATH.
std::wstring SystemFile(std::wstring_view name);

// A system DLL by file name, from system32 only; its own dependencies are
// looked up there too. Null when `name` holds a folder or it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name) noexcept;

// A DLL by its full path, whose own dependencies come from its folder and
// from system32, never from the current folder or this program's folder.
HMODULE LoadLibraryWithItsFolder(const std::wstring& path) noexcept;

// For CreateProcessW: the application name to give for `commandLine`. A line
// that names its program by a bare name ("regsvr32 /s ...") gets the
// system's copy of it, so that no folder is searched; a line that names it
// by a path gets none (empty), which CreateProcessW starts without a search.
// False when the line names a bare program and the system folder cannot be
// read or the path would not fit: such a line is not to be started.
bool ProgramToStart(std::wstring_view commandLine, std::wstring& program);

}  // namespace wayfarer
