/*
 * Decides whether Edge sends the bank's sites to its IE mode, and plans the repair when it does
 * not. BankHosts takes hosts from the URLs of the "trust" group through HostOfUrl. BuildSiteList
 * writes an Enterprise Mode site list, and ParseSiteList reads one back. EvaluateEdgeMode combines
 * the caller's facts (whether the mode applies, the list policy, the IE-mode level, the list's
 * text) with whether that list names every host as opening in IE11. PlanEdgeModeRepair acts only
 * on a NotInOrder verdict.
 */
#include "checks/edge_mode.h"

#include <algorithm>

#include "common/path.h"
#include "config/xml_document.h"

namespace wayfarer {

namespace {

// Compared with the true major version in EdgeModeApplies; anything below it is NotApplicable.
constexpr uint32_t kWindows10 = 10;

// ASCII only: bytes of UTF-8 sequences pass through unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters, digits, "-", ".", "_", a port's ":" and an IPv6 literal's
// brackets; bytes of UTF-8 sequences for names in other scripts.
bool IsHostByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
           u == '_' || u == ':' || u == '[' || u == ']' || u >= 0x80;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text as a decimal number that fits 32 bits; 0 otherwise.
uint32_t ParseVersion(std::string_view text) {
    text = Trim(text);
    // Eleven or more digits cannot fit 32 bits; ten digits are summed in 64 bits and checked
    // below, so "4294967296" gives 0.
    if (text.empty() || text.size() > 10) {
        return 0;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

bool SiteNamesHost(std::string_view url, std::string_view host) {
    url = Trim(url);
    if (!url.empty() && url.back() == '/') {
        url.remove_suffix(1);
    }
    return path::EqualsIgnoringAsciiCase(url, host);
}

}  // namespace

bool EdgeModeApplies(uint32_t trueMajorVersion, bool edgeInstalled) {
    return trueMajorVersion >= kWindows10 && edgeInstalled;
}

std::string HostOfUrl(std::string_view url) {
    url = Trim(url);
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    const size_t end = url.find_first_of("/?#");
    if (end != std::string_view::npos) {
        url = url.substr(0, end);
    }
    // The last "@" ends the user info, so an "@" inside the user info cannot leave part of it in
    // the host.
    const size_t at = url.rfind('@');
    if (at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    if (url.size() >= 2 && url[0] == '*' && url[1] == '.') {
        url.remove_prefix(2);
    }
    std::string host;
    host.reserve(url.size());
    for (const char c : url) {
        // One byte outside the host set, such as a space, quote or angle bracket, rejects the
        // whole entry.
        if (!IsHostByte(c)) {
            return {};
        }
        host.push_back(AsciiLower(c));
    }
    // Nothing but a port, or dots: no host.
    if (host.find_first_not_of(".:") == std::string::npos || host.front() == ':') {
        return {};
    }
    return host;
}

std::vector<std::string> BankHosts(const CheckItems& items) {
    std::vector<std::string> hosts;
    const ConfigGroup* group = items.FindGroup("trust");
    if (group == nullptr) {
        return hosts;
    }
    for (const ConfigEntry& entry : group->entries) {
        std::string host = HostOfUrl(entry.text);
        // Rejected entries are skipped, and duplicates are dropped by a linear search, so the
        // first appearance keeps its order.
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

std::string BuildSiteList(const std::vector<std::string>& hosts, uint32_t version) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<site-list version=\"" + std::to_string(version) + "\">\r\n";
    out += "  <created-by>\r\n    <tool>Wayfarer</tool>\r\n  </created-by>\r\n";
    for (const std::string& host : hosts) {
        // HostOfUrl lets no markup through; escaped all the same, so a list
        // can never be other than well-formed.
        out += "  <site url=\"" + XmlDocument::EncodeText(host) + "\">\r\n";
        out += "    <compat-mode>Default</compat-mode>\r\n";
        out += "    <open-in>IE11</open-in>\r\n";
        out += "  </site>\r\n";
    }
    out += "</site-list>\r\n";
    return out;
}

SiteList ParseSiteList(std::string_view text) {
    SiteList list;
    // A UTF-8 byte order mark is skipped before parsing.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    // The reader addresses the text with 32-bit offsets.
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        return list;
    }
    XmlDocument reader;
    if (!reader.SetText(text) || !reader.FindElement("site-list")) {
        return list;
    }
    // Valid as soon as the root element is found, even with no sites; a missing or non-numeric
    // version attribute gives 0.
    list.valid = true;
    list.version = ParseVersion(reader.GetAttribute("version"));
    if (!reader.IntoElement()) {
        return list;
    }
    while (reader.FindElement("site")) {
        SiteEntry site;
        site.url = reader.GetAttribute("url");
        // A site without an "open-in" child keeps an empty openIn, which SiteListCovers treats as
        // not IE11.
        if (reader.IntoElement()) {
            if (reader.FindElement("open-in")) {
                site.openIn = std::string(Trim(reader.GetData()));
            }
            reader.OutOfElement();
        }
        list.sites.push_back(std::move(site));
    }
    return list;
}

bool SiteListCovers(const SiteList& list, const std::vector<std::string>& hosts) {
    if (!list.valid) {
        return false;
    }
    // Every host needs at least one entry naming it, and every entry that names it must say IE11;
    // an empty host list is covered by any valid list.
    for (const std::string& host : hosts) {
        bool named = false;
        for (const SiteEntry& site : list.sites) {
            if (!SiteNamesHost(site.url, host)) {
                continue;
            }
            // Two entries that disagree leave it to Edge which wins.
            if (!path::EqualsIgnoringAsciiCase(site.openIn, "IE11")) {
                return false;
            }
            named = true;
        }
        if (!named) {
            return false;
        }
    }
    return true;
}

// Ours only when our path is known and equals the policy's value, ignoring ASCII case; any other
// value belongs to the organisation.
SiteListPolicy ClassifySiteListPolicy(bool present, std::string_view value, std::string_view ourPath) {
    if (!present || value.empty()) {
        return SiteListPolicy::None;
    }
    if (!ourPath.empty() && path::EqualsIgnoringAsciiCase(value, ourPath)) {
        return SiteListPolicy::Ours;
    }
    return SiteListPolicy::Organisation;
}

EdgeMode EvaluateEdgeMode(const EdgeModeFacts& facts, const std::vector<std::string>& hosts) {
    if (!facts.applies) {
        return EdgeMode::NotApplicable;
    }
    if (hosts.empty()) {
        return EdgeMode::InOrder;  // nothing of the bank's to send to the IE engine
    }
    const bool covered = facts.listRead && SiteListCovers(ParseSiteList(facts.listText), hosts);
    // A list set by the organisation is reported as OrganisationList, not NotInOrder, when it
    // falls short, so PlanEdgeModeRepair leaves it untouched.
    if (facts.listPolicy == SiteListPolicy::Organisation) {
        return facts.levelIsIeMode && covered ? EdgeMode::InOrder : EdgeMode::OrganisationList;
    }
    // Without an organisation list, all three must hold: the IE-mode level, the policy naming our
    // file, and our list covering every host.
    return facts.levelIsIeMode && facts.listPolicy == SiteListPolicy::Ours && covered ? EdgeMode::InOrder
                                                                                     : EdgeMode::NotInOrder;
}

EdgeModeRepair PlanEdgeModeRepair(const EdgeModeFacts& facts, const std::vector<std::string>& hosts) {
    EdgeModeRepair plan;
    // Any other verdict leaves the plan at its defaults.
    if (EvaluateEdgeMode(facts, hosts) != EdgeMode::NotInOrder) {
        return plan;
    }
    // Our file is ours whether or not the policy names it yet.
    const SiteList old = facts.listRead ? ParseSiteList(facts.listText) : SiteList{};
    // An existing list that already covers the hosts is kept; otherwise its version grows by one,
    // e.g. 7 becomes 8, while 0 or UINT32_MAX leave listVersion at its default.
    plan.writeList = !SiteListCovers(old, hosts);
    if (plan.writeList && old.valid && old.version > 0 && old.version < UINT32_MAX) {
        // Edge takes a list whose version has not grown for the one it has.
        plan.listVersion = old.version + 1;
    }
    // The policy is set whenever it is None, since Organisation never reaches this point.
    plan.setListPolicy = facts.listPolicy != SiteListPolicy::Ours;
    plan.setLevel = !facts.levelIsIeMode;
    return plan;
}

}  // namespace wayfarer
