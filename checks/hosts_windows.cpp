/*
 * Reads the system hosts file, hands its bytes to PlanHostsFile and, when the plan asks for it,
 * rewrites the file in place. ReadHostsFile retries while another process holds the file, and the
 * last state it sees also sets the in-use flag. ReplaceHostsFile writes the new text through
 * WriteNewFile into a temporary file in the same folder, then swaps it in with ReplaceFileW.
 * CheckHostsFile is the only exported entry: it stores the outcome and the in-use flag on the
 * CheckItems, whichever path was taken.
 */
#include <windows.h>

#include <algorithm>

#include "checks/hosts.h"
#include "common/handles.h"
#include "common/text.h"
#include "common/whole_file.h"

namespace wayfarer {

namespace {

// Far beyond any real hosts file; larger is treated as unreadable rather
// than read into a 32-bit process.
constexpr uint64_t kMaxHostsBytes = uint64_t{64} * 1024 * 1024;

// A sharing violation comes from the open and a lock violation from a read of a locked range. Both
// mean the file is only held for now, so the caller waits and retries instead of calling it
// unreadable.
bool HeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

HostsFileState ReadHostsFileOnce(const std::wstring& path, std::string& bytes) {
    // Cleared first, so a failed attempt never leaves the bytes of an earlier attempt for the
    // planner.
    bytes.clear();
    // Sharing read and write lets the open succeed while another program has the file open for
    // writing; only a holder that denies sharing makes it fail with a sharing violation.
    const unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        // A missing file or folder is its own state, kept apart from Unreadable, so the planner
        // can tell "absent" from "cannot read".
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return HostsFileState::Missing;
        }
        return HeldByAnother(error) ? HostsFileState::InUse : HostsFileState::Unreadable;
    }
    if (!ReadWholeFile(file.get(), bytes, kMaxHostsBytes)) {
        // A range locked by another program fails the read, not the open.
        return HeldByAnother(GetLastError()) ? HostsFileState::InUse : HostsFileState::Unreadable;
    }
    return HostsFileState::Read;
}

HostsFileState ReadHostsFile(const std::wstring& path, std::string& bytes, const HostsFileOptions& options) {
    // An empty path is never opened.
    if (path.empty()) {
        return HostsFileState::Unreadable;
    }
    // The retry counter is compared before waiting, so a limit of N allows N + 1 reads and N
    // waits. For example, a limit of 2 gives the reads 0, 1 and 2 with two waits between them; the
    // third InUse is returned as it is.
    for (int retry = 0;; ++retry) {
        const HostsFileState state = ReadHostsFileOnce(path, bytes);
        if (state != HostsFileState::InUse || retry == kHostsInUseRetries) {
            return state;
        }
        // A supplied hook takes the place of the fixed 250 ms sleep.
        if (options.waitBeforeRetry) {
            options.waitBeforeRetry();
        } else {
            Sleep(250);
        }
    }
}

bool WriteNewFile(const std::wstring& path, const std::string& content) {
    // CREATE_ALWAYS truncates any file of that name (GetTempFileNameW has already created it
    // empty), and share mode 0 keeps everyone else out while it is written.
    const unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        // Each write is at most 1 MiB, so the count always fits a DWORD; 2.5 MiB goes out as 1, 1
        // and 0.5 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        // A write that reports zero bytes would loop forever, so it counts as failure.
        if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    // Flushed before the swap, so the new contents are on disk before they take the hosts file's
    // name.
    return FlushFileBuffers(file.get()) != FALSE;
}

// The new text goes into a file beside the old one, which then takes the
// old one's place, attributes and security: an interrupted repair leaves
// either file whole, never a truncated one.
bool ReplaceHostsFile(const std::wstring& path, const std::string& content) {
    {
        // A file that cannot be opened for writing (read-only, locked, no
        // rights) is left as it is.
        const unique_hfile probe(CreateFileW(path.c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe) {
            return false;
        }
    }
    // The temporary file is made in the hosts file's own folder, which keeps it on the same volume
    // as required for the swap; a path without a separator uses ".".
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    wchar_t temp[MAX_PATH];
    // With a unique value of 0 this creates an empty file with a new name, which is why every
    // later failure deletes it.
    if (GetTempFileNameW(folder.c_str(), L"hst", 0, temp) == 0) {
        return false;
    }
    const std::wstring replacement(temp);
    // With a backup name, a failed swap can always be undone.
    const std::wstring backup = replacement + L".old";
    if (!WriteNewFile(replacement, content)) {
        DeleteFileW(replacement.c_str());
        return false;
    }
    // The attributes are read before the swap so they can be put back afterwards.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (!ReplaceFileW(path.c_str(), replacement.c_str(), backup.c_str(),
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        // This error means the original has already been moved to the backup name but the new file
        // could not take its place; moving the backup back keeps a hosts file at the path.
        if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
        DeleteFileW(replacement.c_str());
        return false;
    }
    // Once the swap has succeeded, the old contents are no longer needed.
    DeleteFileW(backup.c_str());
    // ReplaceFileW carries the attributes over on Windows; Wine's does not.
    if (attributes != INVALID_FILE_ATTRIBUTES && GetFileAttributesW(path.c_str()) != attributes) {
        SetFileAttributesW(path.c_str(), attributes);
    }
    return true;
}

bool HostsFileResult(const CheckItems& items, bool repair, const HostsFileOptions& options, bool& inUse) {
    const ConfigGroup* group = items.FindGroup("host");
    // Without a "host" group there is nothing to check and the file is not read.
    if (group == nullptr) {
        return true;
    }
    std::vector<std::string> hosts;
    hosts.reserve(group->entries.size());
    for (const auto& entry : group->entries) {
        hosts.push_back(entry.text);
    }
    // An empty option path means the hosts file under the Windows folder.
    const std::wstring path = options.path.empty()
                                  ? ExpandPath(L"%windir%\\system32\\drivers\\etc\\hosts")
                                  : options.path;
    std::string bytes;
    const HostsFileState state = ReadHostsFile(path, bytes, options);
    // Set from the read alone, before planning, so it holds even when the rewrite later fails.
    inUse = state == HostsFileState::InUse;
    const HostsPlan plan = PlanHostsFile(state, bytes, hosts, repair);
    // Nothing to write: the plan's verdict is the result.
    if (!plan.write) {
        return plan.ok;
    }
    if (!ReplaceHostsFile(path, plan.content)) {
        return false;
    }
    // Called only after a successful replacement.
    if (options.afterRewrite) {
        options.afterRewrite();
    }
    return true;
}

}  // namespace

bool CheckHostsFile(CheckItems& items, bool repair, const HostsFileOptions& options) {
    // Both flags are stored on items on every path, success or not.
    bool inUse = false;
    const bool result = HostsFileResult(items, repair, options, inUse);
    items.hostsOk = result;
    items.hostsInUse = inUse;
    return result;
}

}  // namespace wayfarer
