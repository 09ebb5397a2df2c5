// Starting the programs this program runs: installers, regsvr32, rundll32
// and its own restarted executable. It runs elevated, started from the
// user's Downloads folder with the user's environment (PATH, TEMP, windir,
// anything HKCU\Environment sets); a child that inherited them would search
// and write where the user can. So each child starts in the system folder
// with an environment built from the system. The browser, started as the
// desktop user, is the one program that does not start here. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace wayfarer {

// The environment block a child gets (for CREATE_UNICODE_ENVIRONMENT): the
// system's folders and names (environment::ChildVariables), with TEMP and
// TMP the protected download folder. Empty when it cannot be built.
std::wstring ChildEnvironmentBlock();

// CreateProcessW(program, commandLine, no security attributes, no handle
// inheritance, flags | CREATE_UNICODE_ENVIRONMENT, the block above, the
// system folder, ...). `program` may be null, as for CreateProcessW. False,
// with nothing started, when the system folder or the block cannot be had.
bool StartChildProcess(const wchar_t* program, wchar_t* commandLine, DWORD flags, STARTUPINFOW& startup,
                       PROCESS_INFORMATION& process);

}  // namespace wayfarer
