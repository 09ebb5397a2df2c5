/*
 * Holds the portable parts of the browser checks: the template keys' names, reading a value name
 * as a URL action, decoding a value's policy, and comparing a user's zone key with its template.
 * DocumentZoneActions collects the actions the document's registry group may set for a zone, and
 * ZoneActionsMatchTemplate skips exactly those. Both reduce a value name to its canonical form
 * with ParseActionName and ActionValueName, so a name only counts when the zone manager would ask
 * for it.
 */
#include "checks/browser.h"

#include "checks/registry.h"
#include "config/document_policy.h"

namespace wayfarer {

namespace {

// The registry's type numbers for REG_BINARY and REG_DWORD, the only two ActionPolicy accepts.
constexpr uint32_t kRegBinaryType = 3;
constexpr uint32_t kRegDwordType = 4;

// The name the zone manager looks an action up by ("%X").
std::wstring ActionValueName(uint32_t action) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring name;
    // The do-while makes action 0 give "0", not an empty name; 0x1A00 gives "1A00", upper-case
    // with no leading zeros.
    do {
        name.insert(name.begin(), digits[action & 0xF]);
        action >>= 4;
    } while (action != 0);
    return name;
}

// Only ASCII letters change; every other character is kept as it is.
std::wstring UpperAscii(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return upper;
}

}  // namespace

const wchar_t* TemplatePoliciesName(uint32_t level) {
    switch (level) {
    case kUrlTemplateLow:
        return L"Low";
    case kUrlTemplateMedLow:
        return L"MedLow";
    case kUrlTemplateMedium:
        return L"Medium";
    case kUrlTemplateMedHigh:
        return L"MedHigh";
    case kUrlTemplateHigh:
        return L"High";
    default:
        return nullptr;
    }
}

std::optional<uint32_t> ParseActionName(std::wstring_view name) {
    // Nine or more digits would overflow 32 bits, and an empty name is no action.
    if (name.empty() || name.size() > 8) {
        return std::nullopt;
    }
    uint32_t action = 0;
    for (const wchar_t c : name) {
        uint32_t digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<uint32_t>(c - L'0');
        } else if (c >= L'A' && c <= L'F') {
            digit = static_cast<uint32_t>(c - L'A' + 10);
        } else if (c >= L'a' && c <= L'f') {
            digit = static_cast<uint32_t>(c - L'a' + 10);
        } else {
            return std::nullopt;
        }
        // Each digit shifts in from the right: "1a00" becomes 0x1, 0x1A, 0x1A0, 0x1A00.
        action = action << 4 | digit;
    }
    return action;
}

std::optional<uint32_t> ActionPolicy(const ActionValue& value) {
    if ((value.type != kRegDwordType && value.type != kRegBinaryType) || value.data.size() != 4) {
        return std::nullopt;
    }
    // Little-endian: the bytes 03 00 00 00 give policy 3.
    return static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
           static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
}

std::set<uint32_t> DocumentZoneActions(const CheckItems& items, std::string_view zoneKey) {
    std::set<uint32_t> actions;
    const ConfigGroup* group = items.FindGroup("registry");
    if (group == nullptr) {
        return actions;
    }
    // Only ASCII letters are folded, so non-ASCII bytes in a key must match exactly.
    const auto sameIgnoringCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) {
                return false;
            }
        }
        return true;
    };
    const std::vector<std::string> clsids = ControlClsids(items);
    // Split as the registry row splits it, so both mean the same key. Only
    // what the document may write is its own to set.
    for (const ConfigEntry& entry : group->entries) {
        // Splits at the first backslash into root key and subkey; an entry without one names no
        // key and is skipped.
        const size_t slash = entry.text.find('\\');
        if (slash == std::string::npos || !RegistryWriteAllowed(entry, clsids, DeploymentPolicy()) ||
            ParseRootKeyName(std::string_view(entry.text).substr(0, slash)) != RootKey::CurrentUser ||
            !sameIgnoringCase(std::string_view(entry.text).substr(slash + 1), zoneKey)) {
            continue;
        }
        const std::wstring name(entry.name.begin(), entry.name.end());  // an action's name is ASCII
        const std::optional<uint32_t> action = ParseActionName(name);
        // The round trip drops names the browser never reads: "01A00" parses to 0x1A00 but is
        // looked up as "1A00".
        if (action && UpperAscii(name) == ActionValueName(*action)) {  // the name the browser reads
            actions.insert(*action);
        }
    }
    return actions;
}

bool ZoneActionsMatchTemplate(const ActionValues& templatePolicies, const ActionValues& zone,
                              const std::set<uint32_t>& document) {
    // Registry names ignore case; the zone manager asks for upper-case hex.
    std::map<std::wstring, const ActionValue*> byName;
    // On a clash such as "1a00" and "1A00", emplace keeps whichever the zone map yields first.
    for (const auto& [name, value] : zone) {
        byName.emplace(UpperAscii(name), &value);
    }
    for (const auto& [name, value] : templatePolicies) {
        const std::optional<uint32_t> action = ParseActionName(name);
        const std::optional<uint32_t> policy = ActionPolicy(value);
        if (!action || !policy || document.count(*action) != 0) {
            continue;
        }
        // A zone value stored under a non-canonical name is not found here, so it is not compared.
        const auto found = byName.find(ActionValueName(*action));
        if (found == byName.end()) {
            continue;
        }
        // A zone value of another type or size decodes to no policy, which never equals the
        // template's, so it fails the match.
        if (ActionPolicy(*found->second) != policy) {
            return false;
        }
    }
    return true;
}

}  // namespace wayfarer
