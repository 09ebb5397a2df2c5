/*
 * Builds the command line that opens the bank's home page in a browser, and starts it as a new
 * process. BankSiteCommandLine picks Edge or Internet Explorer and quotes its path. OpenBankSite
 * hands that text to the start function held in BankSiteLaunch. Its default, LaunchAsShellUser,
 * chooses by the reported Windows major version between a plain CreateProcessW and a start under a
 * primary token duplicated from the desktop shell's process. Both launch paths first copy the text
 * into a fixed writable buffer through CopyCommandLine, and start nothing when it does not fit
 * whole.
 */
#include "app/window/browser_launch.h"

#include <cwchar>

#include "common/handles.h"
#include "common/os_version.h"
#include "common/text.h"

namespace wayfarer {

namespace {

// CreateProcessWithTokenW needs at least query, duplicate and assign-primary access on the token
// it is given, so the duplicate is made with those rights.
constexpr DWORD kPrimaryTokenAccess = TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                                      TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// Vista reports major version 6, so XP and Server 2003, which report 5, take the plain launch.
bool BeforeVista() { return ReportedOsMajorVersion() < 6; }

// SeIncreaseQuotaPrivilege, which CreateProcessWithTokenW needs; a privilege
// the account does not hold counts as a failure.
bool EnableIncreaseQuotaPrivilege() {
    unique_handle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, SE_INCREASE_QUOTA_NAME,
                                 &privileges.Privileges[0].Luid)) {
        return false;
    }
    ::SetLastError(ERROR_SUCCESS);
    ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    // AdjustTokenPrivileges can return success without assigning the privilege, setting
    // ERROR_NOT_ALL_ASSIGNED instead. The last error, cleared just before the call, is therefore
    // what decides the result.
    return ::GetLastError() == ERROR_SUCCESS;
}

}  // namespace

// Three cases are refused: an empty line; one of 260 units or more, which leaves no room for the
// terminating zero; and one with an embedded zero, which the process call would read as the end
// and so start something shorter. Example: 259 characters fit, with the zero at buffer[259].
bool CopyCommandLine(std::wstring_view commandLine, wchar_t (&buffer)[kCommandLineUnits]) {
    // Emptied first, so the buffer holds an empty string on every false return.
    buffer[0] = L'\0';
    if (commandLine.empty() || commandLine.size() >= kCommandLineUnits ||
        commandLine.find(L'\0') != std::wstring_view::npos) {
        return false;
    }
    std::wmemcpy(buffer, commandLine.data(), commandLine.size());
    buffer[commandLine.size()] = L'\0';
    return true;
}

std::wstring BankSiteCommandLine(const EdgeModePlaces& places) {
    // Internet Explorer is gone or switched off there: starting it would
    // open Edge without IE mode.
    const std::wstring browser = EdgeModeAppliesHere(places)
                                     ? FindEdgePath(places.appPathsKey)
                                     : ExpandPath(L"%ProgramFiles%\\Internet Explorer\\iexplore.exe");
    // An empty path from either lookup gives an empty command line, which CopyCommandLine then
    // refuses, so nothing is started.
    if (browser.empty()) {
        return {};
    }
    // The quotes keep a path with spaces, such as one under Program Files, as one token; the page
    // address follows as the only argument.
    return L"\"" + browser + L"\" " + Utf8ToWide(WAYFARER_HOME_PAGE);
}

bool LaunchPlain(std::wstring_view commandLine) {
    // CreateProcessW may write into its command line, so it is given this local copy rather than
    // the caller's view.
    wchar_t buffer[kCommandLineUnits];
    if (!CopyCommandLine(commandLine, buffer)) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, buffer, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return false;
    }
    // The new process is not waited for; the returned process and thread handles are only wrapped
    // in this scope.
    const unique_handle processHandle(process.hProcess);
    const unique_handle threadHandle(process.hThread);
    return true;
}

// Each step returns false with nothing started when it fails, in this order: the privilege, the
// shell window, its process id, its process, its token, the primary duplicate, then the launch
// itself.
bool LaunchWithShellToken(std::wstring_view commandLine) {
    wchar_t buffer[kCommandLineUnits];
    if (!CopyCommandLine(commandLine, buffer)) {
        return false;
    }
    if (!EnableIncreaseQuotaPrivilege()) {
        return false;
    }
    // Null when no shell is running; then nothing is started, rather than falling back to this
    // process's own token.
    const HWND shell = ::GetShellWindow();
    if (shell == nullptr) {
        return false;
    }
    DWORD shellProcessId = 0;
    ::GetWindowThreadProcessId(shell, &shellProcessId);
    if (shellProcessId == 0) {
        return false;
    }
    // Query access on the shell's process is enough to open its token for duplication.
    const unique_handle shellProcess(
        ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellProcessId));
    if (!shellProcess) {
        return false;
    }
    unique_handle shellToken;
    if (!::OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, &shellToken)) {
        return false;
    }
    unique_handle primaryToken;
    // CreateProcessWithTokenW takes a primary token, so the shell's token is copied as one instead
    // of being used as is.
    if (!::DuplicateTokenEx(shellToken.get(), kPrimaryTokenAccess, nullptr, SecurityImpersonation,
                            TokenPrimary, &primaryToken)) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessWithTokenW(primaryToken.get(), 0, nullptr, buffer, 0, nullptr, nullptr,
                                   &startup, &process)) {
        return false;
    }
    const unique_handle processHandle(process.hProcess);
    const unique_handle threadHandle(process.hThread);
    return true;
}

bool LaunchAsShellUser(std::wstring_view commandLine) {
    // Both branches take the same command line and report only whether the process was created.
    return BeforeVista() ? LaunchPlain(commandLine) : LaunchWithShellToken(commandLine);
}

// Always S_OK: a missing start function and a false return from it are both ignored.
HRESULT OpenBankSite(const BankSiteLaunch& launch) {
    // Nothing is shown when the browser does not start.
    if (launch.start) {
        launch.start(BankSiteCommandLine(launch.places));
    }
    return S_OK;
}

}  // namespace wayfarer
