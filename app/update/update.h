// Putting a downloaded executable in place of the running one, and the
// command line that starts it. Portable: the file operations come through
// ProgramFiles, so that every situation of the swap runs on a simulated file
// system in the tests.
#pragma once

#include <string>

namespace wayfarer {

// Refused: a newer executable is offered, but not by a document this run
// may take a program from. SignatureRefused: it was downloaded, but not
// signed by the bank, and deleted. NotPinned: a newer one is offered, but
// the build pins no signer of the bank's, so none is downloaded.
enum class UpdateCheck { NotNeeded, Downloaded, DownloadFailed, Refused, SignatureRefused, NotPinned };


// The file operations of the swap, each on what is at a path at that moment:
// the executable's folder is the user's, so nothing there is taken for what
// it was a moment before. Each returns true on success.
class ProgramFiles {
public:
    virtual ~ProgramFiles() = default;
    virtual bool Exists(const std::wstring& path) = 0;
    // Removes the file at `path` (a link there, not what it leads to).
    virtual bool Remove(const std::wstring& path) = 0;
    // Never over an existing file.
    virtual bool Rename(const std::wstring& from, const std::wstring& to) = 0;
    // Creates `path` anew (never over an existing file), so that only
    // Administrators and SYSTEM can change it, writes the verified download
    // into it, checks what was written, and holds it from then on so that
    // it can be neither changed, renamed nor replaced until it has been
    // started. A placement that fails leaves nothing of its own at `path`.
    virtual bool PlaceVerified(const std::wstring& path) = 0;
};

enum class SwapOutcome {
    Replaced,   // the target is the verified new executable, held
    Unchanged,  // the target is still the old executable
    Missing,    // nothing is at the target; the old one stays at target + ".old"
};

// The moved-aside executable: the target followed by ".old".
std::wstring OldProgramPath(const std::wstring& target);

// Puts the verified download in place of `target`, the running executable,
// which Windows lets be renamed but not deleted: a leftover target.old is
// removed, the target renamed to target.old and the new executable placed
// at the target. When the placement fails, target.old is renamed back. No
// operation is left for the next start of Windows: the folder is the
// user's, who could by then have made its path lead anywhere. An update
// that could not be put in place is offered again at the next start. A
// target that does not exist only gets the new executable.
SwapOutcome SwapProgramFile(ProgramFiles& files, const std::wstring& target);

// `"target" /update`, followed by `arguments` when given (the options the
// new instance is to run with); empty when the line would not fit the
// 260-unit buffer that starts it (with its terminator), since a cut line
// would start something else.
std::wstring RestartCommandLine(const std::wstring& target, const std::wstring& arguments = {});

}  // namespace wayfarer
