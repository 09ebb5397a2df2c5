/*
 * Checks the registry values a configuration lists and, in repair mode, writes the ones that
 * differ. It also checks the browser's compatibility list and the policy that disables registry
 * tools. CheckRegistry runs the compatibility list first, then each entry of the "registry" group
 * through CheckRegistryEntry, then RegistryToolsAllowed. It stops at the first failure and records
 * the outcome in items.registryOk. CheckRegistryEntry splits "ROOT\subkey", opens or creates the
 * key, and lets a ValueRule judge what ReadValue returns. ProbeRegistryPath only tests whether a
 * key or value exists.
 */
#include <windows.h>

#include <ctime>

#include "checks/registry.h"
#include "common/handles.h"
#include "common/text.h"
#include "config/document_policy.h"

namespace wayfarer {

// The portable constants the rules use are passed straight to the registry calls, so each must
// equal its Windows value.
static_assert(kRegistryAccess == (KEY_READ | KEY_WRITE), "access mask");
static_assert(kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ && kRegBinary == REG_BINARY &&
                  kRegDword == REG_DWORD,
              "value types");

namespace {

// Every root other than LocalMachine and ClassesRoot falls through to HKEY_CURRENT_USER, including
// a value outside the enum.
HKEY RootKeyHandle(RootKey root) {
    switch (root) {
        case RootKey::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RootKey::ClassesRoot:
            return HKEY_CLASSES_ROOT;
        case RootKey::CurrentUser:
            break;
    }
    return HKEY_CURRENT_USER;
}

unique_hkey OpenKey(HKEY root, const std::wstring& subkey) {
    unique_hkey key;
    // The key is opened for reading and writing, so a key this process may only read counts as
    // unopenable and gives an empty handle.
    if (RegOpenKeyExW(root, subkey.c_str(), 0, kRegistryAccess, key.put()) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

unique_hkey CreateKey(HKEY root, const std::wstring& subkey) {
    unique_hkey key;
    if (RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        kRegistryAccess, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

// The value counts as Present only when it fits in bufferBytes. For example, a 4-byte buffer takes
// a 4-byte DWORD, but a 10-byte string fails the call, so the status keeps its default and the
// data is emptied.
StoredValue ReadValue(HKEY key, const std::wstring& name, size_t bufferBytes) {
    StoredValue stored;
    stored.data.resize(bufferBytes);
    DWORD type = REG_NONE;
    auto size = static_cast<DWORD>(bufferBytes);
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                            stored.data.empty() ? nullptr : stored.data.data(), &size);
    if (status == ERROR_SUCCESS && size <= bufferBytes) {
        stored.status = StoredValue::Status::Present;
        stored.type = type;
        stored.data.resize(size);
    } else if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        stored.status = StoredValue::Status::Absent;
        stored.data.clear();
    } else {
        stored.data.clear();  // too large for the buffer, or unreadable
    }
    return stored;
}

// Each wchar_t is copied as one char16_t; on Windows both are 16-bit UTF-16 units.
std::u16string ToUtf16(std::string_view utf8) {
    const std::wstring wide = Utf8ToWide(utf8);
    return std::u16string(wide.begin(), wide.end());
}

bool CompatibilityListResult(const CheckItems& items, bool repair, const RegistryPlaces& places) {
    const ConfigGroup* group = items.FindGroup("compatibility");
    if (group == nullptr) {
        return true;
    }
    ConfigEntry allSites;
    allSites.text = "HKEY_CURRENT_USER\\" + WideToUtf8(places.browserEmulation);
    allSites.name = "AllSitesCompatibilityMode";
    allSites.type = "reg_dword";
    allSites.value = "1";
    // The per-site list matters only while the all-sites mode is off, and this check never writes
    // that mode.
    if (CheckRegistryEntry(allSites, false)) {
        return true;
    }

    // A missing list key is created in both modes; only the value waits for
    // a repair.
    unique_hkey key = OpenKey(HKEY_CURRENT_USER, places.clearableListData);
    std::vector<uint8_t> stored;
    bool readable = false;
    if (!key) {
        key = CreateKey(HKEY_CURRENT_USER, places.clearableListData);
    } else {
        DWORD type = REG_NONE;
        DWORD size = 0;
        // The first query learns the type and size; the second reads the data. The data counts as
        // readable only if the value is still binary and the size has not changed between the
        // calls.
        if (RegQueryValueExW(key.get(), L"UserFilter", nullptr, &type, nullptr, &size) ==
                ERROR_SUCCESS &&
            type == REG_BINARY) {
            stored.resize(size);
            readable = RegQueryValueExW(key.get(), L"UserFilter", nullptr, &type,
                                        stored.empty() ? nullptr : stored.data(),
                                        &size) == ERROR_SUCCESS &&
                       type == REG_BINARY && size == stored.size();
        }
    }

    std::vector<std::string> sites;
    sites.reserve(group->entries.size());
    for (const auto& entry : group->entries) {
        sites.push_back(entry.text);
    }
    // An unreadable or absent list is passed as null, and PlanUpdate decides from that, the site
    // texts, the repair flag and the current std::time.
    const user_filter::Plan plan = user_filter::PlanUpdate(
        readable ? &stored : nullptr, sites, repair, static_cast<uint64_t>(std::time(nullptr)));
    // With nothing to write, the plan alone gives the result.
    if (!plan.write) {
        return plan.ok;
    }
    // A key that could neither be opened nor created makes the write fail.
    const bool written =
        key && RegSetValueExW(key.get(), L"UserFilter", 0, REG_BINARY, plan.value.data(),
                              static_cast<DWORD>(plan.value.size())) == ERROR_SUCCESS;
    return plan.ok && written;
}

bool RegistryToolsAllowed(bool repair, const RegistryPlaces& places) {
    // A policy key that cannot be opened, or a value that is missing, not a 4-byte DWORD, or zero,
    // counts as tools allowed.
    const unique_hkey key = OpenKey(HKEY_CURRENT_USER, places.systemPolicies);
    if (!key) {
        return true;
    }
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key.get(), L"Disableregistrytools", nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value) || value == 0) {
        return true;
    }
    if (!repair) {
        return false;
    }
    // In repair mode the result is whether the policy value was deleted.
    return RegDeleteValueW(key.get(), L"Disableregistrytools") == ERROR_SUCCESS;
}

}  // namespace

bool CheckRegistryEntry(const ConfigEntry& entry, bool repair) {
    // For example, "HKEY_CURRENT_USER\Software\X" splits at its first backslash into the root name
    // and "Software\X". Text with no backslash fails.
    const size_t slash = entry.text.find('\\');
    if (slash == std::string::npos) {
        return false;
    }
    const HKEY root = RootKeyHandle(ParseRootKeyName(std::string_view(entry.text).substr(0, slash)));
    const std::wstring subkey = Utf8ToWide(std::string_view(entry.text).substr(slash + 1));

    unique_hkey key = OpenKey(root, subkey);
    // A missing key fails a check, and in repair mode it is created before any value is compared.
    if (!key) {
        if (!repair) {
            return false;
        }
        key = CreateKey(root, subkey);
        if (!key) {
            return false;
        }
    }

    const ValueRule rule = MakeValueRule(entry, ToUtf16(entry.value));
    // An entry whose type gives no rule fails before anything is read.
    if (rule.kind == ValueRule::Kind::Unknown) {
        return false;
    }
    const std::wstring name = Utf8ToWide(entry.name);
    // At most one write; the comparison after it decides, not its status.
    for (;;) {
        const StoredValue stored = ReadValue(key.get(), name, rule.ReadBufferBytes());
        // Failed ends the check even in repair mode; only Mismatch and Missing lead to a write.
        switch (rule.Compare(stored)) {
            case Comparison::Match:
                return true;
            case Comparison::Failed:
                return false;
            case Comparison::Mismatch:
            case Comparison::Missing:
                break;
        }
        if (!repair) {
            return false;
        }
        // Repair is cleared before writing, so if the reread still does not match, the second pass
        // returns false instead of writing again.
        repair = false;
        const std::vector<uint8_t> data = rule.RepairData(stored);
        RegSetValueExW(key.get(), name.c_str(), 0, rule.RepairType(),
                       data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    }
}

// Records its result in registryOk even when CheckRegistry is not the caller.
bool CheckCompatibilityList(CheckItems& items, bool repair, const RegistryPlaces& places) {
    const bool result = CompatibilityListResult(items, repair, places);
    items.registryOk = result;
    return result;
}

bool CheckRegistry(CheckItems& items, bool repair, const RegistryPlaces& places) {
    bool result = CheckCompatibilityList(items, repair, places);
    if (result) {
        if (const ConfigGroup* group = items.FindGroup("registry")) {
            // An entry the rules refuse is compared, never written.
            const std::vector<std::string> controls = ControlClsids(items);
            for (const auto& entry : group->entries) {
                // Whether an entry may be written is decided for each entry, from the control
                // CLSIDs and the deployment policy.
                const bool writable = repair && RegistryWriteAllowed(entry, controls, DeploymentPolicy());
                if (!CheckRegistryEntry(entry, writable)) {
                    result = false;
                    break;
                }
            }
        }
    }
    if (result) {
        result = RegistryToolsAllowed(repair, places);
    }
    // Failures of every stage end here, so registryOk always matches the returned value.
    items.registryOk = result;
    return result;
}

// The key is looked up under HKEY_LOCAL_MACHINE\Software\Classes, with the access rights combined
// with the registry view flags.
unique_hkey OpenMachineClassesKey(std::wstring_view subkey, REGSAM access, REGSAM view) {
    const std::wstring path = L"Software\\Classes\\" + std::wstring(subkey);
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | view, key.put()) != ERROR_SUCCESS) {
        key.reset();
    }
    return key;
}

bool ProbeRegistryPath(std::wstring_view text) {
    const std::optional<ProbePath> path = SplitProbePath(text);
    if (!path) {
        return false;
    }
    // A classes-root path is probed in the machine's part only, not in the view merged with the
    // user's classes.
    const unique_hkey key = path->root == RootKey::ClassesRoot
                                ? OpenMachineClassesKey(path->subkey, kRegistryAccess)
                                : OpenKey(RootKeyHandle(path->root), path->subkey);
    if (!key) {
        return false;
    }
    if (path->valueName.empty()) {
        return true;
    }
    // With null type, buffer and size, the query only tests that the value exists.
    return RegQueryValueExW(key.get(), path->valueName.c_str(), nullptr, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS;
}

}  // namespace wayfarer
