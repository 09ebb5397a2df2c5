#include "components/install_windows.h"

#include <windows.h>

#include "common/child_process.h"
#include "common/handles.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "components/detection_windows.h"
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

WindowsInstallSystem::WindowsInstallSystem() : session_(OpenHttpSession()) {}

// Without a session every download fails, and each job is reported as such.
bool WindowsInstallSystem::Download(const InstallJob& job, std::atomic<int32_t>& progress) {
    written_.clear();
    const std::wstring local = Utf8ToWide(job.local);
    if (DownloadToFile(session_.get(), Utf8ToWide(job.url), local, &progress, &writtenId_) == 0) {
        return false;
    }
    written_ = local;
    return true;
}

bool WindowsInstallSystem::Hold(const std::string& path) {
    held_.Release();
    const std::wstring wide = Utf8ToWide(path);
    if (wide.empty() || wide != written_) {
        return false;
    }
    held_ = HeldFile::Open(wide, &writtenId_);
    return held_.IsOpen();
}

std::string WindowsInstallSystem::HeldMd5() {
    if (!held_.Rewind()) {
        return {};
    }
    return HandleMd5Hex(held_.Handle());
}

void WindowsInstallSystem::Release() { held_.Release(); }

void WindowsInstallSystem::RemoveFile(const std::string& path) {
    const std::wstring wide = Utf8ToWide(path);
    if (!wide.empty()) {
        ::DeleteFileW(wide.c_str());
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
