/*
 * Holds the program's state folder open and reads and writes whole files in it. Open makes the
 * state Held only when the process is elevated, no folder on the path is a reparse point, and the
 * opened handle is a real directory that passes the caller's check. Otherwise Read, Write and
 * Exists all return false. ProcessState opens the folder once and keeps the handle for the rest of
 * the process. The highest serial is kept in it as decimal text.
 */
#include "config/program_state_windows.h"

#include <shlobj.h>

#include <mutex>

#include "common/file_security_windows.h"
#include "common/protected_folder.h"
#include "common/system_folders.h"
#include "common/whole_file.h"
#include "config/document_stamp.h"

namespace wayfarer {

namespace {

// A serial file longer than this is not read at all, so ReadHighestSerial gives 0.
constexpr size_t kMaxSerialBytes = 32;

// A failed query also counts as not plain.
bool IsPlainFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace

ProgramState ProgramState::Open(const std::wstring& path, const FolderCheck& check) {
    ProgramState state;
    // A bad path or a missing check leaves the status Unavailable, not NotOurs.
    if (path.size() < 4 || path.size() >= MAX_PATH - 16 || path.back() == L'\\' || !check) {
        return state;
    }
    if (!ProcessIsElevated()) {
        state.status_ = Status::NotElevated;
        return state;
    }
    // This walk comes before CreateDirectoryW, so no folder is made through a link on the way.
    if (PathHasReparsePoint(path)) {
        state.status_ = Status::NotOurs;
        return state;
    }
    AdministratorsOnly security;
    // An existing folder passes here; its owner and access list are judged only later by `check`.
    if (!security.valid() ||
        (!::CreateDirectoryW(path.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS)) {
        return state;
    }
    // Opened with the reparse flag, so that a link put there is itself
    // what is opened (and refused), and without delete sharing.
    unique_hfile handle(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return state;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The path is walked again after the open, to catch a link put on the way between the first
    // walk and the open.
    if (!::GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !check(handle.get()) ||
        PathHasReparsePoint(path)) {
        state.status_ = Status::NotOurs;
        return state;
    }
    state.path_ = path;
    state.handle_ = std::move(handle);
    state.status_ = Status::Held;
    return state;
}

bool ProgramState::Read(const wchar_t* name, std::string& bytes, uint64_t maxBytes) const {
    bytes.clear();
    if (!IsHeld()) {
        return false;
    }
    // With the reparse flag a link is opened as itself, and IsPlainFile then refuses it.
    const unique_hfile file(::CreateFileW(FilePath(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file && IsPlainFile(file.get()) && ReadWholeFile(file.get(), bytes, maxBytes);
}

bool ProgramState::Write(const wchar_t* name, const std::string& bytes) const {
    if (!IsHeld() || bytes.size() > MAXDWORD) {
        return false;
    }
    const std::wstring target = FilePath(name);
    const std::wstring fresh = target + L".new";
    bool written = false;
    {
        // The folder's descriptor is inherited: Administrators and SYSTEM only.
        const unique_hfile file(::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD count = 0;
        // For empty bytes WriteFile is skipped and count stays 0, which equals the size. The flush
        // comes before the rename, so the renamed file already holds the bytes.
        written = file &&
                  (bytes.empty() ||
                   ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) &&
                  count == bytes.size() && ::FlushFileBuffers(file.get());
    }
    if (written && ::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    ::DeleteFileW(fresh.c_str());
    return false;
}

bool ProgramState::Exists(const wchar_t* name) const {
    if (!IsHeld()) {
        return false;
    }
    // A link to a file counts as existing here, though Read refuses it.
    const DWORD attributes = ::GetFileAttributesW(FilePath(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring StateFolderPath() {
    const std::wstring programData = KnownFolder(FOLDERID_ProgramData);
    if (programData.empty()) {
        return {};
    }
    // "C:\ProgramData" gives "C:\ProgramData\WayfarerState"; a trailing backslash is not doubled.
    return programData + (programData.back() == L'\\' ? L"" : L"\\") + kStateFolderName;
}

ProgramState& ProcessState() {
    static ProgramState state;
    static std::once_flag opened;
    // A failed Open is not retried; later calls get the same unheld state.
    std::call_once(opened, [] {
#ifdef WAYFARER_TEST_STATE_FOLDER_VARIABLE
        wchar_t buffer[MAX_PATH];
        const DWORD length = ::GetEnvironmentVariableW(L"" WAYFARER_TEST_STATE_FOLDER_VARIABLE, buffer, MAX_PATH);
        // A length of MAX_PATH or more means the buffer was too small, so the real folder is used.
        if (length > 0 && length < MAX_PATH) {
            state = ProgramState::Open(std::wstring(buffer, length), [](HANDLE) { return true; });
            return;
        }
#endif
        state = ProgramState::Open(StateFolderPath(), OpenedFolderIsAdministratorsOnly);
    });
    return state;
}

uint64_t ReadHighestSerial(const ProgramState& state) {
    std::string text;
    uint64_t serial = 0;
    // A missing, oversized or unparsable file gives 0, as when no serial is kept.
    return state.Read(state_file::kHighestSerial, text, kMaxSerialBytes) && ParseDocumentSerial(text, serial) ? serial
                                                                                                               : 0;
}

bool WriteHighestSerial(const ProgramState& state, uint64_t serial) {
    return state.Write(state_file::kHighestSerial, std::to_string(serial));
}

}  // namespace wayfarer
