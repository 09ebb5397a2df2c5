// The two HTTP primitives on WinINet: a URL into memory, a URL into a file.
// Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/handles.h"
#include "common/protected_folder.h"

namespace wayfarer {

// A session with the agent "Mozilla/5.0" and the system's proxy settings;
// empty on failure. One per operation and thread.
unique_hinternet OpenHttpSession();

// Each fetch and download sends one request (InternetOpenUrlW) and reads
// its one response.

// The body of `url` when the status is 200 and the body is as long as its
// Content-Length says (any length when it says none); empty otherwise.
std::string FetchUrl(HINTERNET session, const std::wstring& url);

// Downloads `url` into `localPath` (replaced). The result is the length when
// the whole body was stored, the bytes stored when there was no length, and
// 0 on any failure, which leaves no file behind. `progress`, when given,
// goes from 0 to 100: the percentage of the length stored, after every read,
// and 100 once the whole body is stored. Nothing is requested when the file
// cannot be created. `written`, when given, receives which file was
// written, so that the one opened again to be checked can be told from a
// file put in its place in between.
uint32_t DownloadToFile(HINTERNET session, const std::wstring& url, const std::wstring& localPath,
                        std::atomic<int32_t>* progress, FileId* written = nullptr);

// The same download written to `file`, open for writing, from its current
// position. The result and `progress` are as above; the file is left to the
// caller, who closes it and, on a result of 0, discards what was written.
uint32_t DownloadToHandle(HINTERNET session, const std::wstring& url, HANDLE file,
                          std::atomic<int32_t>* progress);

}  // namespace wayfarer
