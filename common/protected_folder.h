// The folder downloads are written to before they are checked and run. The
// program runs elevated, so that folder must be one that no program of the
// user can write to, rename or redirect: created fresh by this process with
// a DACL of its own, reached without following a reparse point, and held
// open so that it cannot be renamed or replaced while the program runs.
// Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "common/file_security_windows.h"
#include "common/handles.h"

namespace wayfarer {

// The folder gets kAdministratorsOnlySddl, inherited by everything created
// in it. A process that is not elevated cannot make Administrators the
// owner: its folder gets AdministratorsAndUserSddl, and the user as owner
// (as the system makes it).

// True when `path` or any folder above it that exists is a reparse point
// (a junction, a symbolic link, a mount point). A component that does not
// exist ends the walk; one that cannot be read counts as a reparse point.
bool PathHasReparsePoint(const std::wstring& path);

// A folder this process created, held open for its life.
class ProtectedFolder {
public:
    ProtectedFolder() = default;
    ProtectedFolder(ProtectedFolder&&) noexcept = default;
    ProtectedFolder& operator=(ProtectedFolder&&) noexcept = default;
    ProtectedFolder(const ProtectedFolder&) = delete;
    ProtectedFolder& operator=(const ProtectedFolder&) = delete;
    // Closes the folder and removes it and the DownTmp folder inside it when
    // they are empty; files left in it (the update's source for the next
    // start of Windows) stay.
    ~ProtectedFolder();

    // Creates `parent\name`, which must not exist yet, with the DACL above,
    // and opens it without following a reparse point and without sharing
    // deletion (which a rename needs). Empty when `parent` has a reparse
    // point on its way, the folder exists already, or anything fails.
    static ProtectedFolder Create(const std::wstring& parent, const std::wstring& name);

    bool IsOpen() const { return handle_.is_valid(); }
    // The folder's full path, without a trailing backslash; empty when not open.
    const std::wstring& Path() const { return path_; }
    // The folder's handle: READ_CONTROL and attributes only.
    HANDLE Handle() const { return handle_.get(); }

private:
    std::wstring path_;
    unique_hfile handle_;
};

// Which file a handle is open on: its volume and its index there.
struct FileId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};
bool operator==(const FileId& a, const FileId& b);
// False when the handle's file cannot be asked.
bool ReadFileId(HANDLE file, FileId& id);

// A file opened once for reading and shared only for reading: while it is
// held, nobody (this process included) can open it to write to it, delete
// it or rename it, yet a program can still be started from it and it can
// still be read. A handle with write access could not stay open so, because
// CreateProcess's own open of the program does not share writing: a
// download is written through one handle, closed, and then held through
// this one.
class HeldFile {
public:
    HeldFile() = default;

    // Opens `path` without following a reparse point; empty when it cannot
    // be opened so (it is open for writing or deleting elsewhere: sharing
    // violation), is a folder or a link, or, when `expected` is given, is no
    // longer the file that was written.
    static HeldFile Open(const std::wstring& path, const FileId* expected = nullptr);

    bool IsOpen() const { return handle_.is_valid(); }
    HANDLE Handle() const { return handle_.get(); }
    const std::wstring& Path() const { return path_; }

    // Opens `path` for reading while `writer`, the handle it was written
    // through, is still open: shared for writing (which that handle needs)
    // but never for deleting, so that the file cannot be renamed or replaced
    // in the moment between closing the writer and holding it. Empty unless
    // it is the writer's file.
    static HeldFile OpenWhileWritten(const std::wstring& path, HANDLE writer);
    // Once the writer is closed: the same file opened anew through this
    // handle (no path is looked up again) and shared for reading only, so
    // that nobody can open it to write to it either. False, and nothing
    // held, when someone has it open for writing.
    bool Tighten();

    // Puts the file position back at the start.
    bool Rewind() const;
    // Writes the whole file, read through this handle, into `target` (open
    // for writing, at its start) and flushes it.
    bool CopyInto(HANDLE target) const;
    void Release() { handle_.reset(); }

private:
    std::wstring path_;
    unique_hfile handle_;
};

// Changes of a file named by a path a user may influence, made through one
// handle opened without following a reparse point at the last component, so
// that a link put there is what is changed, never what it points to. A
// folder is never touched. Each is false when the change was not made.
// Deletes the name `path` (one name of a hard-linked file; the file's other
// names and attributes are left alone).
bool DeleteFileNoFollow(const std::wstring& path);
// Renames `from` to `to`, never over an existing file.
bool RenameFileNoFollow(const std::wstring& from, const std::wstring& to);
// Sets the attributes of the file open as `file` (opened with
// FILE_WRITE_ATTRIBUTES).
bool SetAttributesThroughHandle(HANDLE file, DWORD attributes);

// The process's download folder: a new, uniquely named ProtectedFolder in
// the Windows folder's Temp, made at the first call and kept until the
// process ends. Empty when it cannot be made; downloads then have nowhere
// to go and fail, rather than land where the user could swap them.
const std::wstring& DownloadFolder();

}  // namespace wayfarer
