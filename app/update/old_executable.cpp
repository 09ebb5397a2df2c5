#include "app/update/old_executable.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <string>

#include "common/handles.h"
#include "common/module_path.h"
#include "common/protected_folder.h"

namespace wayfarer {

namespace {

struct LocalFreeTraits {
    using type = LPWSTR*;
    static type invalid() noexcept { return nullptr; }
    static bool is_valid(type value) noexcept { return value != nullptr; }
    static void close(type value) noexcept { ::LocalFree(value); }
};
using unique_argv = unique_any<LocalFreeTraits>;

}  // namespace

bool IsUpdateStart(const wchar_t* commandLine) {
    if (commandLine == nullptr) {
        return false;
    }
    int count = 0;
    const unique_argv argv(::CommandLineToArgvW(commandLine, &count));
    if (!argv || count < 2) {
        return false;
    }
    return std::wstring_view(argv.get()[1]) == L"/update";
}

std::wstring OldExecutablePath() {
    const std::wstring path = OwnExecutablePath();
    return path.empty() ? path : path + L".old";
}

OldFileOutcome RemoveOldExecutable(const std::wstring& path, unsigned attempts,
                                   const std::function<void()>& pause) {
    if (path.empty() || !::PathFileExistsW(path.c_str())) {
        return OldFileOutcome::Absent;
    }
    for (unsigned attempt = 1;; ++attempt) {
        if (DeleteFileNoFollow(path)) {
            return OldFileOutcome::Deleted;
        }
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            return OldFileOutcome::Deleted;  // gone meanwhile, which is all we want
        }
        if (attempt >= attempts) {
            break;
        }
        if (pause) {
            pause();
        }
    }
    // Not scheduled for deletion at the next boot: by then the user could
    // have made this folder's path lead anywhere, and SYSTEM would delete
    // whatever it named. The next update removes the file.
    return OldFileOutcome::Left;
}

OldFileOutcome RemoveOldExecutable(const std::wstring& path) {
    return RemoveOldExecutable(path, 300, [] { ::Sleep(100); });
}

}  // namespace wayfarer
