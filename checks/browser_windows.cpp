#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "checks/browser.h"
#include "common/child_process.h"
#include "common/handles.h"
#include "common/module_export.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "config/document_policy.h"

namespace wayfarer {

namespace {

ZONEATTRIBUTES EmptyZoneAttributes() {
    ZONEATTRIBUTES attributes{};
    attributes.cbSize = sizeof attributes;
    return attributes;
}

// Starts `program` with `commandLine`, its window hidden, as a child of
// this program (StartChildProcess), and lets it run.
void StartHidden(const std::wstring& program, std::wstring commandLine) {
    if (program.empty()) {
        return;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (StartChildProcess(program.c_str(), &commandLine[0], 0, startup, process)) {
        const unique_handle processHandle(process.hProcess);
        const unique_handle threadHandle(process.hThread);
    }
}

// Every value of root\path into `values`; the registry's error otherwise.
LONG ReadKeyValues(HKEY root, const std::wstring& path, ActionValues& values) {
    values.clear();
    unique_hkey key;
    LONG status = ::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::vector<wchar_t> name(16384);  // the registry's longest value name, and its end
    std::vector<BYTE> data(64);
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        status = ::RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);
            continue;  // the same value once more, into room for it
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        values[std::wstring(name.data(), nameLength)] =
            ActionValue{type, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size))};
        ++index;
    }
}

// Security_HKLM_only: the browser takes every zone from the machine's keys.
bool MachineZonesOnly(const ZonePlaces& places) {
    DWORD value = 0;
    DWORD size = sizeof value;
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, places.machinePolicy.c_str(), L"Security_HKLM_only", RRF_RT_REG_DWORD,
                          nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

// The actions of the user's zone key against the template of `level`, once
// the zone's levels have been found in order.
bool ZoneActionsInOrder(const CheckItems& items, DWORD zone, DWORD level, const ZonePlaces& places) {
    const wchar_t* name = TemplatePoliciesName(level);
    if (name == nullptr) {
        return false;  // both levels are the user's to write; one no template defines vouches for nothing
    }
    if (MachineZonesOnly(places)) {
        return true;  // the browser then reads no zone key of the user's
    }
    ActionValues templatePolicies;
    if (ReadKeyValues(HKEY_LOCAL_MACHINE, places.templates + L"\\" + name, templatePolicies) != ERROR_SUCCESS) {
        // Nothing to compare the actions with (a system without templates,
        // such as Wine): the levels alone. Not a way around the check: a
        // program of the user's cannot remove the machine's templates.
        return true;
    }
    // The user's zone key itself rather than GetZoneActionPolicy: the zone
    // manager says neither where its answer came from (policies, the
    // machine's key) nor of what type the value is. This key is exactly
    // what the user's programs can write and what the repair's copy
    // rewrites.
    const std::wstring zoneKey = places.zones + L"\\" + std::to_wstring(zone);
    ActionValues user;
    const LONG status = ReadKeyValues(HKEY_CURRENT_USER, zoneKey, user);
    if (status == ERROR_FILE_NOT_FOUND) {
        return true;  // no setting of the user's: the machine's apply
    }
    return status == ERROR_SUCCESS &&
           ZoneActionsMatchTemplate(templatePolicies, user, DocumentZoneActions(items, WideToUtf8(zoneKey)));
}

}  // namespace

ComApartment::ComApartment() noexcept
    : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    if (initialized_) {
        ::CoUninitialize();
    }
}

bool CheckHomePagePolicy(CheckState& state, bool repair, const wchar_t* key) {
    state.homePageOk = true;
    unique_hkey policy;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ | KEY_WRITE, &policy) != ERROR_SUCCESS) {
        return true;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegQueryValueExW(policy.get(), L"Homepage", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value || value == 0) {
        return true;
    }
    state.homePageOk = repair && ::RegDeleteValueW(policy.get(), L"Homepage") == ERROR_SUCCESS;
    return state.homePageOk;
}

com_ptr<IInternetZoneManager> CreateZoneManager() {
    com_ptr<IInternetZoneManager> manager;
    ::CoCreateInstance(CLSID_InternetZoneManager, nullptr, CLSCTX_ALL, IID_IInternetZoneManager,
                       manager.put_void());
    return manager;
}

com_ptr<IInternetSecurityManager> CreateSecurityManager() {
    com_ptr<IInternetSecurityManager> manager;
    ::CoCreateInstance(CLSID_InternetSecurityManager, nullptr, CLSCTX_ALL, IID_IInternetSecurityManager,
                       manager.put_void());
    return manager;
}

bool CheckSecurityLevel(CheckItems& items, bool repair, const ZoneManagerFactory& create, const ZonePlaces& places) {
    items.securityLevelOk = false;
    const com_ptr<IInternetZoneManager> manager = create();
    if (!manager) {
        return false;  // unknown is not in order
    }
    struct ZoneRule {
        DWORD zone;
        bool fixedLow;  // the trusted zone: URLTEMPLATE_LOW, else the zone's recommendation
    };
    for (const ZoneRule rule : {ZoneRule{kZoneInternet, false}, ZoneRule{kZoneTrusted, true},
                                ZoneRule{kZoneRestricted, false}}) {
        ZONEATTRIBUTES attributes = EmptyZoneAttributes();
        if (FAILED(manager->GetZoneAttributes(rule.zone, &attributes))) {
            continue;
        }
        if (rule.fixedLow) {
            attributes.dwTemplateRecommended = kUrlTemplateLow;
        }
        const DWORD target = attributes.dwTemplateRecommended;
        if (attributes.dwTemplateCurrentLevel == target && ZoneActionsInOrder(items, rule.zone, target, places)) {
            continue;
        }
        if (!repair) {
            return false;
        }
        attributes.dwTemplateCurrentLevel = target;
        manager->SetZoneAttributes(rule.zone, &attributes);
        manager->CopyTemplatePoliciesToZone(target, rule.zone, 0);
    }
    items.securityLevelOk = true;
    return true;
}

bool SetZoneMappingWithRetry(const wchar_t* pattern, IInternetSecurityManager* manager, DWORD zone,
                             DWORD flags, const ZoneManagerFactory& create) {
    HRESULT result = manager->SetZoneMapping(zone, pattern, flags);
    if (result != E_ACCESSDENIED) {
        return SUCCEEDED(result);
    }
    const com_ptr<IInternetZoneManager> zones = create();
    if (zones) {
        ZONEATTRIBUTES attributes = EmptyZoneAttributes();
        if (SUCCEEDED(zones->GetZoneAttributes(zone, &attributes)) &&
            (attributes.dwFlags & ZAFLAGS_REQUIRE_VERIFICATION) != 0) {
            attributes.dwFlags &= ~static_cast<DWORD>(ZAFLAGS_REQUIRE_VERIFICATION);
            zones->SetZoneAttributes(zone, &attributes);
            result = manager->SetZoneMapping(zone, pattern, flags);
            attributes.dwFlags |= ZAFLAGS_REQUIRE_VERIFICATION;
            zones->SetZoneAttributes(zone, &attributes);
        }
    }
    return SUCCEEDED(result);
}

bool CheckTrustedSites(CheckItems& items, bool repair, const SecurityManagerFactory& create) {
    items.trustedSitesOk = true;
    const ConfigGroup* group = items.FindGroup("trust");
    if (group == nullptr) {
        return true;
    }
    items.trustedSitesOk = false;
    const com_ptr<IInternetSecurityManager> manager = create();
    if (!manager) {
        return false;  // unknown is not in order
    }
    for (const ConfigEntry& entry : group->entries) {
        const std::wstring url = Utf8ToWide(entry.text);
        DWORD zone = 0;
        if (FAILED(manager->MapUrlToZone(url.c_str(), &zone, 0))) {
            zone = static_cast<DWORD>(-1);
        }
        if (zone == kZoneTrusted) {
            continue;
        }
        if (!repair) {
            return false;
        }
        // A site the rules refuse stays checked and unmapped.
        if (TrustedSiteAllowed(entry.text, DeploymentPolicy())) {
            SetZoneMappingWithRetry(url.c_str(), manager.get(), kZoneTrusted, SZM_CREATE);
        }
    }
    items.trustedSitesOk = true;
    return true;
}

bool ClearSslCache(const SslCacheCalls& calls) {
    if (calls.emptyCache == nullptr || calls.incrementHeader == nullptr) {
        return false;
    }
    if (!calls.emptyCache(nullptr, 0)) {
        return false;
    }
    DWORD unused = 0;
    return calls.incrementHeader(14, &unused) != FALSE;
}

bool ClearSslCache() {
    const unique_hmodule schannel(LoadSystemLibrary(L"schannel.dll"));
    const unique_hmodule wininet(LoadSystemLibrary(L"wininet.dll"));
    SslCacheCalls calls;
    calls.emptyCache = ModuleExport<decltype(calls.emptyCache)>(schannel.get(), "SslEmptyCacheW");
    calls.incrementHeader =
        ModuleExport<decltype(calls.incrementHeader)>(wininet.get(), "IncrementUrlCacheHeaderData");
    return ClearSslCache(calls);
}

bool ClearBrowserCache(const wchar_t* library) {
    {
        const unique_hmodule inetcpl(LoadSystemLibrary(library));
        if (inetcpl && ::GetProcAddress(inetcpl.get(), "ClearMyTracksByProcessW") != nullptr) {
            // Started and left to itself: its outcome is not awaited. Both the
            // tool and the library by their system paths, as WinExec would
            // start them hidden, but with nothing searched for.
            StartHidden(SystemFile(L"rundll32.exe"),
                        L"Rundll32 " + SystemFile(library) + L" ClearMyTracksByProcess 264");
            return true;
        }
    }
    return DeleteUrlCacheEntries();
}

bool DeleteUrlCacheEntries() {
    const WinInetCalls* inet = WinInet();
    if (inet == nullptr) {
        return true;  // no cache this program can reach, so none of it to clear
    }
    DWORD size = 0;
    {
        const unique_urlcache_find probe(inet->FindFirstUrlCacheEntryExA(
            nullptr, 0, NORMAL_CACHE_ENTRY, 0, nullptr, &size, nullptr, nullptr, nullptr));
        if (probe) {
            return true;  // no entry fits in no buffer; nothing sensible to walk
        }
    }
    const DWORD error = ::GetLastError();
    // Anything but "here is the size you need" leaves nothing to walk.
    if (error != ERROR_INSUFFICIENT_BUFFER || size < sizeof(INTERNET_CACHE_ENTRY_INFOA)) {
        return true;
    }
    std::vector<unsigned char> buffer(size);
    auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    const unique_urlcache_find find(inet->FindFirstUrlCacheEntryExA(nullptr, 0, NORMAL_CACHE_ENTRY, 0, entry,
                                                                    &size, nullptr, nullptr, nullptr));
    if (!find) {
        return true;
    }
    for (;;) {
        if (entry->lpszSourceUrlName != nullptr) {
            const std::string url = entry->lpszSourceUrlName;
            if (!inet->DeleteUrlCacheEntryA(url.c_str())) {
                inet->UnlockUrlCacheEntryFileA(url.c_str(), 0);
                inet->DeleteUrlCacheEntryA(url.c_str());
            }
        }
        bool fetched = false;
        for (;;) {
            size = static_cast<DWORD>(buffer.size());
            if (inet->FindNextUrlCacheEntryExA(find.get(), entry, &size, nullptr, nullptr, nullptr)) {
                fetched = true;
                break;
            }
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) {
                break;  // the end, or a failure that ends the walk
            }
            buffer.resize(size);
            entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
        }
        if (!fetched) {
            break;
        }
    }
    return true;
}

}  // namespace wayfarer
