/*
 * Windows side of the Edge IE-mode check: it reads the level and site-list policies from the
 * 64-bit registry view, finds Edge through App Paths, and fetches the text of whichever list the
 * policy names. CheckEdgeMode joins the portable logic to these reads: ReadFacts gathers
 * EdgeModeFacts, PlanEdgeModeRepair decides the writes, and ApplyRepair makes them in the order
 * list, then policy, then level. After any write the facts are read again, so the stored verdict
 * reflects what actually landed rather than what was attempted. Our list is written into a folder
 * whose security is set or checked first, and it replaces the old list through a single rename.
 */
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wininet.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "checks/edge_mode.h"
#include "checks/sysinfo.h"
#include "common/file_security_windows.h"
#include "common/handles.h"
#include "common/system_folders.h"
#include "common/text.h"
#include "common/whole_file.h"
#include "config/http_windows.h"

namespace wayfarer {

namespace {

// A list larger than this is no site list.
constexpr uint64_t kMaxListBytes = uint64_t{16} * 1024 * 1024;
// An office's intranet is out of reach at home: the window must not hang
// on it.
constexpr std::chrono::milliseconds kListFetchBound{5000};

// A value can be present but not text; the type is kept so FindEdgePath can expand only
// REG_EXPAND_SZ.
struct RegistryString {
    bool present = false;  // a value of that name exists, of whatever type
    bool text = false;     // REG_SZ or REG_EXPAND_SZ
    DWORD type = 0;
    std::wstring value;
};

// The first query asks only for type and size, and the second reads into a buffer sized from it; a
// null name reads the key's default value. If the value grows between the two calls, the second
// query fails and the result stays present but not text.
RegistryString ReadString(HKEY key, const wchar_t* name) {
    RegistryString result;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return result;
    }
    result.present = true;
    result.type = type;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return result;
    }
    // One extra zeroed unit that the query is never allowed to fill: a reported size of 10 bytes
    // gives 6 units, but only 10 bytes of room.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    const size_t room = (buffer.size() - 1) * sizeof(wchar_t);
    DWORD got = static_cast<DWORD>(room);
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return result;
    }
    // A value stored without its terminator still ends at the buffer's zero.
    result.text = true;
    result.type = type;
    // Stops at the first zero within the bytes returned, so an embedded or doubled terminator is
    // not kept in the value.
    result.value.assign(buffer.data(), ::wcsnlen(buffer.data(), got / sizeof(wchar_t)));
    return result;
}

// A string value's size, its terminator included.
DWORD StringValueBytes(const std::wstring& text) {
    // For example, "ab" gives (2 + 1) * 2 = 6 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    return static_cast<DWORD>(bytes);
}

unique_hkey OpenLocalMachine(const wchar_t* path, REGSAM access) {
    unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool StartsWithIgnoringCase(const std::wstring& text, const wchar_t* prefix) {
    const size_t n = std::wcslen(prefix);
    return text.size() >= n && ::_wcsnicmp(text.c_str(), prefix, n) == 0;
}

std::string FetchList(const std::wstring& url) { return FetchInTurnWithin(kListFetchBound, {url}).front(); }

struct Policies {
    bool levelIsIeMode = false;
    RegistryString siteList;
};

// A missing policy key leaves the level false and the list value absent, which classifies as None.
Policies ReadPolicies(const wchar_t* policyKey) {
    Policies policies;
    const unique_hkey key = OpenLocalMachine(policyKey, KEY_QUERY_VALUE | KEY_WOW64_64KEY);
    if (!key) {
        return policies;
    }
    DWORD type = 0;
    DWORD level = 0;
    DWORD size = sizeof level;
    // Only a REG_DWORD of exactly four bytes holding 1 counts; a wrong type, a wrong size or any
    // other number is not IE mode.
    policies.levelIsIeMode = ::RegQueryValueExW(key.get(), kEdgeLevelValue, nullptr, &type,
                                                reinterpret_cast<BYTE*>(&level), &size) == ERROR_SUCCESS &&
                             type == REG_DWORD && size == sizeof level && level == 1;
    policies.siteList = ReadString(key.get(), kEdgeSiteListValue);
    return policies;
}

EdgeModeFacts ReadFacts(const EdgeModePlaces& places, const std::wstring& ourPath) {
    EdgeModeFacts facts;
    facts.applies = EdgeModeAppliesHere(places);
    if (!facts.applies) {
        return facts;
    }
    const Policies policies = ReadPolicies(places.policyKey);
    facts.levelIsIeMode = policies.levelIsIeMode;
    const RegistryString& named = policies.siteList;
    // A value of another type is somebody's setting too, just not one Edge
    // can use: never ours to overwrite.
    const std::string value = named.text ? WideToUtf8(named.value) : std::string(named.present ? "?" : "");
    // An empty text value becomes "", which is None; a non-text value becomes "?", which can never
    // match our path.
    facts.listPolicy = ClassifySiteListPolicy(named.present, value, WideToUtf8(ourPath));
    std::wstring location;
    // An organisation's list is read where it points, and one that is not text leaves the location
    // empty, so listRead stays false. For None or Ours, our own path is read, so a repair can
    // learn the version of a list already on disk.
    if (facts.listPolicy == SiteListPolicy::Organisation) {
        location = named.text ? named.value : std::wstring();
    } else {
        location = ourPath;  // ours, named or not yet
    }
    facts.listRead = !location.empty() && ReadSiteListText(location, facts.listText);
    return facts;
}

// Creates the policy key when it is missing, in the same 64-bit view the reads use.
bool SetPolicy(const wchar_t* policyKey, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    unique_hkey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, policyKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return ::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

// The folder is needed even when the list is not rewritten, because the policy names a path inside
// it. CheckEdgeMode ignores this result and trusts only the reads that follow.
bool ApplyRepair(const EdgeModeRepair& plan, const std::vector<std::string>& hosts, const EdgeModePlaces& places) {
    const std::wstring folder = SiteListFolder(places);
    if (folder.empty()) {
        return false;
    }
    if (plan.writeList && !(PrepareSiteListFolder(folder) &&
                            WriteFileReplacing(folder, kSiteListFileName, BuildSiteList(hosts, plan.listVersion)))) {
        return false;  // a policy must never name a list that is not there
    }
    if (plan.setListPolicy) {
        const std::wstring path = SiteListPath(places);
        if (!SetPolicy(places.policyKey, kEdgeSiteListValue, REG_SZ, path.c_str(),
                       StringValueBytes(path))) {
            return false;
        }
    }
    if (plan.setLevel) {
        const DWORD ieMode = 1;
        return SetPolicy(places.policyKey, kEdgeLevelValue, REG_DWORD, &ieMode, sizeof ieMode);
    }
    return true;
}

}  // namespace

std::wstring FindEdgePath(const wchar_t* appPathsKey) {
    // Edge registers itself in the 64-bit view on 64-bit Windows; older
    // installers wrote the 32-bit one.
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        const unique_hkey key = OpenLocalMachine(appPathsKey, KEY_QUERY_VALUE | view);
        if (!key) {
            continue;
        }
        const RegistryString found = ReadString(key.get(), nullptr);
        if (!found.text) {
            continue;
        }
        std::wstring path = found.value;
        // Only a pair of quotes enclosing the whole value is stripped.
        if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
            path = path.substr(1, path.size() - 2);
        }
        if (found.type == REG_EXPAND_SZ) {
            path = ExpandPath(path);
        }
        if (!path.empty() && FileExists(path)) {
            return path;
        }
    }
    return {};
}

// The injected version comes first. An unread version leaves 0, which is below 10, so the check
// does not apply.
bool EdgeModeAppliesHere(const EdgeModePlaces& places) {
    uint32_t major = 0;
    if (places.trueMajorVersion) {
        major = places.trueMajorVersion();
    } else if (const SystemFacts facts = ReadSystemFacts(); facts.versionRead) {
        major = facts.majorVersion;
    }
    return EdgeModeApplies(major, !FindEdgePath(places.appPathsKey).empty());
}

std::wstring SiteListFolder(const EdgeModePlaces& places) {
    if (!places.listFolder.empty()) {
        return places.listFolder;
    }
    // From the system, not from %ProgramData%, which the user's
    // environment could point elsewhere.
    std::wstring folder = KnownFolder(FOLDERID_ProgramData);
    if (folder.empty()) {
        return {};
    }
    // Guards against a doubled backslash if the known folder ends in one.
    if (folder.back() != L'\\') {
        folder += L'\\';
    }
    return folder + kSiteListFolderName;
}

std::wstring SiteListPath(const EdgeModePlaces& places) {
    const std::wstring folder = SiteListFolder(places);
    // An empty folder gives an empty path, so ReadFacts reads no list and ApplyRepair stops before
    // any write.
    return folder.empty() ? folder : folder + L"\\" + kSiteListFileName;
}

bool PrepareSiteListFolder(const std::wstring& folder) {
    SecurityDescriptor descriptor(kSiteListFolderSddl);
    if (!descriptor.valid()) {
        return false;
    }
    // A folder made here carries the descriptor from creation and needs no further checks.
    if (::CreateDirectoryW(folder.c_str(), descriptor.attributes())) {
        return true;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    // There already: somebody's folder, or a link to one, must not receive
    // a list that Edge then reads with the machine's authority.
    const unique_hfile handle(::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    // Backup semantics let a directory be opened at all. Opening the reparse point itself keeps
    // its attribute visible, so a link is refused instead of followed.
    if (!handle || !::GetFileInformationByHandle(handle.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    // Its access list is replaced below; only its owner tells whose it is.
    FileSecurity current;
    if (!ReadFileSecurity(handle.get(), current) ||
        (current.owner != Trustee::Administrators && current.owner != Trustee::System)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // The DACL is taken from our own descriptor, so the existing folder ends up with exactly the
    // access a new one would have.
    if (!::GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present) {
        return false;
    }
    // The protected flag cuts inheritance from the parent; the owner and the SACL are left
    // unchanged.
    return ::SetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             dacl, nullptr) == ERROR_SUCCESS;
}

bool WriteFileReplacing(const std::wstring& folder, const std::wstring& name, std::string_view bytes) {
    const std::wstring target = folder + L"\\" + name;
    const std::wstring fresh = target + L".new";
    ::DeleteFileW(fresh.c_str());  // left by a write that was cut short
    {
        // CREATE_NEW with no sharing fails if anything of that name appeared after the delete
        // above, so an existing file or link is never written through.
        const unique_hfile file(::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return false;
        }
        size_t done = 0;
        // A partial write continues from where it stopped; a write of zero bytes ends the loop
        // rather than spinning.
        while (done < bytes.size()) {
            DWORD written = 0;
            if (!::WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                             nullptr) ||
                written == 0) {
                break;
            }
            done += written;
        }
        // Flushing before the rename ensures the file that takes the list's name already holds all
        // its bytes.
        if (done != bytes.size() || !::FlushFileBuffers(file.get())) {
            ::DeleteFileW(fresh.c_str());
            return false;
        }
    }
    // Write-through returns only after the move has reached the disk. On failure, the old list
    // stays in place and the new file is removed.
    if (!::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(fresh.c_str());
        return false;
    }
    return true;
}

bool ReadSiteListText(const std::wstring& location, std::string& text) {
    std::string bytes;
    if (StartsWithIgnoringCase(location, L"http://") || StartsWithIgnoringCase(location, L"https://")) {
        bytes = FetchList(location);
        if (bytes.empty()) {
            return false;
        }
    } else {
        std::wstring path = location;
        if (StartsWithIgnoringCase(location, L"file:")) {
            // The converted path must fit in MAX_PATH units; a longer one makes the conversion
            // fail and the list counts as unread.
            wchar_t buffer[MAX_PATH] = {};
            DWORD units = MAX_PATH;
            if (FAILED(::PathCreateFromUrlW(location.c_str(), buffer, &units, 0))) {
                return false;
            }
            path = buffer;
        }
        // Shared for all: a list another program holds open is read too.
        if (!ReadWholeFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, bytes, kMaxListBytes)) {
            return false;
        }
    }
    // Notepad's "Unicode" is UTF-16 with a byte-order mark.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring wide((bytes.size() - 2) / sizeof(wchar_t), L'\0');
        std::memcpy(wide.data(), bytes.data() + 2, wide.size() * sizeof(wchar_t));
        text = WideToUtf8(wide);
        return true;
    }
    // Any other text passes on unchanged; a UTF-8 byte-order mark is left for ParseSiteList to
    // skip.
    text = std::move(bytes);
    return true;
}

EdgeMode CheckEdgeMode(CheckItems& items, bool repair, const EdgeModePlaces& places) {
    const std::wstring ourPath = SiteListPath(places);
    const std::vector<std::string> hosts = BankHosts(items);
    EdgeModeFacts facts = ReadFacts(places, ourPath);
    // Without a repair, or with a plan that has no writes, the first reading alone decides the
    // verdict.
    if (repair) {
        const EdgeModeRepair plan = PlanEdgeModeRepair(facts, hosts);
        if (plan.Any()) {
            ApplyRepair(plan, hosts, places);
            // The plan is applied once only; a repair that partly failed shows in the re-read
            // facts as not in order.
            facts = ReadFacts(places, ourPath);
        }
    }
    items.edgeMode = EvaluateEdgeMode(facts, hosts);
    return items.edgeMode;
}

}  // namespace wayfarer
