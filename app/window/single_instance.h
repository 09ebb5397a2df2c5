// wayfarer.exe's single-instance lock, taken before the window: one elevated
// Wayfarer a logon session, and a holder of the name that is not provably
// one is said to be another program. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "common/handles.h"

namespace wayfarer {

// The lock's name; in the logon session's namespace, not the global one.
inline constexpr const wchar_t* kInstanceMutexName = L"{AB553B62-906D-45F5-BC1B-8A892C1EB794}";

enum class InstanceLock {
    Acquired,
    // An elevated Wayfarer of this session holds the lock, or is taking it.
    AlreadyRunning,
    // The name is taken by something not provably an elevated Wayfarer: any
    // program of the user's can create it, also a copy of ours run without
    // elevation.
    HeldByOther,
    Failed,
};

struct SingleInstance {
    InstanceLock state = InstanceLock::Failed;
    // Held while the instance runs; empty unless Acquired.
    unique_handle mutex;
    // The mark that only an elevated process can make: a mutex in a private
    // namespace bounded by the Administrators group. Empty also where the
    // system makes no private namespaces (Wine), and then no holder of the
    // lock can be proven ours.
    unique_private_namespace space;
    unique_handle mark;
};

// Sets the mark (or finds it taken: AlreadyRunning), then creates the named
// mutex, initially owned. The mark comes first, so that an elevated
// Wayfarer never holds the named mutex unmarked.
SingleInstance AcquireSingleInstance(const wchar_t* name = kInstanceMutexName);

}  // namespace wayfarer
