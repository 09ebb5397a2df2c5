// The self-update on the real file system and network: is the running
// executable outdated, download and verify its successor, swap it in and
// start it with "/update". Windows only.
#pragma once

#include <string>

#include "app/update/update.h"
#include "common/protected_folder.h"
#include "components/signature.h"
#include "config/check_items.h"

namespace wayfarer {

// The executable at `exePath` does not pass the file check against `app`
// (its version and md5, each when given). Never true for an unknown path:
// an executable whose path is unknown cannot be replaced.
bool UpdateNeeded(const AppInfo& app, const std::wstring& exePath);

// The file at `download` has app's md5 and meets app's version (each when
// given), is the same program as `exePath` (the OriginalFilename of their
// version blocks), so that an update never turns one program into another,
// and carries a signature by one of `signers` (BankSigners(); none: not
// checked), which no download server can make.
bool DownloadMatches(const AppInfo& app, const std::wstring& download, const std::wstring& exePath,
                     const KeyPins& signers);

// The update worker's body. A download that does not match `app` is deleted
// and counts as a failed download, so a corrupt file is never offered; one
// whose signature is refused is deleted too, and reported as refused.
UpdateCheck CheckAndDownloadUpdate(const AppInfo& app, const std::wstring& exePath, const KeyPins& signers);

// Verifies the download again (signature included), holding it, puts it in place of `exePath`
// from the held file (SwapProgramFile) and, holding what was placed,
// starts `"exePath" /update restartArguments`; true when the new process
// started. A download that does not match is deleted and nothing is moved;
// a swap that did not leave the verified executable at `exePath` starts
// nothing. The download is deleted either way: an update that did not go
// in is fetched and offered again at the next start. A path too long for
// the restart's command line is still swapped (the next start runs the new
// executable) but not restarted.
bool ApplyDownloadedUpdate(const AppInfo& app, const std::wstring& exePath, const KeyPins& signers,
                           const std::wstring& restartArguments = {});

// The swap's operations, through handles that follow no link at the last
// component. The new executable is written from the held, verified
// download, created so that only Administrators and SYSTEM can change it,
// checked against the md5 of the download as it was verified, and held
// (read only, no write or delete sharing for anyone else) until Release.
class WindowsProgramFiles final : public ProgramFiles {
public:
    WindowsProgramFiles(const HeldFile& download, std::string md5);

    bool Exists(const std::wstring& path) override;
    bool Remove(const std::wstring& path) override;
    bool Rename(const std::wstring& from, const std::wstring& to) override;
    bool PlaceVerified(const std::wstring& path) override;

    // What PlaceVerified placed, held; empty before.
    const HeldFile& Placed() const { return placed_; }
    void ReleasePlaced() { placed_.Release(); }

private:
    const HeldFile& download_;
    std::string md5_;
    HeldFile placed_;
};

}  // namespace wayfarer
