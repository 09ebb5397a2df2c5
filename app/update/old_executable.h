// What the start of either program does about an update: the "/update"
// argument of a freshly updated instance and the moved-aside ".old"
// executable it deletes once the previous instance has ended. Windows only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace wayfarer {

// True when the first argument after the program's name is exactly
// "/update". A command line that cannot be split has no arguments.
bool IsUpdateStart(const wchar_t* commandLine);

// The running executable's full path with ".old" appended; empty when the
// module path does not fit its buffer.
std::wstring OldExecutablePath();

enum class OldFileOutcome {
    Absent,             // nothing to wait for
    Deleted,            // deleted, perhaps after the previous instance ended
    Left,               // never deletable in time; start-up goes on, the next update removes it
};

// Deletes the previous executable, which stays mapped (so undeletable) until
// the previous instance has exited. Tries `attempts` times with `pause`
// between tries, then gives up on waiting: a file that is read-only or held
// open elsewhere must not keep the new instance waiting forever. Deleted
// through a handle on the name itself: a link there is removed, never what
// it leads to.
OldFileOutcome RemoveOldExecutable(const std::wstring& path, unsigned attempts,
                                   const std::function<void()>& pause);

// 300 tries 100 ms apart: the previous instance has 30 s to end.
OldFileOutcome RemoveOldExecutable(const std::wstring& path);

}  // namespace wayfarer
