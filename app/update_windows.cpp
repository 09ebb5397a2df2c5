#include "app/update_windows.h"

#include <windows.h>

#include <utility>

#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/text.h"
#include "components/detection_windows.h"
#include "components/install_windows.h"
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

std::wstring RunningExecutablePath() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(path, length);
}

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

// DownloadMatches on a held file: its md5 read through the handle, its
// version block read by its path while nobody can change or replace it.
// `md5` receives the digest of what was checked.
bool HeldMatches(const AppInfo& app, const HeldFile& held, const std::wstring& exePath, std::string& md5) {
    md5 = held.Rewind() ? HandleMd5Hex(held.Handle()) : std::string();
    return !md5.empty() && (app.md5.empty() || Md5Matches(md5, app.md5)) && VersionMeets(app, held.Path()) &&
           SameProgram(held.Path(), exePath);
}

}  // namespace

bool DownloadMatches(const AppInfo& app, const std::wstring& download, const std::wstring& exePath) {
    const HeldFile held = HeldFile::Open(download);
    std::string md5;
    return held.IsOpen() && HeldMatches(app, held, exePath, md5);
}

UpdateCheck CheckAndDownloadUpdate(const AppInfo& app, const std::wstring& exePath) {
    if (!UpdateNeeded(app, exePath)) {
        return UpdateCheck::NotNeeded;
    }
    const std::wstring download = Utf8ToWide(app.local);
    const std::wstring remote = Utf8ToWide(app.remote);
    if (download.empty() || remote.empty()) {
        return UpdateCheck::DownloadFailed;
    }
    const unique_hinternet session = OpenHttpSession();
    FileId written;
    if (!session || DownloadToFile(session.get(), remote, download, nullptr, &written) == 0) {
        return UpdateCheck::DownloadFailed;
    }
    HeldFile held = HeldFile::Open(download, &written);
    std::string md5;
    if (!held.IsOpen() || !HeldMatches(app, held, exePath, md5)) {
        held.Release();
        DeleteDownload(download);
        return UpdateCheck::DownloadFailed;
    }
    return UpdateCheck::Downloaded;
}

bool ApplyDownloadedUpdate(const AppInfo& app, const std::wstring& exePath, const std::wstring& restartArguments) {
    if (exePath.empty()) {
        return false;
    }
    // Checked again, and held from here until it has been copied: the file
    // has lain in the download folder while the user was asked.
    const std::wstring download = Utf8ToWide(app.local);
    HeldFile held = HeldFile::Open(download);
    std::string md5;
    if (!held.IsOpen() || !HeldMatches(app, held, exePath, md5)) {
        held.Release();
        DeleteDownload(download);
        return false;
    }
    WindowsProgramFiles files(held, md5);
    const SwapOutcome outcome = SwapProgramFile(files, exePath, download);
    held.Release();
    // Only the verified new executable is started.
    if (outcome != SwapOutcome::Replaced && outcome != SwapOutcome::ReplacedDownloadLeft) {
        return false;
    }
    const std::wstring line = RestartCommandLine(exePath, restartArguments);
    return !line.empty() && RunCommandLine(line, false);
}

WindowsProgramFiles::WindowsProgramFiles(HeldFile& download, std::string md5)
    : download_(&download), md5_(std::move(md5)) {}

bool WindowsProgramFiles::IsHeld(const std::wstring& path) const {
    return download_ != nullptr && download_->IsOpen() && path == download_->Path();
}

void WindowsProgramFiles::ReleaseIfHeld(const std::wstring& path) {
    if (IsHeld(path)) {
        download_->Release();
    }
}

bool WindowsProgramFiles::Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Deleting or moving needs the download let go: it lies in the download
// folder, where nobody else can touch it.
bool WindowsProgramFiles::Delete(const std::wstring& path) {
    ReleaseIfHeld(path);
    return ::DeleteFileW(path.c_str()) != FALSE;
}

bool WindowsProgramFiles::Move(const std::wstring& from, const std::wstring& to) {
    ReleaseIfHeld(from);
    return ::MoveFileW(from.c_str(), to.c_str()) != FALSE;
}

bool WindowsProgramFiles::Copy(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    // The held download is copied through its handle, never opened again by path.
    if (IsHeld(from)) {
        return download_->CopyTo(to, failIfExists);
    }
    return ::CopyFileW(from.c_str(), to.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool WindowsProgramFiles::Verify(const std::wstring& path) {
    if (download_ == nullptr) {
        return true;  // nothing was verified to compare with
    }
    // Its content, not its version block: the target's path is the running
    // executable's, and the version calls answer for a path that names a
    // loaded module from that module. The same content as the download
    // that passed its checks is the same version and program.
    return Md5Matches(FileMd5Hex(path), md5_);
}

bool WindowsProgramFiles::ScheduleAtReboot(const std::wstring& from, const std::wstring& to) {
    if (to.empty()) {
        return ::MoveFileExW(from.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    }
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) !=
           FALSE;
}

}  // namespace wayfarer
