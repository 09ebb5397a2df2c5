// Which owners and access lists leave a file to Administrators and SYSTEM.
#include "common/file_security.h"

#include <gtest/gtest.h>

namespace wayfarer {
namespace {

// Access masks for the cases below. The single rights from kGenericWrite down are each given alone
// to Other in one case, so the check is shown to refuse each right by itself and not only the
// combined masks.
constexpr uint32_t kRead = 0x00120089u;         // FILE_GENERIC_READ
constexpr uint32_t kFull = 0x001F01FFu;         // FILE_ALL_ACCESS
constexpr uint32_t kModify = 0x001301BFu;       // what "Modify" grants
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kDelete = 0x00010000u;
constexpr uint32_t kWriteDac = 0x00040000u;
constexpr uint32_t kWriteOwner = 0x00080000u;
constexpr uint32_t kAppend = 0x00000004u;
constexpr uint32_t kWriteAttributes = 0x00000100u;

// The AccessEntry fields go by position: allow or deny, a flag that only the children-only case
// below sets, the trustee, and the mask.
AccessEntry Allow(Trustee who, uint32_t mask) { return {true, false, who, mask}; }
AccessEntry Deny(Trustee who, uint32_t mask) { return {false, false, who, mask}; }

// Each case pairs a FileSecurity, given as owner, whether an access list is present, and its
// entries, with the verdict OnlyAdministratorsCanChange must give.
TEST(FileSecurityTest, OnlyAdministratorsAndSystemMayChangeTheFile) {
    using T = Trustee;
    const AccessEntry admins = Allow(T::Administrators, kFull);
    const AccessEntry system = Allow(T::System, kFull);
    // Read together, the cases show that a present but empty list passes while an absent one
    // fails, that reading by Other passes, and that any single write-like right for Other fails. A
    // deny of kFull before an allow of kFull still fails, so a deny is never taken to cancel a
    // later allow. An entry with an all-bits mask fails too.
    const struct {
        const char* name;
        FileSecurity security;
        bool trusted;
    } cases[] = {
        {"written by this program", {T::Administrators, true, {admins, system}}, true},
        {"owned by SYSTEM", {T::System, true, {system, admins}}, true},
        {"a folder in Program Files: TrustedInstaller may change it too",
         {T::Administrators, true, {Allow(T::TrustedInstaller, kFull), system, admins, Allow(T::Other, kRead)}}, true},
        {"owned by TrustedInstaller", {T::TrustedInstaller, true, {system, admins}}, true},
        {"others may read it", {T::Administrators, true, {admins, system, Allow(T::Other, kRead)}}, true},
        {"owned by the user", {T::Other, true, {admins, system}}, false},
        {"no access list: everyone may do everything", {T::Administrators, false, {}}, false},
        {"empty access list", {T::Administrators, true, {}}, true},
        {"inherited from Downloads: the user has full control",
         {T::Administrators, true, {admins, system, Allow(T::Other, kFull)}}, false},
        {"the user may modify", {T::Administrators, true, {admins, Allow(T::Other, kModify)}}, false},
        {"generic write", {T::Administrators, true, {Allow(T::Other, kGenericWrite)}}, false},
        {"generic all", {T::Administrators, true, {Allow(T::Other, kGenericAll)}}, false},
        {"append only", {T::Administrators, true, {Allow(T::Other, kAppend)}}, false},
        {"attributes only", {T::Administrators, true, {Allow(T::Other, kWriteAttributes)}}, false},
        {"delete (and so replace)", {T::Administrators, true, {Allow(T::Other, kDelete)}}, false},
        {"change the access list", {T::Administrators, true, {Allow(T::Other, kWriteDac)}}, false},
        {"take ownership", {T::Administrators, true, {Allow(T::Other, kWriteOwner)}}, false},
        {"a deny before the allow is not counted on",
         {T::Administrators, true, {Deny(T::Other, kFull), Allow(T::Other, kFull)}}, false},
        {"an entry for children only does not apply to the file",
         {T::Administrators, true, {admins, AccessEntry{true, true, T::Other, kFull}}}, true},
        {"an entry of an unknown kind", {T::Administrators, true, {AccessEntry{true, false, T::Other, 0xFFFFFFFFu}}},
         false},
    };
    // The case's name is streamed into the message, so a failure says which owner and list gave
    // the wrong verdict.
    for (const auto& c : cases) {
        EXPECT_EQ(OnlyAdministratorsCanChange(c.security), c.trusted) << c.name;
    }
}

}  // namespace
}  // namespace wayfarer
