#include "common/module_path.h"

#include "common/path.h"

namespace wayfarer {

static_assert(path::kMaxUnits + 1 == MAX_PATH, "the longest path taken fills a MAX_PATH buffer");

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit comes back cut, filling the buffer.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(path, length);
}

std::wstring OwnExecutablePath() { return ModulePath(nullptr); }

}  // namespace wayfarer
