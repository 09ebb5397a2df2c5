// Security descriptors for what this elevated program writes and later
// trusts: built to leave a file or folder to Administrators and SYSTEM, and
// read back from an open handle. Windows only.
#pragma once

#include <windows.h>

#include "common/file_security.h"

namespace wayfarer {

// Owner Administrators; a protected access list (nothing inherited from the
// parent) granting full control to Administrators and SYSTEM alone. With
// `inheritable`, a folder passes those entries on to what is created in it.
// Check valid() before use: it is false when the descriptor could not be
// built, and then nothing may be created with it.
class AdministratorsOnly {
public:
    explicit AdministratorsOnly(bool inheritable = false);
    AdministratorsOnly(const AdministratorsOnly&) = delete;
    AdministratorsOnly& operator=(const AdministratorsOnly&) = delete;

    bool valid() const { return valid_; }
    // For CreateFileW / CreateDirectoryW; points into this object.
    SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }

private:
    alignas(void*) BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
    alignas(void*) BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE acl_[256] = {};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool valid_ = false;
};

// The owner and access list of the open `file` (opened with READ_CONTROL);
// false when they cannot be read.
bool ReadFileSecurity(HANDLE file, FileSecurity& security);

// The process runs with an elevated token. True when that cannot be asked:
// the stricter answer.
bool ProcessIsElevated();

}  // namespace wayfarer
