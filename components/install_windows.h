// Running the installers of the installation queue (and the restarted
// executable after an update), and the queue's worker on WinINet, the file
// system and CreateProcessW. Windows only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/handles.h"
#include "common/protected_folder.h"
#include "components/install.h"
#include "components/signature.h"

namespace wayfarer {

// Starts `line` (in the system folder, with an environment built from the
// system: StartChildProcess) and, with `wait`, waits for it to end; the exit code is not examined. A program the line names by
// a bare name ("regsvr32") is the system folder's, never searched for. A line
// that does not fit the 260-unit buffer, or holds a NUL, is refused rather
// than cut: false, as for a program that could not be started.
bool RunCommandLine(const std::wstring& line, bool wait);

// `local`, where a document's file entry puts its file, is a place this
// program may write, run and register from: inside the process's download
// folder, or in a folder that only Administrators and SYSTEM can change,
// reached without a reparse point. When it is, and `hold` is given, that
// folder is opened into it so that it can be neither renamed nor replaced
// while the handle is held.
bool LocalPathProtected(const std::wstring& local, unique_hfile* hold = nullptr);

// What the worker does to the machine. Holds one HTTP session for the
// worker's whole life; texts are UTF-8 and converted for the wide calls.
// Every download goes into the process's download folder; a file entry's
// file is put at its `local` path only once it has passed its checks, so a
// failed or bad download never touches that path.
class WindowsInstallSystem final : public InstallSystem {
public:
    // Whether a local path is a protected place, holding its folder when it
    // is: LocalPathProtected. Tests on a system that keeps no owners (Wine)
    // give one that vouches for their own folder.
    using ProtectedCheck = std::function<bool(const std::wstring& local, unique_hfile* hold)>;
    // `signers`: whose signatures a download must carry (none: not checked).
    explicit WindowsInstallSystem(ProtectedCheck check = {}, KeyPins signers = MakerSigners());

    bool Download(const InstallJob& job, std::atomic<int32_t>& progress) override;
    // Holds the download only when `path` is the local path of the job the
    // last Download fetched, and the file is the one it wrote.
    bool Hold(const std::string& path) override;
    std::string HeldMd5() override;
    SignatureVerdict HeldSignature() override;
    // Into a protected `local` folder, held open meanwhile: written under a
    // new name, checked against the held download, renamed over `local` and
    // held there.
    bool Place() override;
    void Release() override;
    // Removes the last download, never anything at a local path.
    void RemoveFile(const std::string& path) override;
    bool Run(const std::string& line, bool wait) override;

    // The held file, for tests that try to take it away.
    const HeldFile& Held() const { return held_; }

private:
    ProtectedCheck protectedCheck_;
    KeyPins signers_;
    std::wstring target_;   // the last job's local path
    std::wstring written_;  // where its download was written, and which file
    FileId writtenId_;
    HeldFile held_;
    unique_hfile folder_;   // the local path's folder while its file is placed and run
};

// The worker's thread function: opens its session, then takes the jobs of
// `shared` until the queue is empty or the user stops (RunInstallWorker).
void InstallWorker(InstallShared& shared, InstallHost& host);

}  // namespace wayfarer
