/*
 * Builds the process's download folder and guards the files in it against being swapped through
 * links or other openers. Create checks the parent for reparse points, makes the folder with an
 * administrators-only descriptor (retrying with one that includes the user when the owner cannot
 * be set), then opens it without delete sharing and checks that what it opened is a plain
 * directory. DownloadFolder keeps one such folder in a function-local static for the life of the
 * process. HeldFile opens a file without following a link and can check its FileId against an
 * expected id or the writer's handle; OpenWhileWritten followed by Tighten is the order for a file
 * whose writer is still open. The NoFollow helpers make their change through a handle opened on
 * the name itself.
 */
#include "common/protected_folder.h"

#include <sddl.h>

#include <vector>

#include "common/system_folders.h"

namespace wayfarer {

namespace {

// The process user's SID as a string ("S-1-5-21-..."); empty when unknown.
std::wstring UserSidString() {
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        return {};
    }
    const unique_handle token(rawToken);
    // The first call, which has no buffer, fails by design and only reports the size it needs; a
    // size still at 0 means the token could not be asked.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    // The SID that TOKEN_USER points to lies inside `buffer`, so it is read only while `buffer` is
    // alive.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text)) {
        return {};
    }
    // `owned` releases the string the conversion allocated once the string has been copied into
    // the returned wstring.
    const unique_hlocal owned(text);
    return std::wstring(text);
}

// Creates `path` with the descriptor `sddl`; the last error tells why not.
bool CreateWithDescriptor(const std::wstring& path, const std::wstring& sddl) {
    // When the SDDL does not give a valid descriptor, no folder is created and the result is
    // false.
    SecurityDescriptor descriptor(sddl.c_str());
    return descriptor.valid() && ::CreateDirectoryW(path.c_str(), descriptor.attributes()) != FALSE;
}

// True means "treat as a reparse point", which includes an attribute read that fails for any
// reason other than a missing file or folder; `exists` tells the caller whether to keep walking.
bool IsReparsePoint(const std::wstring& path, bool& exists) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        exists = false;
        // Only "not there" ends the walk; anything else is not known to be safe.
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    exists = true;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool PathHasReparsePoint(const std::wstring& path) {
    // Every prefix that ends before a backslash, after the drive's root
    // ("C:\"), and the whole path. A UNC or device path is not walked here:
    // it is refused.
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') {
        return true;
    }
    // For "C:\A\B", `end` is first 4 and the prefix is "C:\A", then npos and the prefix is the
    // whole path. Prefixes that end in a backslash (from a trailing or doubled separator) are
    // skipped, so for "C:\" alone nothing is checked and the result is false.
    for (size_t end = path.find(L'\\', 3);; end = path.find(L'\\', end + 1)) {
        const std::wstring prefix = path.substr(0, end);
        if (!prefix.empty() && prefix.back() != L'\\') {
            bool exists = false;
            if (IsReparsePoint(prefix, exists)) {
                return true;
            }
            // Nothing below a missing component can exist, so the walk ends here with no reparse
            // point found.
            if (!exists) {
                return false;
            }
        }
        if (end == std::wstring::npos) {
            return false;
        }
    }
}

ProtectedFolder ProtectedFolder::Create(const std::wstring& parent, const std::wstring& name) {
    ProtectedFolder folder;
    // A name holding '\', '/' or ':' would reach beyond a direct child of `parent`, so it is
    // refused.
    if (parent.empty() || name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) {
        return folder;
    }
    std::wstring path = parent;
    if (path.back() != L'\\') {
        path.push_back(L'\\');
    }
    path += name;
    // Only `parent` is walked here, because the new folder does not exist yet; the full path is
    // walked again once it is open.
    if (path.size() >= MAX_PATH || PathHasReparsePoint(parent)) {
        return folder;
    }
    if (!CreateWithDescriptor(path, kAdministratorsOnlySddl)) {
        // Only a refused owner gets the second try. Any other failure, ERROR_ALREADY_EXISTS among
        // them, stays as the last error, and DownloadFolder reads it.
        if (::GetLastError() != ERROR_INVALID_OWNER) {
            return folder;  // among others: it exists, so someone else made it
        }
        const std::wstring user = UserSidString();
        if (user.empty() ||
            !CreateWithDescriptor(path, AdministratorsAndUserSddl(user))) {
            return folder;
        }
    }
    // Without FILE_SHARE_DELETE nobody can open it to rename or delete it
    // while this handle is open; the reparse flag opens a link itself.
    unique_hfile handle(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // These checks are made on the object that was actually opened. Walking the path again while
    // the handle is held confirms that the path still reaches the folder without passing through a
    // link.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || PathHasReparsePoint(path)) {
        return folder;
    }
    folder.path_ = std::move(path);
    folder.handle_ = std::move(handle);
    return folder;
}

// The handle is closed first, because the folder cannot be removed while its own
// non-delete-sharing handle is open. DownTmp goes before its parent, since a folder is removed
// only when it is empty.
ProtectedFolder::~ProtectedFolder() {
    if (!handle_) {
        return;
    }
    handle_.reset();
    ::RemoveDirectoryW((path_ + L"\\DownTmp").c_str());
    ::RemoveDirectoryW(path_.c_str());
}

bool operator==(const FileId& a, const FileId& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

bool ReadFileId(HANDLE file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        return false;
    }
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    return true;
}

HeldFile HeldFile::Open(const std::wstring& path, const FileId* expected) {
    HeldFile held;
    // An embedded L'\0' would cut c_str() short and open a different, shorter name.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return held;
    }
    unique_hfile handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return held;
    }
    // With `expected`, the file must be the same volume and index as the one written, not merely
    // the same name.
    if (expected != nullptr) {
        const FileId id{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
        if (!(id == *expected)) {
            return held;
        }
    }
    held.path_ = path;
    held.handle_ = std::move(handle);
    return held;
}

bool HeldFile::Rewind() const {
    LARGE_INTEGER start{};
    return handle_ && ::SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN) != FALSE;
}

HeldFile HeldFile::OpenWhileWritten(const std::wstring& path, HANDLE writer) {
    HeldFile held;
    FileId written;
    // The writer's id is read first, so that the file opened by name can be compared with the file
    // behind that handle.
    if (path.empty() || path.find(L'\0') != std::wstring::npos || !ReadFileId(writer, written)) {
        return held;
    }
    unique_hfile handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                      nullptr));
    FileId id;
    // Sharing for writing lets this open succeed despite the writer's handle; comparing ids then
    // rejects any other file put at `path`.
    if (!handle || !ReadFileId(handle.get(), id) || !(id == written)) {
        return held;
    }
    held.path_ = path;
    held.handle_ = std::move(handle);
    return held;
}

bool HeldFile::Tighten() {
    if (!handle_) {
        return false;
    }
    // The held handle has read access only, so it does not clash with the new handle's read-only
    // sharing. Any other handle with write access makes the reopen fail. On success, the move
    // closes the old handle.
    unique_hfile strict(::ReOpenFile(handle_.get(), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!strict) {
        handle_.reset();
        return false;
    }
    handle_ = std::move(strict);
    return true;
}

bool HeldFile::CopyInto(HANDLE target) const {
    if (!Rewind() || target == nullptr || target == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The file is copied in 64 KiB pieces. For example, a 150000-byte file reads 65536, 65536 and
    // 18928 bytes, and then 0, which ends the loop. A short write counts as failure.
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        DWORD written = 0;
        if (!::WriteFile(target, buffer.data(), read, &written, nullptr) || written != read) {
            return false;
        }
    }
    return ::FlushFileBuffers(target) != FALSE;
}

namespace {

// `path` itself, never what a link there points to, for `access`; empty
// when it is a folder or cannot be opened.
unique_hfile OpenNoFollow(const std::wstring& path, DWORD access) {
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return unique_hfile();
    }
    // FILE_READ_ATTRIBUTES is added so that the file can be inspected whatever `access` is.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it is recognised and refused. Full
    // sharing keeps other openers from blocking this open.
    unique_hfile file(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return unique_hfile();
    }
    return file;
}

}  // namespace

bool DeleteFileNoFollow(const std::wstring& path) {
    const unique_hfile file = OpenNoFollow(path, DELETE);
    // The disposition marks the name for deletion; it goes once every handle on it is closed, this
    // one at return.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return file && ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                                sizeof disposition) != FALSE;
}

bool RenameFileNoFollow(const std::wstring& from, const std::wstring& to) {
    if (to.empty() || to.find(L'\0') != std::wstring::npos || to.size() >= MAX_PATH) {
        return false;
    }
    const unique_hfile file = OpenNoFollow(from, DELETE | SYNCHRONIZE);
    if (!file) {
        return false;
    }
    // The structure ends in the name, with room for its terminator.
    const size_t nameBytes = to.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO already holds one WCHAR of FileName, which here holds the terminator. The
    // vector starts zeroed, so that unit is 0. For a 10-unit `to`, 20 bytes are added and
    // FileNameLength is 20.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // FALSE makes the rename fail when `to` already exists.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    to.copy(rename->FileName, to.size());
    return ::SetFileInformationByHandle(file.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) !=
           FALSE;
}

bool SetAttributesThroughHandle(HANDLE file, DWORD attributes) {
    // Times of zero are left as they are; FILE_ATTRIBUTE_NORMAL is how
    // "none" is said.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

const std::wstring& DownloadFolder() {
    // The lambda runs once, on the first call; a failure is kept and not retried.
    static const ProtectedFolder folder = [] {
        const std::wstring windows = WindowsFolder();
        if (windows.empty()) {
            return ProtectedFolder();
        }
        // This avoids a doubled backslash when the Windows folder ends in one.
        const std::wstring temp = windows + (windows.back() == L'\\' ? L"Temp" : L"\\Temp");
        LARGE_INTEGER counter{};
        ::QueryPerformanceCounter(&counter);
        // Unique enough not to meet an earlier run's folder; one that is
        // there already (made by anyone) is never used.
        for (unsigned attempt = 0; attempt < 16; ++attempt) {
            wchar_t name[64];
            swprintf(name, 64, L"Wayfarer-%lx-%lx-%x", static_cast<unsigned long>(::GetCurrentProcessId()),
                     static_cast<unsigned long>(counter.LowPart), attempt);
            ProtectedFolder made = ProtectedFolder::Create(temp, name);
            // Only "already exists" tries the next name, right after Create has set it. Any other
            // failure returns the empty folder at once, and 16 collisions in a row also give none.
            if (made.IsOpen() || ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return made;
            }
        }
        return ProtectedFolder();
    }();
    return folder.Path();
}

}  // namespace wayfarer
