// Security descriptors for what this elevated program writes and later
// trusts: built to leave a file or folder to Administrators and SYSTEM, and
// read back from an open handle. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "common/file_security.h"
#include "common/handles.h"

namespace wayfarer {

// Owner Administrators; a protected access list (nothing inherited from the
// parent) granting full control to Administrators and SYSTEM alone, passed on
// to what a folder holds: the descriptor of the download folder and of every
// file this program writes and later trusts.
inline constexpr wchar_t kAdministratorsOnlySddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// The same access list with the user of `userSid` ("S-1-5-21-...") added, and
// no owner named. A process that is not elevated cannot make Administrators
// the owner; its user owns what it makes, and such a process has nothing a
// program of the same user could gain from it.
std::wstring AdministratorsAndUserSddl(const std::wstring& userSid);

// For a kernel object that is no file (the instance namespace): all access to
// Administrators and SYSTEM alone, nothing inherited.
inline constexpr wchar_t kAdministratorsOnlyObjectSddl[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// A security descriptor built from SDDL text, to create an object with.
// Check valid() before use: it is false when the descriptor could not be
// built (the last error says why), and then nothing may be created with it.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const wchar_t* sddl);

    bool valid() const { return descriptor_.is_valid(); }
    PSECURITY_DESCRIPTOR get() const { return descriptor_.get(); }
    // For CreateFileW / CreateDirectoryW and the like; points into this object.
    SECURITY_ATTRIBUTES* attributes() { return valid() ? &attributes_ : nullptr; }

private:
    unique_hlocal descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

// kAdministratorsOnlySddl's descriptor.
class AdministratorsOnly : public SecurityDescriptor {
public:
    AdministratorsOnly() : SecurityDescriptor(kAdministratorsOnlySddl) {}
};

// The owner and access list of the open `file` (opened with READ_CONTROL);
// false when they cannot be read.
bool ReadFileSecurity(HANDLE file, FileSecurity& security);

// The file open on `file` (with READ_CONTROL, and without following a
// reparse point) is the file itself and no link, not a folder, has one name
// only (a hard link could lend it some other file's name), and nobody but
// administrators can change it. Checked on the handle, so that it speaks for
// what is then read through it.
bool OpenedFileIsAdministratorsOnly(HANDLE file);

// The same for a folder: the folder itself, no link, and nobody but
// administrators can change it or what it holds.
bool OpenedFolderIsAdministratorsOnly(HANDLE folder);

// `folder` opened without following a reparse point and without delete
// sharing, so that nobody can rename or replace it (nor, on NTFS, a folder
// above it) while the handle is open; empty unless it passes
// OpenedFolderIsAdministratorsOnly.
unique_hfile HoldAdministratorsOnlyFolder(const std::wstring& folder);

// The process runs with an elevated token. True when that cannot be asked:
// the stricter answer.
bool ProcessIsElevated();

}  // namespace wayfarer
