/*
 * Runs a reporting child through RunCommandLine while this process sits in a scratch "Downloads"
 * folder with a dozen environment variables pointed at that folder, then reads what the child
 * wrote and checks that none of the planted values reached it. ScopedCurrentFolder and
 * test::ScopedVariable put the process's own folder and variables back when their block closes,
 * before the report is examined. ReadReport parses the child's line-based UTF-16 report into a
 * ChildReport, whose Value looks up one variable; SameFolder compares folders ignoring case and
 * trailing backslashes.
 */
#include "components/install_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "tests/common/environment_windows.h"

namespace wayfarer {
namespace {

using test::KnownFolderPath;
using test::ScopedVariable;

// The build gives the child's path as UTF-8 with forward slashes; converting it and flipping the
// slashes yields a native path to quote on the command line.
std::wstring ReportChild() {
    std::wstring path = Utf8ToWide(WAYFARER_REPORT_CHILD);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::wstring& folder) {
        wchar_t old[MAX_PATH];
        // GetCurrentDirectoryW returns the length without the terminator on success, or a larger
        // needed size when the buffer is too small, so the old folder is kept only when it fit;
        // otherwise old_ stays empty.
        const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, old);
        old_.assign(old, length < MAX_PATH ? length : 0);
        ::SetCurrentDirectoryW(folder.c_str());
    }
    ~ScopedCurrentFolder() { ::SetCurrentDirectoryW(old_.c_str()); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    // The folder the destructor returns the process to.
    std::wstring old_;
};

// Filled from the report's "cwd=", "temppath=" and "env:" lines; lines with any other prefix are
// skipped.
struct ChildReport {
    std::wstring currentFolder;
    std::wstring tempPath;
    std::vector<std::wstring> environment;  // "NAME=value"

    // The value of `name` (compared without case), or "<unset>".
    std::wstring Value(const std::wstring& name) const {
        for (const std::wstring& entry : environment) {
            // The search starts at index 1 so that a name beginning with '=' is not split at its
            // first character.
            const size_t equals = entry.find(L'=', 1);
            if (equals != std::wstring::npos &&
                ::CompareStringOrdinal(entry.c_str(), static_cast<int>(equals), name.c_str(), -1, TRUE) ==
                    CSTR_EQUAL) {
                return entry.substr(equals + 1);
            }
        }
        return L"<unset>";
    }
};

// Reads at most 64K wide characters in one ReadFile and halves the byte count into characters.
// Returns false only when the file cannot be opened or read; a file with none of the known lines
// still gives true and an empty report.
bool ReadReport(const std::wstring& path, ChildReport& report) {
    const unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    std::wstring text(64 * 1024, L'\0');
    DWORD read = 0;
    const size_t capacity = text.size() * sizeof(wchar_t);
    if (!::ReadFile(file.get(), &text[0], static_cast<DWORD>(capacity), &read, nullptr)) {
        return false;
    }
    text.resize(read / sizeof(wchar_t));
    size_t at = 0;
    while (at < text.size()) {
        // With no further newline, find gives npos and min clamps it to the size, so a last line
        // without '\n' is taken whole and `at` moves past the end.
        const size_t end = std::min(text.find(L'\n', at), text.size());
        const std::wstring line = text.substr(at, end - at);
        at = end + 1;
        // rfind with position 0 only matches at the start, so this is a starts-with test.
        if (line.rfind(L"cwd=", 0) == 0) {
            report.currentFolder = line.substr(4);
        } else if (line.rfind(L"temppath=", 0) == 0) {
            report.tempPath = line.substr(9);
        } else if (line.rfind(L"env:", 0) == 0) {
            report.environment.push_back(line.substr(4));
        }
    }
    return true;
}

// Taken by value so trailing backslashes can be stripped from copies; "C:\Windows\System32\" then
// equals "c:\windows\system32".
bool SameFolder(std::wstring a, std::wstring b) {
    while (!a.empty() && a.back() == L'\\') a.pop_back();
    while (!b.empty() && b.back() == L'\\') b.pop_back();
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The program runs elevated with the user's environment and is started from
// the user's Downloads: an installer started with that environment and
// folder would search the user's PATH and folder and write to the user's
// TEMP. Wine sets ProgramFiles again for each process, so the planted value
// of it can show only in the block the child was handed, which is what the
// child reports.
TEST(RunCommandLine, AChildStartsInTheSystemFolderWithTheSystemsEnvironment) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    // The process id in the name keeps concurrent runs from sharing a folder; an existing folder
    // is accepted.
    const std::wstring downloads =
        std::wstring(temp) + L"WayfarerDownloads-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(downloads.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring reportPath = downloads + L"\\report.txt";
    ::DeleteFileW(reportPath.c_str());

    const std::wstring protectedFolder = DownloadFolder();
    ASSERT_FALSE(protectedFolder.empty()) << "the protected download folder could not be made";
    const std::wstring windows = WindowsFolder();
    const std::wstring system = SystemFolder();
    {
        // Everything in this block is undone when it closes, so the report read below reflects
        // only what the child was handed.
        const ScopedCurrentFolder inDownloads(downloads);
        std::vector<std::unique_ptr<ScopedVariable>> planted;
        // Every variable gets the downloads path, so a leak of any of them shows up as that path
        // in the child's environment, which the loop after the report is read looks for.
        for (const wchar_t* name : {L"WAYFARER_PLANTED", L"PATH", L"TEMP", L"TMP", L"windir", L"SystemRoot",
                                    L"ProgramFiles", L"CommonProgramFiles", L"ProgramData", L"ComSpec",
                                    L"PATHEXT", L"USERPROFILE"}) {
            planted.push_back(std::make_unique<ScopedVariable>(name, downloads));
        }
        // Both paths are quoted because the temporary folder may contain spaces.
        ASSERT_TRUE(RunCommandLine(L"\"" + ReportChild() + L"\" \"" + reportPath + L"\"", true));
    }
    ChildReport report;
    ASSERT_TRUE(ReadReport(reportPath, report)) << "the child wrote no report";
    ::DeleteFileW(reportPath.c_str());
    ::RemoveDirectoryW(downloads.c_str());

    EXPECT_TRUE(SameFolder(report.currentFolder, system)) << WideToUtf8(report.currentFolder);
    EXPECT_TRUE(SameFolder(report.tempPath, protectedFolder)) << WideToUtf8(report.tempPath);
    for (const std::wstring& entry : report.environment) {
        EXPECT_EQ(entry.find(downloads), std::wstring::npos) << "from the user's environment: " << WideToUtf8(entry);
    }
    // Expected values for each planted name: the planted name and USERPROFILE must be absent, TEMP
    // and TMP must be the protected folder, and PATH must match this exact order.
    const struct Case {
        const wchar_t* name;
        std::wstring value;
    } cases[] = {
        {L"WAYFARER_PLANTED", L"<unset>"},
        {L"USERPROFILE", L"<unset>"},
        {L"TEMP", protectedFolder},
        {L"TMP", protectedFolder},
        {L"windir", windows},
        {L"SystemRoot", windows},
        {L"ProgramFiles", KnownFolderPath(FOLDERID_ProgramFiles)},
        {L"CommonProgramFiles", KnownFolderPath(FOLDERID_ProgramFilesCommon)},
        {L"ProgramData", KnownFolderPath(FOLDERID_ProgramData)},
        {L"ComSpec", system + L"\\cmd.exe"},
        {L"PATH", system + L";" + windows + L";" + system + L"\\Wbem;" + system + L"\\WindowsPowerShell\\v1.0\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report.Value(c.name), c.value) << WideToUtf8(c.name);
    }
}

}  // namespace
}  // namespace wayfarer
