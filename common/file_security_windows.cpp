/*
 * Reads and builds Windows security descriptors for files and folders, and decides whether an open
 * one can be changed by administrators alone. ReadFileSecurity turns a handle's owner and DACL
 * into a FileSecurity, mapping each SID through TrusteeOf into one of four trustees. The
 * Opened*IsAdministratorsOnly checks first reject links, reparse points and the wrong kind of
 * object using the handle's own information, then hand that FileSecurity to
 * OnlyAdministratorsCanChange.
 */
#include "common/file_security_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/handles.h"

namespace wayfarer {

namespace {

// A null or malformed SID, like any account other than the three recognised here, becomes Other.
Trustee TrusteeOf(PSID sid) {
    if (sid == nullptr || !::IsValidSid(sid)) {
        return Trustee::Other;
    }
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
        return Trustee::Administrators;
    }
    if (::IsWellKnownSid(sid, WinLocalSystemSid)) {
        return Trustee::System;
    }
    // NT SERVICE\TrustedInstaller: a service SID, derived from the service's
    // name, the same on every machine.
    static const unique_hlocal trustedInstaller = [] {
        // Built once per process; if the conversion fails the holder stays empty and the check
        // below is skipped, so no SID is then reported as TrustedInstaller.
        PSID made = nullptr;
        ::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &made);
        return unique_hlocal(made);
    }();
    if (trustedInstaller && ::EqualSid(sid, trustedInstaller.get())) {
        return Trustee::TrustedInstaller;
    }
    return Trustee::Other;
}

}  // namespace

std::wstring AdministratorsAndUserSddl(const std::wstring& userSid) {
    // The caller's SID text is inserted unchanged, so a malformed SID makes the whole SDDL fail to
    // convert in SecurityDescriptor.
    return L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;" + userSid + L")";
}

SecurityDescriptor::SecurityDescriptor(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On failure both members stay empty, so valid() is false and attributes() hands out null.
    if (sddl == nullptr ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return;
    }
    descriptor_.reset(descriptor);
    attributes_.nLength = sizeof attributes_;
    // attributes_ points at memory that descriptor_ owns, so it is usable only while this object
    // lives.
    attributes_.lpSecurityDescriptor = descriptor;
    attributes_.bInheritHandle = FALSE;
}

bool ReadFileSecurity(HANDLE file, FileSecurity& security) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &raw) != ERROR_SUCCESS) {
        return false;
    }
    // owner and dacl point into this block, so everything that reads them must run before it is
    // freed at return.
    const unique_hlocal descriptor(raw);
    // Cleared first so that entries from an earlier call on the same object do not carry over.
    security = FileSecurity{};
    security.owner = TrusteeOf(owner);
    security.hasAccessList = dacl != nullptr;
    // A null DACL leaves entries empty and still reports success; only hasAccessList tells it
    // apart from an empty list.
    if (dacl == nullptr) {
        return true;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // On this failure security keeps the owner and the entries read so far; only the false
        // return says they are incomplete.
        if (!::GetAce(dacl, i, &ace)) {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both types share one layout.
            const auto* plain = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            entry.mask = plain->Mask;
            entry.trustee = TrusteeOf(const_cast<DWORD*>(&plain->SidStart));
        } else {
            // An entry of a kind not read here is taken as granting anyone
            // everything.
            entry.mask = 0xFFFFFFFFu;
        }
        security.entries.push_back(entry);
    }
    return true;
}

bool OpenedFileIsAdministratorsOnly(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
        return false;
    }
    FileSecurity security;
    return ReadFileSecurity(file, security) && OnlyAdministratorsCanChange(security);
}

bool OpenedFolderIsAdministratorsOnly(HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    FileSecurity security;
    return ReadFileSecurity(folder, security) && OnlyAdministratorsCanChange(security);
}

unique_hfile HoldAdministratorsOnlyFolder(const std::wstring& folder) {
    // READ_CONTROL is what GetSecurityInfo needs, FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open
    // a folder, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself so that its reparse attribute
    // shows and the check rejects it; FILE_SHARE_DELETE is left out of the share mode.
    unique_hfile handle(::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle || !OpenedFolderIsAdministratorsOnly(handle.get())) {
        return unique_hfile();
    }
    return handle;
}

bool ProcessIsElevated() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return true;
    }
    const unique_handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        return true;
    }
    return elevation.TokenIsElevated != 0;
}

}  // namespace wayfarer
