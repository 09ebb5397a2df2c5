// The file a loaded module, the program's own executable above all, was
// loaded from. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace wayfarer {

// GetModuleFileNameW for `module` (null: this process's executable). Empty
// when it cannot be read, or when the path is longer than path::kMaxUnits:
// the program hands no longer path to the system, and a path cut to fit
// would name some other file or folder.
std::wstring ModulePath(HMODULE module);

// ModulePath(nullptr).
std::wstring OwnExecutablePath();

}  // namespace wayfarer
