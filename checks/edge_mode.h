// Edge's IE mode on Windows 10 and 11. Internet Explorer is gone there (11)
// or switched off (10), and the bank's ActiveX controls run only in Edge's
// IE mode: two machine policies under HKLM\SOFTWARE\Policies\Microsoft\Edge
// (64-bit view) send the sites of an Enterprise Mode site list (schema v2)
// to the IE engine. An organisation's own list is never touched.
//
// Portable: the bank's hosts, the list we write, whether a list covers the
// bank, when the check applies, and the verdict and repair plan over what
// the Windows side read. Reading and writing policies, lists and the list's
// folder is Windows only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/check_items.h"

#ifdef _WIN32
#include <windows.h>

#include <functional>
#endif

namespace wayfarer {

// Windows 10 or later by the true version (not what a compatibility shim
// tells GetVersionExW), with Edge installed.
bool EdgeModeApplies(uint32_t trueMajorVersion, bool edgeInstalled);

// The host of a URL or URL pattern as the trusted-sites check maps it:
// scheme, user name, path, query and fragment dropped, a port kept, a
// leading "*." dropped (a site list has no wildcards; its entry is the
// domain), ASCII letters in lower case. Empty when nothing is left or a
// character no host name has (blanks, quotes, markup, a backslash) is in it.
std::string HostOfUrl(std::string_view url);

// The hosts of the document's "trust" group, each once, in document order.
std::vector<std::string> BankHosts(const CheckItems& items);

// Our site list: a site-list of this version with one site per host, each
// compat-mode Default, open-in IE11. UTF-8 without a byte-order mark, CRLF.
std::string BuildSiteList(const std::vector<std::string>& hosts, uint32_t version);

struct SiteEntry {
    std::string url;     // as the list writes it
    std::string openIn;  // the open-in text, blanks trimmed; empty when none
};

struct SiteList {
    bool valid = false;    // well-formed, with a site-list root
    uint32_t version = 0;  // its version attribute; 0 when missing or not a number
    std::vector<SiteEntry> sites;
};

// Read with our XML reader; a leading UTF-8 byte-order mark is skipped.
SiteList ParseSiteList(std::string_view text);

// Every host has at least one site whose url is that host (ASCII case
// ignored, one trailing "/" allowed), and each such site opens in IE11.
// A site with a path covers only that path, not the host; a parent domain
// is not taken to cover its subdomains: either could leave the bank's pages
// in Edge's own engine.
bool SiteListCovers(const SiteList& list, const std::vector<std::string>& hosts);

// What the site-list policy names.
enum class SiteListPolicy {
    None,          // no value, or an empty one
    Ours,          // our own list's path
    Organisation,  // anything else, an unreadable value included: never touched
};

// Ours when `value` is `ourPath` with ASCII case ignored.
SiteListPolicy ClassifySiteListPolicy(bool present, std::string_view value, std::string_view ourPath);

// What the Windows side read.
struct EdgeModeFacts {
    bool applies = false;
    bool levelIsIeMode = false;  // InternetExplorerIntegrationLevel is a REG_DWORD 1
    SiteListPolicy listPolicy = SiteListPolicy::None;
    bool listRead = false;  // the list the policy names (or ours, for None) could be read
    std::string listText;   // its text, UTF-8
};

// In order: the level is IE mode and the named list covers the bank's hosts;
// no hosts at all is in order. An organisation's list that falls short, or
// beside a level that is not IE mode, is OrganisationList: it is theirs to
// change, not ours.
EdgeMode EvaluateEdgeMode(const EdgeModeFacts& facts, const std::vector<std::string>& hosts);

// The writes of a repair, in the order they are made: the list, then the
// policy naming it, then the level, so Edge never reads a policy that names
// a list not yet there.
struct EdgeModeRepair {
    bool writeList = false;
    uint32_t listVersion = 1;  // one past the version of the list it replaces
    bool setListPolicy = false;
    bool setLevel = false;
    bool Any() const { return writeList || setListPolicy || setLevel; }
};

// Nothing unless the check is NotInOrder, which an organisation's list never
// is.
EdgeModeRepair PlanEdgeModeRepair(const EdgeModeFacts& facts, const std::vector<std::string>& hosts);

#ifdef _WIN32
constexpr const wchar_t* kEdgePolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Edge";
constexpr const wchar_t* kEdgeAppPathsKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
constexpr const wchar_t* kEdgeLevelValue = L"InternetExplorerIntegrationLevel";
constexpr const wchar_t* kEdgeSiteListValue = L"InternetExplorerIntegrationSiteList";
constexpr const wchar_t* kSiteListFolderName = L"Wayfarer";
constexpr const wchar_t* kSiteListFileName = L"ie-mode-sites.xml";

// Where the check looks and writes; tests point it at keys and folders of
// their own. All keys are under HKEY_LOCAL_MACHINE.
struct EdgeModePlaces {
    const wchar_t* policyKey = kEdgePolicyKey;  // read and written in the 64-bit view
    const wchar_t* appPathsKey = kEdgeAppPathsKey;
    std::wstring listFolder;                    // empty: %ProgramData%\Wayfarer
    std::function<uint32_t()> trueMajorVersion;  // empty: RtlGetVersion's answer
};

// The default value of App Paths\msedge.exe, 64-bit view first, then the
// 32-bit one; quotes removed and %NAME% expanded. Empty when neither names
// a file that exists.
std::wstring FindEdgePath(const wchar_t* appPathsKey = kEdgeAppPathsKey);

bool EdgeModeAppliesHere(const EdgeModePlaces& places = {});

// Our list's folder and full path; empty when %ProgramData% cannot be had.
std::wstring SiteListFolder(const EdgeModePlaces& places = {});
std::wstring SiteListPath(const EdgeModePlaces& places = {});

// Reads the facts, repairs when asked and the plan has writes, and stores
// edgeMode. A repair reads everything again after its writes.
EdgeMode CheckEdgeMode(CheckItems& items, bool repair, const EdgeModePlaces& places = {});

// Owner Administrators; a protected DACL giving SYSTEM and Administrators
// full control and Users read and execute, inherited by what is made inside.
constexpr const wchar_t* kSiteListFolderSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The folder created with that security, or, when it is there, taken only
// if it is a real folder (no reparse point) owned by Administrators or
// SYSTEM, and given that DACL again. False when it is refused or fails.
bool PrepareSiteListFolder(const std::wstring& folder);

// Writes `bytes` to folder\name through a new file beside it that replaces
// the old one in one rename, so a reader sees the old list or the new one,
// never a part. The new file is made fresh (never an existing file or link).
bool WriteFileReplacing(const std::wstring& folder, const std::wstring& name, std::string_view bytes);

// The text of the list a policy names: a local or UNC path, a file: URL,
// or an http(s) address (fetched, with a short time-out). UTF-16 files with
// a byte-order mark are converted. False when it cannot be read.
bool ReadSiteListText(const std::wstring& location, std::string& text);
#endif

}  // namespace wayfarer
