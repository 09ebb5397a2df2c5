/*
 * Swaps the executable through ProgramFiles calls alone, so each outcome follows from which call
 * failed, and builds the restart command line.
 */
#include "app/update/update.h"

#include "common/path.h"

namespace wayfarer {

std::wstring OldProgramPath(const std::wstring& target) { return target + L".old"; }

SwapOutcome SwapProgramFile(ProgramFiles& files, const std::wstring& target) {
    if (!files.Exists(target)) {
        return files.PlaceVerified(target) ? SwapOutcome::Replaced : SwapOutcome::Missing;
    }
    const std::wstring old = OldProgramPath(target);
    files.Remove(old);  // a leftover of an earlier update
    // Rename never writes over an existing file, so a leftover .old that could not be removed
    // makes this fail, with the target untouched.
    if (!files.Rename(target, old)) {
        return SwapOutcome::Unchanged;
    }
    if (files.PlaceVerified(target)) {
        return SwapOutcome::Replaced;
    }
    // Placement failed after the rename; the result is Missing only when renaming back fails too.
    return files.Rename(old, target) ? SwapOutcome::Unchanged : SwapOutcome::Missing;
}

std::wstring RestartCommandLine(const std::wstring& target, const std::wstring& arguments) {
    // An embedded null would cut the line short wherever it is read as a terminated string.
    if (target.empty() || target.find(L'\0') != std::wstring::npos || arguments.find(L'\0') != std::wstring::npos) {
        return {};
    }
    std::wstring line = L"\"" + target + L"\" /update";
    if (!arguments.empty()) {
        line += L" " + arguments;
    }
    if (line.size() > path::kMaxUnits) {
        return {};
    }
    return line;
}

}  // namespace wayfarer
