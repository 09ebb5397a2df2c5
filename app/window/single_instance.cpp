#include "app/window/single_instance.h"

#include <string>

#include "common/file_security_windows.h"

namespace wayfarer {

namespace {

constexpr const wchar_t* kBoundaryName = L"Wayfarer";
constexpr const wchar_t* kNamespaceAlias = L"Wayfarer";

// A boundary naming the Administrators group: a namespace under it can be
// created only by a process whose token has that group enabled, that is an
// elevated one (a filtered token holds it for deny only). Empty where the
// system makes none.
unique_boundary_descriptor AdministratorsBoundary() {
    unique_boundary_descriptor boundary(::CreateBoundaryDescriptorW(kBoundaryName, 0));
    if (!boundary) {
        return {};
    }
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) {
        return {};
    }
    // Adding may move the descriptor, and its handle with it.
    HANDLE grown = boundary.release();
    const BOOL added = ::AddSIDToBoundaryDescriptor(&grown, sid);
    boundary.reset(grown);
    return added ? std::move(boundary) : unique_boundary_descriptor();
}

// Our namespace, created by the first elevated instance and opened by the
// next; only Administrators and SYSTEM may open it.
unique_private_namespace OpenInstanceNamespace() {
    const unique_boundary_descriptor boundary = AdministratorsBoundary();
    if (!boundary) {
        return {};
    }
    SecurityDescriptor descriptor(kAdministratorsOnlyObjectSddl);
    if (!descriptor.valid()) {
        return {};
    }
    unique_private_namespace space(
        ::CreatePrivateNamespaceW(descriptor.attributes(), boundary.get(), kNamespaceAlias));
    if (!space && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        space.reset(::OpenPrivateNamespaceW(boundary.get(), kNamespaceAlias));
    }
    return space;
}

// Per logon session, as the named mutex is.
std::wstring MarkName(const wchar_t* name) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return std::wstring(kNamespaceAlias) + L"\\" + name + L"-" + std::to_wstring(session);
}

}  // namespace

SingleInstance AcquireSingleInstance(const wchar_t* name) {
    SingleInstance result;
    result.space = OpenInstanceNamespace();
    if (result.space) {
        result.mark.reset(::CreateMutexW(nullptr, FALSE, MarkName(name).c_str()));
        if (result.mark && ::GetLastError() == ERROR_ALREADY_EXISTS) {
            return SingleInstance{InstanceLock::AlreadyRunning, {}, {}, {}};
        }
    }
    unique_handle mutex(::CreateMutexW(nullptr, TRUE, name));
    // Read at once: only the creating call's own error says whether it existed.
    const DWORD error = ::GetLastError();
    if (mutex && error != ERROR_ALREADY_EXISTS) {
        result.state = InstanceLock::Acquired;
        result.mutex = std::move(mutex);
        return result;
    }
    // Taken, and not by an elevated Wayfarer: that one would have set the
    // mark before. A name held by another kind of object, or by a mutex
    // that lets no one else open it, is taken just as well.
    const bool taken = mutex || error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED;
    return SingleInstance{taken ? InstanceLock::HeldByOther : InstanceLock::Failed, {}, {}, {}};
}

}  // namespace wayfarer
