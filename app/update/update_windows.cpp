#include "app/update/update_windows.h"

#include <windows.h>

#include <utility>

#include "common/file_security_windows.h"
#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/text.h"
#include "components/detection_windows.h"
#include "components/install_windows.h"
#include "components/signature_windows.h"
#include "config/http_windows.h"

namespace wayfarer {

namespace {

bool FileMatches(const std::wstring& path, const AppInfo& app) {
    FileRef probe;
    probe.local = WideToUtf8(path);
    probe.remote = app.remote;
    probe.version = app.version;
    probe.md5 = app.md5;
    return !probe.local.empty() && CheckFileEntry(probe);
}

void DeleteDownload(const std::wstring& download) {
    if (!download.empty()) {
        ::DeleteFileW(download.c_str());
    }
}

}  // namespace

bool UpdateNeeded(const AppInfo& app, const std::wstring& exePath) {
    return !exePath.empty() && !FileMatches(exePath, app);
}

bool SameProgram(const std::wstring& a, const std::wstring& b) {
    const std::wstring nameA = ReadOriginalFilename(a);
    const std::wstring nameB = ReadOriginalFilename(b);
    return !nameA.empty() && ::CompareStringOrdinal(nameA.c_str(), static_cast<int>(nameA.size()), nameB.c_str(),
                                                    static_cast<int>(nameB.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// The file's version meets app's (when given).
bool VersionMeets(const AppInfo& app, const std::wstring& path) {
    if (app.version.empty()) {
        return true;
    }
    VS_FIXEDFILEINFO info{};
    return ReadFileVersion(path, info) && FileVersionMeets(app.version, info.dwFileVersionMS, info.dwFileVersionLS);
}

enum class HeldVerdict { Matches, Mismatch, SignatureRefused };

// DownloadMatches on a held file: its md5 and signature read through the
// held handle, its version block read by its path while nobody can change
// or replace it. `md5` receives the digest of what was checked.
HeldVerdict CheckHeld(const AppInfo& app, const HeldFile& held, const std::wstring& exePath, const KeyPins& signers,
                      std::string& md5) {
    md5 = held.Rewind() ? HandleMd5Hex(held.Handle()) : std::string();
    if (md5.empty() || (!app.md5.empty() && !Md5Matches(md5, app.md5)) || !VersionMeets(app, held.Path()) ||
        !SameProgram(held.Path(), exePath)) {
        return HeldVerdict::Mismatch;
    }
    return SignatureAccepted(VerifyHeldSignature(held, signers)) ? HeldVerdict::Matches
                                                                  : HeldVerdict::SignatureRefused;
}

}  // namespace

bool DownloadMatches(const AppInfo& app, const std::wstring& download, const std::wstring& exePath,
                     const KeyPins& signers) {
    const HeldFile held = HeldFile::Open(download);
    std::string md5;
    return held.IsOpen() && CheckHeld(app, held, exePath, signers, md5) == HeldVerdict::Matches;
}

UpdateCheck CheckAndDownloadUpdate(const AppInfo& app, const std::wstring& exePath, const KeyPins& signers) {
    if (!UpdateNeeded(app, exePath)) {
        return UpdateCheck::NotNeeded;
    }
    // Nothing could prove whose program it is.
    if (signers.empty()) {
        return UpdateCheck::NotPinned;
    }
    const std::wstring download = Utf8ToWide(app.local);
    const std::wstring remote = Utf8ToWide(app.remote);
    if (download.empty() || remote.empty()) {
        return UpdateCheck::DownloadFailed;
    }
    FileId written;
    if (DownloadWithin(kDownloadIdleBound, remote, download, nullptr, &written) == 0) {
        return UpdateCheck::DownloadFailed;
    }
    HeldFile held = HeldFile::Open(download, &written);
    std::string md5;
    const HeldVerdict verdict = held.IsOpen() ? CheckHeld(app, held, exePath, signers, md5) : HeldVerdict::Mismatch;
    if (verdict != HeldVerdict::Matches) {
        held.Release();
        DeleteDownload(download);
        return verdict == HeldVerdict::SignatureRefused ? UpdateCheck::SignatureRefused : UpdateCheck::DownloadFailed;
    }
    return UpdateCheck::Downloaded;
}

bool ApplyDownloadedUpdate(const AppInfo& app, const std::wstring& exePath, const KeyPins& signers,
                           const std::wstring& restartArguments) {
    if (exePath.empty()) {
        return false;
    }
    // Checked again, and held from here until it has been copied: the file
    // has lain in the download folder while the user was asked.
    const std::wstring download = Utf8ToWide(app.local);
    HeldFile held = HeldFile::Open(download);
    std::string md5;
    if (!held.IsOpen() || CheckHeld(app, held, exePath, signers, md5) != HeldVerdict::Matches) {
        held.Release();
        DeleteDownload(download);
        return false;
    }
    WindowsProgramFiles files(held, md5);
    const SwapOutcome outcome = SwapProgramFile(files, exePath);
    held.Release();
    DeleteDownload(download);
    // Only the verified new executable is started, and it is held until
    // the system has opened it to start it.
    if (outcome != SwapOutcome::Replaced) {
        return false;
    }
    const std::wstring line = RestartCommandLine(exePath, restartArguments);
    const bool started = !line.empty() && RunCommandLine(line, false);
    files.ReleasePlaced();
    return started;
}

WindowsProgramFiles::WindowsProgramFiles(const HeldFile& download, std::string md5)
    : download_(download), md5_(std::move(md5)) {}

bool WindowsProgramFiles::Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WindowsProgramFiles::Remove(const std::wstring& path) { return DeleteFileNoFollow(path); }

bool WindowsProgramFiles::Rename(const std::wstring& from, const std::wstring& to) {
    return RenameFileNoFollow(from, to);
}

bool WindowsProgramFiles::PlaceVerified(const std::wstring& path) {
    placed_.Release();
    if (!download_.IsOpen() || md5_.empty() || path.empty() || path.find(L'\0') != std::wstring::npos) {
        return false;
    }
    AdministratorsOnly security;
    if (!security.valid()) {
        return false;
    }
    // Shared for reading only: until the held handle below is open, nobody
    // can open it to write, rename or delete it.
    unique_hfile writer(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer && ::GetLastError() == ERROR_INVALID_OWNER) {
        // Not elevated (the console checker as its invoker): the user's own
        // file is all such a process could make, and all it needs.
        writer.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!writer) {
        return false;
    }
    LARGE_INTEGER start{};
    const bool written = download_.CopyInto(writer.get()) &&
                         ::SetFilePointerEx(writer.get(), start, nullptr, FILE_BEGIN) &&
                         Md5Matches(HandleMd5Hex(writer.get()), md5_);
    if (written) {
        placed_ = HeldFile::OpenWhileWritten(path, writer.get());
    }
    writer.reset();
    if (!placed_.Tighten()) {
        DeleteFileNoFollow(path);
        return false;
    }
    return true;
}

}  // namespace wayfarer
