// What the program keeps from one run to the next: the local copy of the
// bank's document, the signature it came with, and the highest serial it
// has taken. They live in one folder of the program's own under ProgramData,
// named by its absolute path (never the current folder, which is the
// user's). Only Administrators and SYSTEM may change that folder; any user
// may create folders in ProgramData, so a folder of that name that someone
// else made is not used, and neither is anything when this process is not
// elevated: it could not make the folder so. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/handles.h"

namespace wayfarer {

constexpr wchar_t kStateFolderName[] = L"WayfarerState";

// The files of the state folder.
namespace state_file {
constexpr wchar_t kLocalCopy[] = L"item.xml";
constexpr wchar_t kLocalCopySignature[] = L"item.xml.p7s";
constexpr wchar_t kHighestSerial[] = L"serial";
}  // namespace state_file

class ProgramState {
public:
    // Whether a held folder is the program's own: its owner and access list
    // (OpenedFolderIsAdministratorsOnly). Tests give their own, as Wine keeps
    // no owners.
    using FolderCheck = std::function<bool(HANDLE folder)>;

    enum class Status {
        Held,         // ours, and held open
        NotElevated,  // this process could not have made it so
        NotOurs,      // it exists, but others may change it, or it is a link
        Unavailable,  // ProgramData is not known, or the folder cannot be made or opened
    };

    ProgramState() = default;
    ProgramState(ProgramState&&) noexcept = default;
    ProgramState& operator=(ProgramState&&) noexcept = default;
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;

    // Creates `path` (absolute) with an administrators-only descriptor when
    // it is missing, opens it without following a reparse point and without
    // delete sharing (so that it can be neither renamed nor replaced while it
    // is held), and asks `check` whether it is ours. Every folder on the way
    // is walked for reparse points.
    static ProgramState Open(const std::wstring& path, const FolderCheck& check);

    Status status() const { return status_; }
    bool IsHeld() const { return status_ == Status::Held; }
    const std::wstring& Path() const { return path_; }

    // The whole file `name` of the folder (not followed if it is a link);
    // false when it is missing, a link or a folder, larger than `maxBytes`,
    // or cannot be read whole.
    bool Read(const wchar_t* name, std::string& bytes, uint64_t maxBytes) const;
    // Writes `bytes` to a new file beside `name` and renames it over `name`,
    // so that a crash leaves the old file or the new one, never a cut one.
    bool Write(const wchar_t* name, const std::string& bytes) const;
    bool Exists(const wchar_t* name) const;

private:
    std::wstring FilePath(const wchar_t* name) const { return path_ + L"\\" + name; }

    Status status_ = Status::Unavailable;
    std::wstring path_;
    unique_hfile handle_;
};

// %ProgramData%\WayfarerState (ProgramData as the system reports it).
std::wstring StateFolderPath();

// The process's state folder, opened at the first call and held until the
// process ends. In a test build the environment variable
// WAYFARER_TEST_STATE_FOLDER, when set, names another folder, whose owner is
// then not asked (Wine keeps none).
ProgramState& ProcessState();

// The highest serial taken, as the folder keeps it; 0 when none is kept or
// the file does not read.
uint64_t ReadHighestSerial(const ProgramState& state);
bool WriteHighestSerial(const ProgramState& state, uint64_t serial);

}  // namespace wayfarer
