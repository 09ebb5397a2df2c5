// Starts the browser with the bank's home page, under the desktop user's
// token so that the browser does not inherit our elevation: Edge where its
// IE mode applies (Windows 10 and later with Edge), Internet Explorer
// elsewhere. Windows only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "checks/edge_mode.h"

namespace wayfarer {

// The units a command line may take, its terminating zero included.
constexpr size_t kCommandLineUnits = 260;

// Copies `commandLine` into the writable buffer the process calls need.
// False, with the buffer emptied, when it is empty or does not fit whole: a
// cut command line could start something else than was meant.
bool CopyCommandLine(std::wstring_view commandLine, wchar_t (&buffer)[kCommandLineUnits]);

// "\"<browser>\" <home page>": Edge's registered path where its IE mode
// applies, else the expanded iexplore.exe path; empty without a path.
// `places` says where Edge is registered and the true version (tests).
std::wstring BankSiteCommandLine(const EdgeModePlaces& places = {});

// Windows before Vista: a plain process. Vista and later: the process gets a
// duplicate of the desktop shell's token; no shell window, no process.
bool LaunchAsShellUser(std::wstring_view commandLine);
bool LaunchPlain(std::wstring_view commandLine);
bool LaunchWithShellToken(std::wstring_view commandLine);

// The click on the page's "登录" link. Silent whatever happens. Tests start
// the command line plainly (`start`) and look Edge up in keys of their own.
struct BankSiteLaunch {
    std::function<bool(std::wstring_view)> start = LaunchAsShellUser;
    EdgeModePlaces places;
};
HRESULT OpenBankSite(const BankSiteLaunch& launch = {});

}  // namespace wayfarer
