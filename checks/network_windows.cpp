/*
 * Provides the Windows back ends of the network checks. ResolveHost looks names up through
 * Winsock, and ProbeUrls opens URLs through WinINet. ProbeService and CheckDns wrap these in the
 * time bounds and pass them to the portable rules in network.cpp. Each lookup starts and cleans up
 * its own Winsock session.
 */
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include "checks/network.h"
#include "common/handles.h"
#include "common/text.h"
#include "config/http_windows.h"

namespace wayfarer {

namespace {

// One Winsock start-up for the span of a lookup; the library counts them.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data{};
        // Asks for Winsock 2.2; only a zero return counts as started.
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        // Cleanup runs only after a successful start, keeping the library's start-up count
        // balanced.
        if (started_) {
            ::WSACleanup();
        }
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

bool HasAlphabetic(const std::string& text) {
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> ResolveHost(const std::string& host) {
    std::vector<std::string> addresses;
    const WinsockSession session;
    if (!session.started()) {
        return addresses;
    }
    const hostent* entry = nullptr;
    if (HasAlphabetic(host)) {
        entry = ::gethostbyname(host.c_str());
    } else {
        const unsigned long address = ::inet_addr(host.c_str());
        if (address == INADDR_NONE) {
            return addresses;
        }
        // A numeric address goes through a reverse lookup, and its hostent supplies the address
        // list.
        entry = ::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, AF_INET);
    }
    // Only IPv4 results with 4-byte addresses are used.
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
        entry->h_addr_list == nullptr) {
        return addresses;
    }
    for (char** item = entry->h_addr_list; *item != nullptr; ++item) {
        in_addr address{};
        // Copied out, since an address-list entry is a plain char pointer with no alignment
        // promise for in_addr.
        memcpy(&address, *item, sizeof address);
        // inet_ntoa's buffer is per thread and reused: copy at once.
        const char* dotted = ::inet_ntoa(address);
        if (dotted != nullptr) {
            addresses.emplace_back(dotted);
        }
    }
    return addresses;
}

bool ProbeUrls(const std::vector<std::wstring>& urls) {
    const WinInetCalls* inet = WinInet();
    // Without the WinINet entry points, no URL can be opened and the probe fails.
    if (inet == nullptr) {
        return false;
    }
    // The session's time-outs are set from kProbeBound.
    const unique_hinternet root = OpenHttpSession(kProbeBound);
    if (!root) {
        return false;
    }
    for (const std::wstring& url : urls) {
        // Each request handle is closed at the end of its iteration; an open that succeeds counts,
        // whatever the status.
        const unique_hinternet request(
            inet->InternetOpenUrlW(root.get(), url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0));
        if (!request) {
            return false;
        }
    }
    return true;
}

bool ProbeService(const std::vector<ConfigGroup>& groups) {
    // The UTF-16 conversion runs inside the bounded prober, so it falls within kProbeBound too.
    return ProbeServiceGroups(groups, ProberWithin(kProbeBound, [](const std::vector<std::string>& urls) {
        std::vector<std::wstring> wide;
        wide.reserve(urls.size());
        for (const std::string& url : urls) {
            wide.push_back(Utf8ToWide(url));
        }
        return ProbeUrls(wide);
    }));
}

DnsCheck CheckDns(const CheckItems& items) { return CheckDnsRule(items, ResolverWithin(kLookupBound, ResolveHost)); }

}  // namespace wayfarer
