// Browser settings and caches: the home-page policy, the security zones'
// template levels, the trusted sites, and clearing the TLS and URL caches.
// Portable: the template levels' names and the comparison of a zone's
// action settings with its template's. Everything that talks to the
// registry, urlmon, schannel or WinINet is Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/check_items.h"

#ifdef _WIN32
#include <windows.h>
#include <urlmon.h>

#include "common/handles.h"
#endif

namespace wayfarer {

constexpr uint32_t kUrlTemplateLow = 0x10000;
constexpr uint32_t kUrlTemplateMedLow = 0x10500;
constexpr uint32_t kUrlTemplateMedium = 0x11000;
constexpr uint32_t kUrlTemplateMedHigh = 0x11500;
constexpr uint32_t kUrlTemplateHigh = 0x12000;
constexpr uint32_t kZoneTrusted = 2;
constexpr uint32_t kZoneInternet = 3;
constexpr uint32_t kZoneRestricted = 4;

// The key under TemplatePolicies that holds a template level's policies:
// Low, MedLow, Medium, MedHigh or High; null for any other level, which no
// template defines.
const wchar_t* TemplatePoliciesName(uint32_t level);

// A registry value as a zone's key or a template's key holds it.
struct ActionValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
// By value name, as the key names them.
using ActionValues = std::map<std::wstring, ActionValue>;

// The URL action a value name stands for: 1 to 8 hexadecimal digits, any
// case. Other names (CurrentLevel, Flags, DisplayName, ...) are none.
std::optional<uint32_t> ParseActionName(std::wstring_view name);

// The policy a value holds as the zone manager reads it: the four bytes of
// a REG_DWORD or of a REG_BINARY (it takes the bytes whatever the type),
// little-endian. None for any other type or size.
std::optional<uint32_t> ActionPolicy(const ActionValue& value);

// The actions the document's "registry" group sets in the user's key of a
// zone (`zoneKey`, the subkey under HKEY_CURRENT_USER, UTF-8; ASCII case
// ignored, as the registry does) and may write there (RegistryWriteAllowed).
// The bank wants those off the template, and the registry row judges them;
// one the document may not write is judged here like any other.
std::set<uint32_t> DocumentZoneActions(const CheckItems& items, std::string_view zoneKey);

// True when every action of the template that the user's zone key names,
// under the name the zone manager looks up (upper-case hex, no leading
// zeros), holds the template's policy there. A zone value of another type
// or size differs. Not compared: an action the zone key lacks (the
// browser then takes the machine's zone setting, which the user cannot
// write), a template value that holds no policy, and an action the
// template lacks (no template gives it a value to be at, and the repair,
// which copies the template, could never make it so); the actions in
// `document` (DocumentZoneActions).
bool ZoneActionsMatchTemplate(const ActionValues& templatePolicies, const ActionValues& zone,
                              const std::set<uint32_t>& document = {});

#ifdef _WIN32
// Both under HKEY_CURRENT_USER.
constexpr const wchar_t* kHomePagePolicyKey =
    L"SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel";

// A "Homepage" DWORD other than 0 under the policy key locks the home
// page: not in order; the repair deletes it. Anything unreadable counts as
// no policy. Stores homePageOk.
bool CheckHomePagePolicy(CheckState& state, bool repair, const wchar_t* key = kHomePagePolicyKey);

using ZoneManagerFactory = std::function<com_ptr<IInternetZoneManager>()>;
using SecurityManagerFactory = std::function<com_ptr<IInternetSecurityManager>()>;
// CoCreateInstance(CLSCTX_ALL); empty when it fails.
com_ptr<IInternetZoneManager> CreateZoneManager();
com_ptr<IInternetSecurityManager> CreateSecurityManager();

// Where the zones' action settings and the templates are read. Tests point
// them at keys of their own.
struct ZonePlaces {
    // Under HKEY_LOCAL_MACHINE, in this process's own registry view, the one
    // its zone manager copies templates from. One subkey per template.
    std::wstring templates = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\TemplatePolicies";
    // Under HKEY_CURRENT_USER; zone N is the subkey N.
    std::wstring zones = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones";
    // Under HKEY_LOCAL_MACHINE: its DWORD "Security_HKLM_only" 1 makes the
    // browser take every zone from the machine, not from the user's keys.
    std::wstring machinePolicy = L"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
};

// The Internet and restricted zones at their recommended template, the
// trusted zone at URLTEMPLATE_LOW, each with the action settings of the
// user's zone key as its template has them (ZoneActionsMatchTemplate),
// apart from those the document's registry group sets. A zone that cannot
// be read is passed over; without a zone manager the check is not in order.
// Stores securityLevelOk.
bool CheckSecurityLevel(CheckItems& items, bool repair,
                        const ZoneManagerFactory& create = CreateZoneManager, const ZonePlaces& places = {});

// Every URL of the "trust" group maps to the trusted zone; the repair adds
// the mappings that are missing, of the sites TrustedSiteAllowed accepts
// (config/document_policy.h) only. No group: in order, and no COM object is
// made; without a security manager: not in order. Stores trustedSitesOk.
bool CheckTrustedSites(CheckItems& items, bool repair,
                       const SecurityManagerFactory& create = CreateSecurityManager);

// SetZoneMapping; refused with E_ACCESSDENIED, once more with the zone's
// ZAFLAGS_REQUIRE_VERIFICATION lifted, and the flag set again after.
bool SetZoneMappingWithRetry(const wchar_t* pattern, IInternetSecurityManager* manager, DWORD zone,
                             DWORD flags, const ZoneManagerFactory& create = CreateZoneManager);

// The two calls of the TLS cache clearing, reached at run time.
struct SslCacheCalls {
    BOOL(WINAPI* emptyCache)(LPWSTR target, DWORD flags) = nullptr;
    BOOL(WINAPI* incrementHeader)(DWORD index, LPDWORD data) = nullptr;
};
// True only when both exist and both return non-zero; the second is not
// called when the first fails.
bool ClearSslCache(const SslCacheCalls& calls);
// Over SslEmptyCacheW of schannel.dll and IncrementUrlCacheHeaderData of
// wininet.dll.
bool ClearSslCache();

// Starts "Rundll32 <library> ClearMyTracksByProcess 264" hidden when the
// library exports ClearMyTracksByProcessW (never called here: it is meant
// for rundll32), else walks the URL cache. Always true. The library is a
// file name in system32, loaded from there only; rundll32 and the library on
// its command line are the system folder's too.
bool ClearBrowserCache(const wchar_t* library = L"InetCpl.cpl");
// Deletes every normal URL cache entry, unlocking one that is in use.
// Always true: an empty or unreadable cache counts as cleared.
bool DeleteUrlCacheEntries();

// COM on the calling thread for a scope, when the host has not set it up.
class ComApartment {
public:
    ComApartment() noexcept;
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_ = false;
};
#endif

}  // namespace wayfarer
