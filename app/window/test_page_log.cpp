#include "app/window/test_page_log.h"

#include <windows.h>

#include <string>

#include "app/console/state_text.h"
#include "common/handles.h"

namespace wayfarer {

namespace {

const unique_hfile& LogFile() {
    static const unique_hfile file = [] {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"WAYFARER_TEST_PAGE_LOG", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            return unique_hfile();
        }
        // The test reads it while the window runs.
        return unique_hfile(::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }();
    return file;
}

}  // namespace

bool TestPageLogRequested() { return static_cast<bool>(LogFile()); }

void AppendTestPageLog(const char* function, const std::vector<ScriptArg>& args) {
    if (!LogFile()) {
        return;
    }
    const std::string line = PageCallJson(function, args) + "\n";
    DWORD written = 0;
    ::WriteFile(LogFile().get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace wayfarer
