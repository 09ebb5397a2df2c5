// Running the installers of the installation queue (and the restarted
// executable after an update), and the queue's worker on WinINet, the file
// system and CreateProcessW. Windows only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/handles.h"
#include "common/protected_folder.h"
#include "components/install.h"

namespace wayfarer {

// Starts `line` (in the system folder, with an environment built from the
// system: StartChildProcess) and, with `wait`, waits for it to end; the exit code is not examined. A program the line names by
// a bare name ("regsvr32") is the system folder's, never searched for. A line
// that does not fit the 260-unit buffer, or holds a NUL, is refused rather
// than cut: false, as for a program that could not be started.
bool RunCommandLine(const std::wstring& line, bool wait);

// What the worker does to the machine. Holds one HTTP session for the
// worker's whole life; texts are UTF-8 and converted for the wide calls.
class WindowsInstallSystem final : public InstallSystem {
public:
    WindowsInstallSystem();

    bool Download(const InstallJob& job, std::atomic<int32_t>& progress) override;
    // Holds the file only when it is the one the last Download wrote.
    bool Hold(const std::string& path) override;
    std::string HeldMd5() override;
    void Release() override;
    void RemoveFile(const std::string& path) override;
    bool Run(const std::string& line, bool wait) override;

    // The held file, for tests that try to take it away.
    const HeldFile& Held() const { return held_; }

private:
    unique_hinternet session_;
    std::wstring written_;  // the last download's path and file
    FileId writtenId_;
    HeldFile held_;
};

// The worker's thread function: opens its session, then takes the jobs of
// `shared` until the queue is empty or the user stops (RunInstallWorker).
void InstallWorker(InstallShared& shared, InstallHost& host);

}  // namespace wayfarer
