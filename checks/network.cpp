/*
 * Holds the portable network rules. Both are written against injected functions: a host resolver
 * for the DNS rule and a URL prober for the service check. ResolverWithin and ProberWithin wrap
 * such functions with RunWithin, so that a call that runs past its bound yields nothing.
 */
#include "checks/network.h"

#include <algorithm>
#include <map>
#include <utility>

#include "common/bounded_wait.h"

namespace wayfarer {

DnsCheck CheckDnsRule(const CheckItems& items, const HostResolver& resolve) {
    DnsCheck result;
    const ConfigGroup* group = items.FindGroup("dns");
    if (group == nullptr || group->entries.empty()) {
        result.ok = true;
        return result;
    }
    // std::string compares byte-wise, as the table must be ordered.
    std::map<std::string, std::vector<std::string>> expected;
    for (const ConfigEntry& entry : group->entries) {
        expected[entry.text].push_back(entry.value);
    }
    for (const auto& [host, addresses] : expected) {
        const std::vector<std::string> answers = resolve(host);
        if (answers.empty()) {
            // Returning early leaves ok false but keeps any label already taken from earlier
            // answers.
            return result;
        }
        for (const std::string& answer : answers) {
            if (std::find(addresses.begin(), addresses.end(), answer) == addresses.end()) {
                return result;
            }
            // Any entry with this address lends its label, whatever its host.
            for (const ConfigEntry& entry : group->entries) {
                if (entry.value == answer && !entry.name.empty()) {
                    result.matched = true;
                    result.matchName = entry.name;
                }
            }
        }
    }
    result.ok = true;
    return result;
}

bool ProbeServiceGroups(const std::vector<ConfigGroup>& groups, const UrlProber& probe) {
    // Only the first group of type "service" is probed; later ones are ignored.
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [](const ConfigGroup& g) { return g.type == "service"; });
    if (group == groups.end()) {
        return true;
    }
    std::vector<std::string> urls;
    urls.reserve(group->entries.size());
    for (const ConfigEntry& entry : group->entries) {
        urls.push_back(entry.text);
    }
    return probe(urls);
}

HostResolver ResolverWithin(std::chrono::milliseconds bound, HostResolver resolve) {
    return [bound, resolve = std::move(resolve)](const std::string& host) {
        std::vector<std::string> answers;
        // answers is written only inside lease.Deliver. If the bound passes first, it stays empty
        // and the host counts as unresolved.
        RunWithin({bound, std::chrono::milliseconds(0)}, [resolve, host, &answers](Lease& lease) {
            std::vector<std::string> found = resolve(host);
            lease.Deliver([&answers, &found] { answers = std::move(found); });
        });
        return answers;
    };
}

UrlProber ProberWithin(std::chrono::milliseconds bound, UrlProber probe) {
    return [bound, probe = std::move(probe)](const std::vector<std::string>& urls) {
        bool reached = false;
        // reached stays false unless the probe's answer is delivered within the bound.
        RunWithin({bound, std::chrono::milliseconds(0)}, [probe, urls, &reached](Lease& lease) {
            const bool answered = probe(urls);
            lease.Deliver([&reached, answered] { reached = answered; });
        });
        return reached;
    };
}

}  // namespace wayfarer
