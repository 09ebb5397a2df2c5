// The application object: start-up in a fixed order, the single-instance
// lock, the main dialog run modally, and the end of the process.
// Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace wayfarer {

// The exit code of a start that found the single-instance lock held by a
// program not provably ours.
inline constexpr int kExitLockTaken = 1;

class CWayfarerApp {
public:
    CWayfarerApp() noexcept;

    // Always false: the process ends when it returns. When the dialog has
    // run, the process ends inside it instead (see the definition).
    BOOL InitInstance();
    // 0, or kExitLockTaken when the start was refused with a notice.
    int ExitCode() const noexcept { return exitCode_; }

private:
    // Registration with the Restart Manager, as the restart flags ask.
    void RegisterForRestart() noexcept;
    // The settings key's name is kept; nothing is ever stored under it.
    void SetRegistryKey(const wchar_t* name) { registryKey_ = name; }
    void RunMainDialog();

    DWORD restartFlags_ = 0;
    int exitCode_ = 0;
    std::wstring registryKey_;
};

}  // namespace wayfarer
