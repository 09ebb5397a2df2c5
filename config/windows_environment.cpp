#include "config/windows_environment.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/os_version.h"
#include "common/protected_folder.h"
#include "common/text.h"

namespace wayfarer {

// The document's paths were written for the ANSI calls, so these stay ANSI
// and convert at the edges.

// Not the user's %TEMP%: a download there could be swapped by any program
// of the user between its check and its run. The process's own protected
// folder takes its place, and DownTmp is made inside it.
std::string WindowsEnvironment::TempDirectory() {
    const std::wstring& folder = DownloadFolder();
    if (folder.empty()) {
        return {};
    }
    return WideToUtf8(folder) + "\\";
}

bool WindowsEnvironment::EnsureDirectory(const std::string& path) {
    const std::string ansi = Utf8ToAnsi(path);
    if (ansi.empty()) {
        return false;
    }
    if (PathFileExistsA(ansi.c_str())) {
        return true;
    }
    return CreateDirectoryA(ansi.c_str(), nullptr) != FALSE;
}

std::string WindowsEnvironment::ExpandEnvironment(const std::string& text) {
    const std::string ansi = Utf8ToAnsi(text);
    if (ansi.empty()) {
        return {};
    }
    // As ExpandEnvironmentStringsA does it: through UTF-16 and back, within
    // MAX_PATH bytes; the system folders' names from the system (ExpandPath).
    const std::string expanded = ToNarrow(ExpandPath(ToWide(ansi, CP_ACP)), CP_ACP);
    if (expanded.empty() || expanded.size() >= MAX_PATH) {
        return {};
    }
    return AnsiToUtf8(expanded);
}

uint32_t WindowsEnvironment::OsMajorVersion() { return ReportedOsMajorVersion(); }

}  // namespace wayfarer
