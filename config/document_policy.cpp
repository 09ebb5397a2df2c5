/*
 * Decides which actions of a loaded configuration document the program may carry out, and why the
 * rest are refused. ReviewDocument turns each registry, compatibility and trust entry, each
 * installer and downloadable file, and each update into a DocumentAction with a description and,
 * when refused, the reason. The same refusal functions back the single checks on commands,
 * registry writes and trusted sites. Commands are held to a few fixed shapes, registry writes to a
 * fixed table plus extra keys, and sites to names under the bank domains that DeploymentPolicy
 * builds once from WAYFARER_BANK_DOMAINS.
 */
#include "config/document_policy.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/path.h"

#ifndef WAYFARER_BANK_DOMAINS
// With no domain list given at build time, bankDomains stays empty and SiteRefusal refuses every
// site.
#define WAYFARER_BANK_DOMAINS ""
#endif

namespace wayfarer {

namespace {

using path::EqualsIgnoringAsciiCase;

// Bytes below space plus DEL; the cast keeps bytes of 0x80 and up from reading as negative.
bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty parts are kept, so "a\\\\b" splits into "a", "", "b" and empty text gives one empty part;
// the path and name checks rely on seeing those empty parts.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// ---- commands ----

bool IsPlaceholder(std::string_view token) { return token == "%1" || token == "\"%1\""; }

// A switch is '/' or '-' and at least one more character from a narrow set, so "/qn" and "-S" pass
// but "/" alone, "/a:b" or anything quoted does not.
bool IsSwitch(std::string_view token) {
    if (token.size() < 2 || (token[0] != '/' && token[0] != '-')) {
        return false;
    }
    return std::all_of(token.begin() + 1, token.end(), [](char c) {
        return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '+' || c == '!' || c == '=' || c == ',';
    });
}

// Matches the bare name or the name plus ".exe" in any case, so "REGSVR32.exe" passes while
// "C:\\Windows\\regsvr32.exe" fails on length.
bool NamesProgram(std::string_view token, std::string_view program) {
    if (EqualsIgnoringAsciiCase(token, program)) {
        return true;
    }
    return token.size() == program.size() + 4 && EqualsIgnoringAsciiCase(token.substr(0, program.size()), program) &&
           EqualsIgnoringAsciiCase(token.substr(program.size()), ".exe");
}

// Why the template is refused; empty when it is allowed, with its tokens.
std::string CommandRefusal(std::string_view templ, std::vector<std::string_view>* tokensOut = nullptr) {
    // Tokens are split on spaces and tabs only, with no quote handling, so a quoted argument
    // holding a space becomes two tokens, each judged on its own.
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < templ.size()) {
        const char c = templ[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < templ.size() && templ[i] != ' ' && templ[i] != '\t') {
            if (IsControl(templ[i])) {
                return "the command holds a control character";
            }
            ++i;
        }
        tokens.push_back(templ.substr(start, i - start));
    }
    if (tokens.empty()) {
        return "the command is empty";
    }
    // Checked on the whole template, so "setup.exe %1" passes here and is refused below for its
    // program.
    if (templ.find("%1") == std::string_view::npos) {
        return "the command does not run the downloaded file (%1)";
    }
    const std::string_view program = tokens[0];
    // With the downloaded file as the program, every further token must be a switch: "\"%1\" /S"
    // is allowed and "%1 C:\\x" is not.
    if (IsPlaceholder(program)) {
        for (size_t t = 1; t < tokens.size(); ++t) {
            if (!IsSwitch(tokens[t])) {
                return "the downloaded file may be given switches only, not \"" + std::string(tokens[t]) + "\"";
            }
        }
    } else if (NamesProgram(program, "regsvr32")) {
        // Exactly three tokens, so any extra argument, even a switch, is refused.
        if (tokens.size() != 3 || !EqualsIgnoringAsciiCase(tokens[1], "/s") || !IsPlaceholder(tokens[2])) {
            return "regsvr32 may only be run as regsvr32 /s \"%1\"";
        }
    } else if (NamesProgram(program, "msiexec")) {
        bool quiet = false;
        bool noRestart = false;
        // After "/i %1", /qn and /norestart may each appear at most once, in any order. For
        // "msiexec /i %1 /qn /qn", the second /qn finds quiet already set and ok turns false.
        bool ok = tokens.size() >= 3 && EqualsIgnoringAsciiCase(tokens[1], "/i") && IsPlaceholder(tokens[2]);
        for (size_t t = 3; ok && t < tokens.size(); ++t) {
            // Any other token binds noRestart here, but the next line already fails it by name.
            bool& seen = EqualsIgnoringAsciiCase(tokens[t], "/qn") ? quiet : noRestart;
            ok = (EqualsIgnoringAsciiCase(tokens[t], "/qn") || EqualsIgnoringAsciiCase(tokens[t], "/norestart")) &&
                 !seen;
            seen = true;
        }
        if (!ok) {
            return "msiexec may only be run as msiexec /i \"%1\" with /qn and /norestart";
        }
    } else {
        return "runs a program other than the downloaded file, regsvr32 or msiexec";
    }
    // Tokens are handed out only for an allowed template, and CanonicalInstallCommand relies on
    // that.
    if (tokensOut != nullptr) {
        *tokensOut = std::move(tokens);
    }
    return {};
}

// ---- registry ----

enum class Hive { LocalMachine, CurrentUser };

struct KeyPath {
    Hive hive = Hive::CurrentUser;
    std::vector<std::string_view> components;
};

// Why the key path is refused as such; empty with `out` filled otherwise.
std::string ParseKeyPath(std::string_view text, KeyPath& out) {
    // The root is the text before the first backslash, so a bare "HKCU" with no subkey is refused.
    const size_t slash = text.find('\\');
    if (slash == std::string_view::npos) {
        return "no key under a root key";
    }
    const std::string_view root = text.substr(0, slash);
    if (EqualsIgnoringAsciiCase(root, "HKLM") || EqualsIgnoringAsciiCase(root, "HKEY_LOCAL_MACHINE")) {
        out.hive = Hive::LocalMachine;
    } else if (EqualsIgnoringAsciiCase(root, "HKCU") || EqualsIgnoringAsciiCase(root, "HKEY_CURRENT_USER")) {
        out.hive = Hive::CurrentUser;
    } else if (EqualsIgnoringAsciiCase(root, "HKCR") || EqualsIgnoringAsciiCase(root, "HKEY_CLASSES_ROOT")) {
        return "HKEY_CLASSES_ROOT is never written";
    } else {
        return "not a root key the program writes under";
    }
    // Every component must be non-empty, not "." or "..", and free of control characters, so a
    // doubled or trailing backslash refuses the path.
    out.components = Split(text.substr(slash + 1), '\\');
    for (const std::string_view component : out.components) {
        if (component.empty() || component == "." || component == ".." ||
            std::any_of(component.begin(), component.end(), IsControl)) {
            return "not a plain key path";
        }
    }
    return {};
}

// The braced GUID form: 38 characters, dashes at offsets 9, 14, 19 and 24, and hex digits
// everywhere else inside the braces.
bool IsBracedClsid(std::string_view text) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return false;
    }
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !IsHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// The component that stands for any control the document detects.
constexpr std::string_view kClsidComponent = "{CLSID}";

// One registry value the program may write: a hive, a key pattern whose "{CLSID}" component stands
// for a detected control, and a value name.
struct AllowedValue {
    Hive hive;
    std::string_view key;
    std::string_view name;  // empty: the key's default value
};

constexpr std::string_view kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

const AllowedValue kAllowedValues[] = {
    {Hive::LocalMachine, "System\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL", "DisableRenegoOnClient"},
    {Hive::LocalMachine, "System\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL", "DisableRenegoOnServer"},
    {Hive::CurrentUser, kInternetSettings, "SecureProtocols"},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2", "1201"},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2", "2101"},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2", "1208"},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3", "2500"},
    {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\{CLSID}", ""},
    {Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\{CLSID}\\iexplore\\AllowedDomains\\*",
     ""},
    {Hive::CurrentUser, "Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData", "UserFilter"},
};

// UnknownControl means the key has an allowed shape but names a CLSID the document does not
// detect.
enum class KeyMatch { No, UnknownControl, Yes };

// The component count must equal the pattern's, so neither a parent nor a subkey of an allowed key
// matches. Names compare without regard to ASCII case, so "software" matches "SOFTWARE".
KeyMatch MatchKey(const KeyPath& key, const AllowedValue& allowed, const std::vector<std::string>& controlClsids) {
    const std::vector<std::string_view> pattern = Split(allowed.key, '\\');
    if (key.hive != allowed.hive || key.components.size() != pattern.size()) {
        return KeyMatch::No;
    }
    bool knownControl = true;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const std::string_view component = key.components[i];
        if (pattern[i] == kClsidComponent) {
            if (!IsBracedClsid(component)) {
                return KeyMatch::No;
            }
            knownControl = std::any_of(controlClsids.begin(), controlClsids.end(), [component](const std::string& c) {
                // The CLSID test on the list entry holds even for lists passed straight to
                // RegistryWriteAllowed rather than built by ControlClsids.
                return IsBracedClsid(c) && EqualsIgnoringAsciiCase(c, component);
            });
        } else if (!EqualsIgnoringAsciiCase(component, pattern[i])) {
            return KeyMatch::No;
        }
    }
    return knownControl ? KeyMatch::Yes : KeyMatch::UnknownControl;
}

// Matches the extra key itself or anything beneath it, comparing component by component; extra
// entries that fail to parse are skipped.
bool UnderExtraKey(const KeyPath& key, const DocumentPolicy& policy) {
    for (const std::string& extra : policy.extraRegistryKeys) {
        KeyPath base;
        if (!ParseKeyPath(extra, base).empty() || base.hive != key.hive ||
            key.components.size() < base.components.size()) {
            continue;
        }
        if (std::equal(base.components.begin(), base.components.end(), key.components.begin(),
                       [](std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); })) {
            return true;
        }
    }
    return false;
}

// Checks run in order: path shape, value name, value type, then the extra keys, which accept any
// value name, then the fixed table.
std::string RegistryRefusal(const ConfigEntry& entry, const std::vector<std::string>& controlClsids,
                            const DocumentPolicy& policy) {
    KeyPath key;
    std::string refusal = ParseKeyPath(entry.text, key);
    if (!refusal.empty()) {
        return refusal;
    }
    if (std::any_of(entry.name.begin(), entry.name.end(), IsControl)) {
        return "not a plain value name";
    }
    if (entry.type != "reg_dword" && entry.type != "reg_sz" && entry.type != "reg_binary") {
        return "not a value type the program writes";
    }
    if (UnderExtraKey(key, policy)) {
        return {};
    }
    // A row whose CLSID is unknown does not end the search, since another row with the same name
    // may still match fully; the CLSID reason is given only when none does.
    bool unknownControl = false;
    for (const AllowedValue& allowed : kAllowedValues) {
        if (!EqualsIgnoringAsciiCase(entry.name, allowed.name)) {
            continue;
        }
        switch (MatchKey(key, allowed, controlClsids)) {
            case KeyMatch::Yes:
                return {};
            case KeyMatch::UnknownControl:
                unknownControl = true;
                break;
            case KeyMatch::No:
                break;
        }
    }
    return unknownControl ? "approves a control the document does not detect"
                          : "not a registry value the bank's settings need";
}

// ---- trusted sites ----

// Labels of letters, digits and '-', none empty.
bool IsDnsName(std::string_view name) {
    // Limits are 253 characters in all and 63 per label; hyphen placement is not checked.
    if (name.empty() || name.size() > 253) {
        return false;
    }
    for (const std::string_view label : Split(name, '.')) {
        if (label.empty() || label.size() > 63 ||
            !std::all_of(label.begin(), label.end(), [](char c) { return IsAsciiAlnum(c) || c == '-'; })) {
            return false;
        }
    }
    return true;
}

// `host` is `domain` or a name under it, label by label.
bool UnderDomain(std::string_view host, std::string_view domain) {
    // A domain without a dot, such as "example", is refused outright.
    if (!IsDnsName(domain) || domain.find('.') == std::string_view::npos) {
        return false;  // a bare top-level name would take in everything under it
    }
    if (host.size() == domain.size()) {
        return EqualsIgnoringAsciiCase(host, domain);
    }
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           EqualsIgnoringAsciiCase(host.substr(host.size() - domain.size()), domain);
}

std::string JoinDomains(const DocumentPolicy& policy) {
    std::string joined;
    for (const std::string& domain : policy.bankDomains) {
        joined += (joined.empty() ? "" : ", ") + domain;
    }
    return joined;
}

// Refuses spaces, non-ASCII bytes, '@' and backslashes before parsing, so no user-info part or
// backslash trick can hide the host. A missing scheme is accepted.
std::string SiteRefusal(std::string_view url, const DocumentPolicy& policy) {
    if (url.empty()) {
        return "no site";
    }
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '@' || c == '\\') {
            return "not a plain ASCII address";
        }
    }
    std::string_view rest = url;
    const size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        const std::string_view name = rest.substr(0, scheme);
        if (!EqualsIgnoringAsciiCase(name, "http") && !EqualsIgnoringAsciiCase(name, "https")) {
            return "not an http or https address";
        }
        rest.remove_prefix(scheme + 3);
    }
    // The authority runs up to the first '/'; a port must be one to five digits and is then
    // dropped.
    std::string_view authority = rest.substr(0, rest.find('/'));
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return "not a plain host name";
        }
        authority = authority.substr(0, colon);
    }
    std::string_view host = authority;
    // A leading "*." wildcard is removed, so "*.bank.example" is judged as "bank.example".
    if (host.substr(0, 2) == "*.") {
        host.remove_prefix(2);
    }
    if (!IsDnsName(host)) {
        return "not a plain host name";
    }
    const std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "an IP address, not a host of the bank's";
    }
    for (const std::string& domain : policy.bankDomains) {
        if (UnderDomain(host, domain)) {
            return {};
        }
    }
    return "not under the bank's domains (" + JoinDomains(policy) + ")";
}

// ---- the review ----

bool StartsWithHttps(std::string_view url) {
    return url.size() >= 8 && EqualsIgnoringAsciiCase(url.substr(0, 8), "https://");
}

// The name after the last separator.
std::string_view LastSegment(std::string_view text) {
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// An all-blank command gives an empty view rather than a reversed range.
std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// X:\ followed by names, none empty, ".", "..", ending in a dot or a
// blank, or holding a character a file name cannot.
bool IsPlainLocalPath(std::string_view local) {
    // Needs a drive letter, ":\\" and at least one more character. Each name is split on
    // backslashes and checked, so "C:\\a\\..\\b" fails on the name ending in '.', and "C:\\a\\"
    // fails on its empty last name.
    if (local.size() < 4 || !((local[0] >= 'a' && local[0] <= 'z') || (local[0] >= 'A' && local[0] <= 'Z')) ||
        local[1] != ':' || local[2] != '\\' || !path::Fits(local)) {
        return false;
    }
    for (const std::string_view name : Split(local.substr(3), '\\')) {
        if (name.empty() || name.back() == '.' || name.back() == ' ' ||
            std::any_of(name.begin(), name.end(), [](char c) {
                return IsControl(c) || std::string_view("<>:\"/|?*").find(c) != std::string_view::npos;
            })) {
            return false;
        }
    }
    return true;
}

// allowed is derived from the refusal, so the two can never disagree.
DocumentAction Action(DocumentAction::Kind kind, std::string what, std::string refusal) {
    const bool allowed = refusal.empty();
    return DocumentAction{kind, std::move(what), allowed, std::move(refusal)};
}

DocumentAction Download(const std::string& what, const std::string& url, const std::string& md5) {
    return Action(DocumentAction::Kind::Download, what + url,
                  StartsWithHttps(url) || !md5.empty() ? "" : "plain HTTP without an md5 to verify it");
}

// Describes the write in readable form for any type; whether that type is refused is decided
// separately by RegistryRefusal.
std::string DescribeWrite(const ConfigEntry& entry) {
    std::string value;
    if (entry.type == "reg_dword") {
        value = entry.value + (entry.mask.empty() ? "" : " under mask " + entry.mask) + " (REG_DWORD)";
    } else if (entry.type == "reg_sz") {
        value = "\"" + entry.value + "\" (REG_SZ)";
    } else if (entry.type == "reg_binary") {
        value = entry.value + " (REG_BINARY)";
    } else {
        value = entry.value + " (type \"" + entry.type + "\")";
    }
    return "write " + entry.text + " " + (entry.name.empty() ? std::string("(default)") : entry.name) + " = " + value;
}

// Each installer yields a download action followed by a command action. Each file that has an
// address yields a download action and a placement action, plus a regsvr32 action when it is
// marked regserver.
void ReviewComponent(const ComponentItem& item, std::vector<DocumentAction>& actions) {
    using Kind = DocumentAction::Kind;
    for (const InstallerRef& installer : item.installers) {
        actions.push_back(Download("download ", installer.url, installer.md5));
        // The file named in the command description is the local download path's last segment, or
        // the URL's when no local path was set.
        const std::string_view file = LastSegment(installer.local.empty() ? installer.url : installer.local);
        // The description shows the trimmed command, but the refusal is worked out on the raw
        // template.
        actions.push_back(Action(Kind::Command,
                                 "run " + std::string(TrimBlanks(installer.command)) + " (" + std::string(file) + ")",
                                 CommandRefusal(installer.command)));
    }
    for (const FileRef& file : item.files) {
        if (file.remote.empty()) {
            continue;  // nothing to download: never queued
        }
        actions.push_back(Download("download ", file.remote, file.md5));
        actions.push_back(Action(Kind::FilePlaced,
                                 "put " + std::string(LastSegment(file.remote)) + " at " + file.local,
                                 IsPlainLocalPath(file.local) ? "" : "not a plain absolute path on a drive"));
        if (file.install == "regserver" && !file.local.empty()) {
            actions.push_back(Action(Kind::Command, "run regsvr32 /s \"" + file.local + "\"", ""));
        }
    }
}

}  // namespace

// The policy is built on the first call and shared afterwards, and C++ guarantees the static is
// initialised only once.
const DocumentPolicy& DeploymentPolicy() {
    static const DocumentPolicy policy = [] {
        DocumentPolicy built;
        // Empty parts from stray commas, as in "a.example,,b.example", are skipped.
        for (const std::string_view domain : Split(WAYFARER_BANK_DOMAINS, ',')) {
            if (!domain.empty()) {
                built.bankDomains.emplace_back(domain);
            }
        }
#ifdef WAYFARER_TEST_REGISTRY_KEY
        // Only builds that define WAYFARER_TEST_REGISTRY_KEY get this key, and under it any value
        // passes RegistryRefusal.
        built.extraRegistryKeys.emplace_back("HKEY_CURRENT_USER\\Software\\WayfarerTest");
#endif
        return built;
    }();
    return policy;
}

bool InstallCommandAllowed(std::string_view templ) { return CommandRefusal(templ).empty(); }

// Rejoins the tokens with single spaces, so "  regsvr32\t/s  \"%1\" " becomes "regsvr32 /s
// \"%1\""; a refused template gives an empty string.
std::string CanonicalInstallCommand(std::string_view templ) {
    std::vector<std::string_view> tokens;
    if (!CommandRefusal(templ, &tokens).empty()) {
        return {};
    }
    std::string line;
    for (const std::string_view token : tokens) {
        line += (line.empty() ? "" : " ") + std::string(token);
    }
    return line;
}

bool RegistryWriteAllowed(const ConfigEntry& entry, const std::vector<std::string>& controlClsids,
                          const DocumentPolicy& policy) {
    return RegistryRefusal(entry, controlClsids, policy).empty();
}

// Gathers braced CLSIDs from the "clsid" detect rules of both items and components; duplicates are
// kept, which does no harm to the any_of lookup in MatchKey.
std::vector<std::string> ControlClsids(const CheckItems& document) {
    std::vector<std::string> clsids;
    for (const auto* list : {&document.items, &document.components}) {
        for (const ComponentItem& item : *list) {
            for (const DetectRule& rule : item.detects) {
                if (rule.type == "clsid" && IsBracedClsid(rule.text)) {
                    clsids.push_back(rule.text);
                }
            }
        }
    }
    return clsids;
}

bool TrustedSiteAllowed(std::string_view url, const DocumentPolicy& policy) {
    return SiteRefusal(url, policy).empty();
}

// Actions follow document order: groups first, then items, components and the two updates. Group
// types other than registry, compatibility and trust produce no action.
std::vector<DocumentAction> ReviewDocument(const CheckItems& document, const DocumentPolicy& policy) {
    using Kind = DocumentAction::Kind;
    std::vector<DocumentAction> actions;
    const std::vector<std::string> clsids = ControlClsids(document);
    for (const ConfigGroup& group : document.groups) {
        for (const ConfigEntry& entry : group.entries) {
            if (group.type == "registry") {
                actions.push_back(
                    Action(Kind::RegistryWrite, DescribeWrite(entry), RegistryRefusal(entry, clsids, policy)));
            } else if (group.type == "compatibility") {
                // A compatibility-list entry carries no refusal of its own.
                actions.push_back(
                    Action(Kind::RegistryWrite, "add " + entry.text + " to the compatibility-view list (UserFilter)", ""));
            } else if (group.type == "trust") {
                actions.push_back(Action(Kind::TrustedSite, "trust " + entry.text, SiteRefusal(entry.text, policy)));
            }
        }
    }
    for (const auto* list : {&document.items, &document.components}) {
        for (const ComponentItem& item : *list) {
            ReviewComponent(item, actions);
        }
    }
    // An update becomes an action only when its appinfo gave an address.
    if (!document.app.remote.empty()) {
        actions.push_back(Download("download the assistant's update ", document.app.remote, document.app.md5));
    }
    if (!document.consoleApp.remote.empty()) {
        actions.push_back(
            Download("download the console checker's update ", document.consoleApp.remote, document.consoleApp.md5));
    }
    return actions;
}

}  // namespace wayfarer
