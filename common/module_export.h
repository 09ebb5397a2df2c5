// An export of a module looked up at run time, for calls that not every
// Windows version has. Windows only.
#pragma once

#include <windows.h>

namespace wayfarer {

// The export `name` of `module` as a function of type Fn; null when the
// module or the export is missing.
template <typename Fn>
Fn ModuleExport(HMODULE module, const char* name) noexcept {
    if (module == nullptr) {
        return nullptr;
    }
    // The usual way to reach an export whose signature the caller knows.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace wayfarer
