// The two HTTP primitives on WinINet: a URL into memory, a URL into a file.
// Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/protected_folder.h"

namespace wayfarer {

// How long the program waits on the network (README, "When the network
// hangs"). A bound that passes counts as a failed fetch.
// The document with its signature, in all, however the bytes come:
constexpr std::chrono::milliseconds kDocumentBound{15000};
// A download that has received nothing for this long; one that keeps moving
// is never cut:
constexpr std::chrono::milliseconds kDownloadIdleBound{30000};

// A session with the agent "Mozilla/5.0" and the system's proxy settings;
// empty on failure. One per operation and thread. `timeout`, when given,
// is set as WinINet's connect, send and receive time-outs: on Windows they
// end a call left behind by a bound soon after it.
unique_hinternet OpenHttpSession(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// The bounded forms the program uses. Each runs its requests on a thread of
// its own over a session of its own (common/bounded_wait.h).

// Fetches `urls` in turn, each once and the next only after a body came
// (as FetchUrl), all within `total`. The bodies in the same order, empty
// where nothing came; all empty when the bound passed.
std::vector<std::string> FetchInTurnWithin(std::chrono::milliseconds total, std::vector<std::wstring> urls);

// DownloadToFile, given up when no byte has come for `idle`: the result is
// then 0 and the partial file is deleted. `progress` and `written` are not
// touched after the call has returned.
uint32_t DownloadWithin(std::chrono::milliseconds idle, const std::wstring& url, const std::wstring& localPath,
                        std::atomic<int32_t>* progress, FileId* written = nullptr);

// The unbounded primitives: each blocks as long as WinINet does.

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
