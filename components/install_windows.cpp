#include "components/install_windows.h"

#include <windows.h>

#include <memory>
#include <string>

#include "common/child_process.h"
#include "common/file_security_windows.h"
#include "common/handles.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "components/detection_windows.h"
#include "components/signature_windows.h"
#include "config/http_windows.h"

namespace wayfarer {

bool RunCommandLine(const std::wstring& line, bool wait) {
    // CreateProcessW may write into the buffer it is given.
    wchar_t buffer[MAX_PATH] = {};
    if (line.size() >= MAX_PATH || line.find(L'\0') != std::wstring::npos) {
        return false;
    }
    line.copy(buffer, line.size());
    // "regsvr32 /s ..." runs the system's regsvr32, never one beside us.
    std::wstring program;
    if (!ProgramToStart(line, program)) {
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // In the system folder, with the system's environment: not the user's
    // Downloads, PATH and TEMP.
    if (!StartChildProcess(program.empty() ? nullptr : program.c_str(), buffer, 0, startup, process)) {
        return false;
    }
    const unique_handle processHandle(process.hProcess);
    const unique_handle threadHandle(process.hThread);
    if (wait) {
        ::WaitForSingleObject(processHandle.get(), INFINITE);
    }
    return true;
}

namespace {

// `path` lies inside `folder` (no trailing backslash), compared as the file
// system compares names.
bool InsideFolder(const std::wstring& path, const std::wstring& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                  static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL &&
           path.find(L"\\..\\") == std::wstring::npos && path.find(L"\\.\\") == std::wstring::npos;
}

// Where a file bound for `local` is downloaded: the download folder's
// DownTmp, under a name of its own.
std::wstring StagingPath(const std::wstring& local) {
    const std::wstring& folder = DownloadFolder();
    const size_t slash = local.find_last_of(L'\\');
    if (folder.empty() || slash == std::wstring::npos) {
        return {};
    }
    const std::wstring staging = folder + L"\\DownTmp";
    if (!::CreateDirectoryW(staging.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    static unsigned counter = 0;
    std::wstring path = staging + L"\\" + std::to_wstring(++counter) + L"-" + local.substr(slash + 1);
    return path.size() < MAX_PATH ? path : std::wstring();
}

}  // namespace

bool LocalPathProtected(const std::wstring& local, unique_hfile* hold) {
    const size_t slash = local.find_last_of(L'\\');
    if (local.empty() || local.size() >= MAX_PATH || local.find(L'\0') != std::wstring::npos ||
        slash == std::wstring::npos || slash + 1 == local.size() ||
        local.find(L'/') != std::wstring::npos || local.find(L':', 2) != std::wstring::npos) {
        return false;
    }
    if (InsideFolder(local, DownloadFolder())) {
        return true;
    }
    const std::wstring folder = local.substr(0, slash);
    if (folder.size() < 3 || folder.find(L"\\..") != std::wstring::npos || PathHasReparsePoint(local)) {
        return false;
    }
    unique_hfile handle = HoldAdministratorsOnlyFolder(folder);
    if (!handle) {
        return false;
    }
    if (hold != nullptr) {
        *hold = std::move(handle);
    }
    return true;
}

WindowsInstallSystem::WindowsInstallSystem(ProtectedCheck check, KeyPins signers)
    : protectedCheck_(check ? std::move(check) : ProtectedCheck([](const std::wstring& local, unique_hfile* hold) {
          return LocalPathProtected(local, hold);
      })),
      signers_(std::move(signers)) {}

bool WindowsInstallSystem::Download(const InstallJob& job, std::atomic<int32_t>& progress) {
    target_.clear();
    written_.clear();
    const std::wstring local = Utf8ToWide(job.local);
    if (local.empty()) {
        return false;
    }
    const std::wstring download = InsideFolder(local, DownloadFolder()) ? local : StagingPath(local);
    if (download.empty() ||
        DownloadWithin(kDownloadIdleBound, Utf8ToWide(job.url), download, &progress, &writtenId_) == 0) {
        return false;
    }
    target_ = local;
    written_ = download;
    return true;
}

bool WindowsInstallSystem::Hold(const std::string& path) {
    Release();
    const std::wstring wide = Utf8ToWide(path);
    if (wide.empty() || wide != target_) {
        return false;
    }
    held_ = HeldFile::Open(written_, &writtenId_);
    return held_.IsOpen();
}

std::string WindowsInstallSystem::HeldMd5() {
    if (!held_.Rewind()) {
        return {};
    }
    return HandleMd5Hex(held_.Handle());
}

SignatureVerdict WindowsInstallSystem::HeldSignature() { return VerifyHeldSignature(held_, signers_); }

bool WindowsInstallSystem::Place() {
    if (!held_.IsOpen()) {
        return false;
    }
    if (written_ == target_) {
        return true;  // downloaded where it belongs: the protected folder
    }
    // Checked again, and the folder held from here until the run is over.
    if (!protectedCheck_(target_, std::addressof(folder_))) {
        return false;
    }
    const std::string md5 = HeldMd5();
    const std::wstring fresh = target_ + L".new";
    HeldFile placed;
    {
        // The folder's own access list: readable by everyone, as a control
        // must be for the browser, and changeable only as the folder is.
        unique_hfile writer(::CreateFileW(fresh.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER start{};
        FileId id;
        const bool written = writer && held_.CopyInto(writer.get()) &&
                             ::SetFilePointerEx(writer.get(), start, nullptr, FILE_BEGIN) &&
                             Md5Matches(HandleMd5Hex(writer.get()), md5) && ReadFileId(writer.get(), id);
        writer.reset();
        // Nobody else can change this folder: the names in it are this
        // process's to rename.
        if (written && ::MoveFileExW(fresh.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            placed = HeldFile::Open(target_, &id);
        } else {
            ::DeleteFileW(fresh.c_str());
        }
    }
    if (!placed.IsOpen()) {
        folder_.reset();
        return false;
    }
    held_ = std::move(placed);
    ::DeleteFileW(written_.c_str());
    written_ = target_;
    return true;
}

void WindowsInstallSystem::Release() {
    held_.Release();
    folder_.reset();
}

void WindowsInstallSystem::RemoveFile(const std::string& path) {
    const std::wstring wide = Utf8ToWide(path);
    // Only the download this process wrote in its own folder: what lies at
    // a local path is left as it was.
    if (!wide.empty() && wide == target_ && InsideFolder(written_, DownloadFolder())) {
        ::DeleteFileW(written_.c_str());
    }
}

bool WindowsInstallSystem::Run(const std::string& line, bool wait) {
    return RunCommandLine(Utf8ToWide(line), wait);
}

void InstallWorker(InstallShared& shared, InstallHost& host) {
    WindowsInstallSystem system;
    RunInstallWorker(shared, system, host);
}

}  // namespace wayfarer
