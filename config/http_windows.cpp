#include "config/http_windows.h"

#include <wininet.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "common/bounded_wait.h"
#include "common/protected_folder.h"
#include "config/retrieval.h"

namespace wayfarer {

namespace {

constexpr DWORD_PTR kContext = 1;

// InternetOpenUrlW sends the request and reads the response's headers, so
// the handle it gives is ready to be read: sending on it again would ask the
// server a second time. Reads status and length into `outcome`.
unique_hinternet OpenRequest(HINTERNET session, const std::wstring& url, HttpOutcome& outcome) {
    const WinInetCalls* inet = WinInet();
    if (session == nullptr || inet == nullptr) {
        return {};
    }
    unique_hinternet request(inet->InternetOpenUrlW(session, url.c_str(), nullptr, 0, RequestFlags(url), kContext));
    if (!request) {
        return {};
    }
    outcome.opened = true;
    DWORD status = 0;
    DWORD size = sizeof status;
    DWORD index = 0;
    if (!inet->HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                              &index)) {
        status = 0;
    }
    DWORD length = 0;
    size = sizeof length;
    index = 0;
    if (!inet->HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length,
                              &size, &index)) {
        length = 0;
    }
    outcome.status = status;
    outcome.length = length;
    return request;
}

// Reads the body to its end, handing each piece to `sink`; a failing read or
// sink marks the outcome. A read blocks until its whole buffer is filled, so
// each asks only for what has arrived (InternetQueryDataAvailable waits for
// the first bytes): whole buffers while the body streams in, and on a slow
// line a read still returns with every arrival, which keeps the progress
// moving. When nothing is said to be there, a full read tells the end.
template <typename Sink>
void ReadBody(HINTERNET request, HttpOutcome& outcome, Sink&& sink) {
    const WinInetCalls* inet = WinInet();  // there when the request is
    const auto buffer = std::make_unique<char[]>(kHttpReadSize);
    for (;;) {
        DWORD available = 0;
        if (!inet->InternetQueryDataAvailable(request, &available, 0, 0)) {
            outcome.readFailed = true;
            return;
        }
        const DWORD wanted = available == 0 ? DWORD{kHttpReadSize} : std::min(available, DWORD{kHttpReadSize});
        DWORD read = 0;
        if (!inet->InternetReadFile(request, buffer.get(), wanted, &read)) {
            outcome.readFailed = true;
            return;
        }
        if (read == 0) {
            return;
        }
        if (!sink(buffer.get(), read)) {
            outcome.readFailed = true;
            return;
        }
        outcome.received += read;
    }
}

// A download into `file` from its position. Each thing it does to the
// caller's file and progress is handed to `gate` as a step; a gate that
// returns false without running it ends the download with 0. The result
// is as DownloadToFile's.
template <typename Gate>
uint32_t DownloadSteps(HINTERNET session, const std::wstring& url, HANDLE file, std::atomic<int32_t>* progress,
                       Gate&& gate) {
    HttpOutcome outcome;
    {
        const unique_hinternet request = OpenRequest(session, url, outcome);
        const bool started = gate([progress] {
            if (progress != nullptr) {
                progress->store(0, std::memory_order_release);
            }
        });
        if (!started) {
            return 0;
        }
        if (request && outcome.status == 200) {
            const uint32_t length = outcome.length;
            ReadBody(request.get(), outcome, [&](const char* data, DWORD count) {
                bool stored = false;
                const bool passed = gate([&] {
                    DWORD written = 0;
                    stored = ::WriteFile(file, data, count, &written, nullptr) && written == count;
                    if (stored && progress != nullptr && length != 0) {
                        progress->store(ProgressPercent(outcome.received + count, length),
                                        std::memory_order_release);
                    }
                });
                return passed && stored;
            });
        }
    }
    uint32_t result = 0;
    const bool ended = gate([&] {
        result = DownloadResult(outcome);
        if (result != 0 && progress != nullptr) {
            progress->store(100, std::memory_order_release);  // also when no length was given
        }
    });
    return ended ? result : 0;
}

// Creates `localPath` (replaced) and has `fill` download into it. The file
// stays only when `fill` gave a result other than 0 and its id, when asked
// for, could be read; nothing is requested when it cannot be created.
template <typename Fill>
uint32_t IntoNewFile(const std::wstring& localPath, FileId* written, Fill&& fill) {
    unique_hfile file(::CreateFileW(localPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return 0;
    }
    uint32_t result = fill(file.get());
    if (result != 0 && written != nullptr && !ReadFileId(file.get(), *written)) {
        result = 0;
    }
    file.reset();
    if (result == 0) {
        ::DeleteFileW(localPath.c_str());
    }
    return result;
}

}  // namespace

unique_hinternet OpenHttpSession(std::chrono::milliseconds timeout) {
    const WinInetCalls* inet = WinInet();
    if (inet == nullptr) {
        return {};
    }
    unique_hinternet session(inet->InternetOpenW(L"Mozilla/5.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (session && timeout.count() > 0) {
        DWORD ms = static_cast<DWORD>(timeout.count());
        for (const DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                                   INTERNET_OPTION_RECEIVE_TIMEOUT}) {
            inet->InternetSetOptionW(session.get(), option, &ms, sizeof ms);
        }
    }
    return session;
}

std::vector<std::string> FetchInTurnWithin(std::chrono::milliseconds total, std::vector<std::wstring> urls) {
    std::vector<std::string> bodies(urls.size());
    const bool inTime = RunWithin({total, std::chrono::milliseconds(0)},
                                  [total, urls = std::move(urls), &bodies](Lease& lease) {
        const unique_hinternet session = OpenHttpSession(total);
        for (size_t i = 0; i < urls.size(); ++i) {
            std::string body = FetchUrl(session.get(), urls[i]);
            const bool came = !body.empty();
            if (!lease.Deliver([&bodies, &body, i] { bodies[i] = std::move(body); }) || !came) {
                return;
            }
        }
    });
    if (!inTime) {
        bodies.assign(bodies.size(), std::string());
    }
    return bodies;
}

uint32_t DownloadWithin(std::chrono::milliseconds idle, const std::wstring& url, const std::wstring& localPath,
                        std::atomic<int32_t>* progress, FileId* written) {
    return IntoNewFile(localPath, written, [&](HANDLE out) {
        // The work reaches the file and the progress only through Deliver:
        // once the wait is given up, this thread closes and deletes the
        // file, and the caller's progress may be gone.
        uint32_t result = 0;
        const bool inTime = RunWithin({std::chrono::milliseconds(0), idle},
                                      [idle, url, out, progress, &result](Lease& lease) {
            const unique_hinternet session = OpenHttpSession(idle);
            const uint32_t got = DownloadSteps(session.get(), url, out, progress, [&lease](const auto& step) {
                lease.Beat();
                return lease.Deliver(step);
            });
            lease.Deliver([&result, got] { result = got; });
        });
        return inTime ? result : 0;
    });
}

std::string FetchUrl(HINTERNET session, const std::wstring& url) {
    HttpOutcome outcome;
    std::string body;
    {
        const unique_hinternet request = OpenRequest(session, url, outcome);
        if (request && outcome.status == 200) {
            ReadBody(request.get(), outcome, [&body](const char* data, DWORD count) {
                body.append(data, count);
                return true;
            });
        }
    }
    if (!BodyAccepted(outcome)) {
        body.clear();
    }
    return body;
}

uint32_t DownloadToHandle(HINTERNET session, const std::wstring& url, HANDLE file,
                          std::atomic<int32_t>* progress) {
    return DownloadSteps(session, url, file, progress, [](const auto& step) {
        step();
        return true;
    });
}

uint32_t DownloadToFile(HINTERNET session, const std::wstring& url, const std::wstring& localPath,
                        std::atomic<int32_t>* progress, FileId* written) {
    return IntoNewFile(localPath, written,
                       [&](HANDLE file) { return DownloadToHandle(session, url, file, progress); });
}

}  // namespace wayfarer
