// Whether a file's owner and access list leave it to Administrators and
// SYSTEM alone: the test a file must pass before this elevated program lets
// it steer anything. Portable: the Windows side reads the security
// descriptor into FileSecurity (file_security_windows.h).
#pragma once

#include <cstdint>
#include <vector>

namespace wayfarer {

// TrustedInstaller is the account of the service that installs Windows'
// own files; it holds Program Files and every folder made in it, and no
// program of a user runs as it.
enum class Trustee { Administrators, System, TrustedInstaller, Other };

struct AccessEntry {
    // An allowing entry; every kind of entry that is not a plain deny counts
    // as allowing, so an entry type this test does not know never passes.
    bool allows = true;
    // Applies to children only, not to the file itself.
    bool inheritOnly = false;
    Trustee trustee = Trustee::Other;
    uint32_t mask = 0;
};

struct FileSecurity {
    Trustee owner = Trustee::Other;
    // Without an access list every one may do everything.
    bool hasAccessList = false;
    std::vector<AccessEntry> entries;
};

// The rights that change a file or who may change it: write, append,
// attributes, extended attributes, delete, the access list, the owner, and
// the generic rights that include them.
constexpr uint32_t kChangingRights = 0x00000002u | 0x00000004u | 0x00000010u | 0x00000040u | 0x00000100u |
                                     0x00010000u | 0x00040000u | 0x00080000u | 0x10000000u | 0x40000000u;

// Owned by Administrators, SYSTEM or TrustedInstaller, and no entry that
// applies to the file lets anyone else change it. Deny entries are not counted on: the order
// of entries decides whether they take effect, and ignoring them can only
// refuse more.
bool OnlyAdministratorsCanChange(const FileSecurity& security);

}  // namespace wayfarer
