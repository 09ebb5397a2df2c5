// A whole file read into memory, as the checks and the document sources
// read the files they judge. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace wayfarer {

// No cap: for a file whose size the caller does not bound.
constexpr uint64_t kAnyFileSize = UINT64_MAX;

// The file open on `file` (for reading, positioned at its start): as many
// bytes as its size says. False, with `bytes` empty and the reason in the
// last error, when its size cannot be read or is over `maxBytes`
// (ERROR_FILE_TOO_LARGE), a read fails (that read's error), or the file ends
// before its size (ERROR_HANDLE_EOF: it shrank while being read, so what was
// read is no whole file).
bool ReadWholeFile(HANDLE file, std::string& bytes, uint64_t maxBytes);

// The same for `path`, opened for reading with `share`; when it cannot be
// opened, false with CreateFileW's error.
bool ReadWholeFile(const std::wstring& path, DWORD share, std::string& bytes, uint64_t maxBytes);

}  // namespace wayfarer
