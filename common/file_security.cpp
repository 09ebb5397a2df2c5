/*
 * Decides whether a file's owner and access list leave changes to Administrators, SYSTEM and
 * TrustedInstaller alone.
 */
#include "common/file_security.h"

namespace wayfarer {

namespace {

bool Privileged(Trustee trustee) { return trustee != Trustee::Other; }

}  // namespace

bool OnlyAdministratorsCanChange(const FileSecurity& security) {
    // The owner may always rewrite the access list.
    if (!Privileged(security.owner) || !security.hasAccessList) {
        return false;
    }
    for (const AccessEntry& entry : security.entries) {
        // Deny entries, inherit-only entries and entries for privileged trustees are skipped; any
        // other allowing entry with a changing right fails the test.
        if (!entry.allows || entry.inheritOnly || Privileged(entry.trustee)) {
            continue;
        }
        if ((entry.mask & kChangingRights) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace wayfarer
