/*
 * Tests the DNS rule check and the service-reachability probe with injected functions instead of
 * the network. `FakeResolver` answers from a map and records each host asked. `DnsRuleTest` adds
 * "dns" groups to a `CheckItems` and runs `CheckDnsRule` with that resolver. The tests fix the
 * rule's order and outcome: every answered address must be listed for its host, hosts are asked in
 * byte order, the first failure stops the walk, and the reported label comes from the last
 * matching entry in the group. `ResolverWithin` and `ProberWithin` put a time bound on a resolver
 * or prober, shown with one that blocks on a `test::Gate` until the test opens it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "checks/network.h"
#include "tests/common/gate.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

using Addresses = std::vector<std::string>;

// A resolver over a fixed table that records the hosts it was asked for.
struct FakeResolver {
    std::map<std::string, Addresses> answers;
    std::vector<std::string> asked;

    // The lambda captures `this`, so the `FakeResolver` must outlive the resolver it returns. A
    // host missing from the table resolves to no addresses.
    HostResolver Function() {
        return [this](const std::string& host) {
            asked.push_back(host);
            const auto found = answers.find(host);
            return found == answers.end() ? Addresses{} : found->second;
        };
    }
};

// Host name in `text`, expected address in `value`, optional label in `name`.
ConfigEntry DnsEntry(std::string host, std::string ip, std::string name = "") {
    ConfigEntry entry;
    entry.text = std::move(host);
    entry.value = std::move(ip);
    entry.name = std::move(name);
    return entry;
}

class DnsRuleTest : public ::testing::Test {
protected:
    void AddDns(std::vector<ConfigEntry> entries) {
        ConfigGroup group;
        group.type = "dns";
        group.entries = std::move(entries);
        items_.groups.push_back(std::move(group));
    }
    DnsCheck Run() { return CheckDnsRule(items_, resolver_.Function()); }

    test::FakeEnvironment env_;
    CheckItems items_{env_};
    FakeResolver resolver_;
};

// Neither a document without a "dns" group nor an empty one fails, reports a match, or calls the
// resolver.
TEST_F(DnsRuleTest, WithoutEntriesPassesWithoutLookups) {
    const DnsCheck missing = Run();
    EXPECT_TRUE(missing.ok);
    EXPECT_FALSE(missing.matched);
    AddDns({});
    EXPECT_TRUE(Run().ok);
    EXPECT_TRUE(resolver_.asked.empty());
}

struct DnsCase {
    const char* name;
    Addresses answer;  // for ebank.example, expected 10.0.0.1 or 10.0.0.2
    bool ok;
};
// Lets gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(const DnsCase& c, std::ostream* os) { *os << c.name; }


class DnsAnswerTest : public DnsRuleTest, public ::testing::WithParamInterface<DnsCase> {};

// Two entries for one host make both addresses acceptable. The verdict depends on whether every
// address in the answer is among them.
TEST_P(DnsAnswerTest, EveryAnswerMustBeExpected) {
    AddDns({DnsEntry("ebank.example", "10.0.0.1"), DnsEntry("ebank.example", "10.0.0.2")});
    resolver_.answers["ebank.example"] = GetParam().answer;
    EXPECT_EQ(Run().ok, GetParam().ok);
}

// The last argument names each instance after its case, so a failure reads as, for example,
// "Answers/DnsAnswerTest.NoAnswer".
INSTANTIATE_TEST_SUITE_P(
    Answers, DnsAnswerTest,
    ::testing::Values(DnsCase{"OneOfTwoExpected", {"10.0.0.1"}, true},
                      DnsCase{"BothExpected", {"10.0.0.2", "10.0.0.1"}, true},
                      DnsCase{"OneUnexpected", {"10.0.0.1", "10.0.0.3"}, false},
                      DnsCase{"OnlyUnexpected", {"10.0.0.3"}, false},
                      DnsCase{"NoAnswer", {}, false},
                      // Compared as strings, as the document writes them.
                      DnsCase{"SameAddressOtherSpelling", {"10.0.0.01"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DnsRuleTest, HostsAreAskedInByteOrderAndTheFirstFailureStops) {
    // In byte order 'B' (0x42) comes before 'a' (0x61) and 'b' (0x62), and host names keep their
    // case, so "B.example" and "b.example" are different hosts.
    AddDns({DnsEntry("b.example", "10.0.0.2"), DnsEntry("B.example", "10.0.0.3"),
            DnsEntry("a.example", "10.0.0.1")});
    resolver_.answers = {{"a.example", {"10.0.0.1"}}, {"b.example", {"10.0.0.2"}}};
    EXPECT_FALSE(Run().ok);  // "B.example" sorts first and does not resolve
    // The walk stopped at the first host, which failed, so the other two were never asked.
    EXPECT_EQ(resolver_.asked, (std::vector<std::string>{"B.example"}));

    resolver_.asked.clear();
    resolver_.answers["B.example"] = {"10.0.0.3"};
    EXPECT_TRUE(Run().ok);
    // Once every host answers an expected address, each is asked once, in byte order.
    EXPECT_EQ(resolver_.asked, (std::vector<std::string>{"B.example", "a.example", "b.example"}));
}

TEST_F(DnsRuleTest, TheLabelIsThatOfTheLastMatchingEntryOfAnyHost) {
    // 10.0.0.1 is listed for two hosts with two labels; the walk over the
    // whole group leaves the later one.
    AddDns({DnsEntry("a.example", "10.0.0.1", "first"), DnsEntry("a.example", "10.0.0.9", "unused"),
            DnsEntry("b.example", "10.0.0.1", "second"), DnsEntry("b.example", "10.0.0.2")});
    resolver_.answers = {{"a.example", {"10.0.0.1"}}, {"b.example", {"10.0.0.2"}}};
    const DnsCheck result = Run();
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.matched);
    EXPECT_EQ(result.matchName, "second");
}

TEST_F(DnsRuleTest, ALabelFoundBeforeAFailureIsStillReported) {
    AddDns({DnsEntry("a.example", "10.0.0.1", "bank"), DnsEntry("a.example", "10.0.0.2")});
    resolver_.answers = {{"a.example", {"10.0.0.1", "10.0.0.66"}}};
    const DnsCheck result = Run();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.matched);
    EXPECT_EQ(result.matchName, "bank");
}

TEST_F(DnsRuleTest, AnAnswerWithoutLabelLeavesNoLabel) {
    AddDns({DnsEntry("a.example", "10.0.0.1", "bank"), DnsEntry("a.example", "10.0.0.2")});
    // The only answer matches the entry with an empty label, so nothing is matched.
    resolver_.answers = {{"a.example", {"10.0.0.2"}}};
    const DnsCheck result = Run();
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.matched);  // so the label of an earlier call stays
}

// A "trust" group comes first to show that only the "service" group's URLs reach the prober.
std::vector<ConfigGroup> ServiceGroups(std::vector<std::string> urls) {
    ConfigGroup other;
    other.type = "trust";
    other.entries.push_back(ConfigEntry{"https://other.example/", "", "", "", ""});
    ConfigGroup service;
    service.type = "service";
    for (auto& url : urls) {
        service.entries.push_back(ConfigEntry{std::move(url), "", "", "", ""});
    }
    return {other, service};
}

// For both prober results, the prober is called exactly once with the URLs in document order,
// unsorted, and its answer becomes the result.
TEST(ServiceProbeTest, HandsTheServiceUrlsInOrderAndReturnsTheProbersAnswer) {
    for (const bool reachable : {true, false}) {
        std::vector<std::vector<std::string>> calls;
        const bool result = ProbeServiceGroups(
            ServiceGroups({"https://b.example/", "https://a.example/x"}),
            [&](const std::vector<std::string>& urls) {
                calls.push_back(urls);
                return reachable;
            });
        EXPECT_EQ(result, reachable);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::vector<std::string>{"https://b.example/", "https://a.example/x"}));
    }
}

// With no groups, the result is true and the prober is never called. An empty "service" group is
// still probed, once and with an empty list, and the prober's false is returned.
TEST(ServiceProbeTest, NoGroupIsReachableWithoutProbingAnEmptyGroupIsProbed) {
    int calls = 0;
    const UrlProber prober = [&](const std::vector<std::string>& urls) {
        ++calls;
        EXPECT_TRUE(urls.empty());
        return false;  // as when the root handle cannot be opened
    };
    EXPECT_TRUE(ProbeServiceGroups({}, prober));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(ProbeServiceGroups(ServiceGroups({}), prober));
    EXPECT_EQ(calls, 1);
}

// A hanging resolver gives its name no answer after the bound, and the
// check still reaches its verdict; a resolver that answers in time is
// unaffected.
TEST_F(DnsRuleTest, AHangingLookupIsNoAnswerAfterItsBound) {
    AddDns({DnsEntry("a.example", "10.0.0.1", "A"), DnsEntry("b.example", "10.0.0.2")});
    // The lambda holds its own reference to the gate, so the gate lives as long as any copy of the
    // lambda, even one still waiting after the test moves on.
    auto hang = std::make_shared<test::Gate>();
    const auto bound = std::chrono::milliseconds(100);
    const HostResolver hangsOnB = [hang](const std::string& host) {
        if (host == "b.example") {
            hang->Wait();
            return Addresses{"10.0.0.2"};  // too late to count
        }
        return Addresses{"10.0.0.1"};
    };
    const auto start = std::chrono::steady_clock::now();
    // a.example answers in time; b.example blocks, so the check waits at least the bound, then
    // counts b as unanswered and fails.
    const DnsCheck hung = CheckDnsRule(items_, ResolverWithin(bound, hangsOnB));
    EXPECT_GE(std::chrono::steady_clock::now() - start, bound);
    EXPECT_FALSE(hung.ok);
    EXPECT_EQ(hung.matchName, "A");  // the name resolved before the hang still lends its label
    // Releases the blocked lookup so it can return.
    hang->Open();

    resolver_.answers = {{"a.example", {"10.0.0.1"}}, {"b.example", {"10.0.0.2"}}};
    // The same wrapper with a five-second bound passes through the table's answers unchanged, and
    // both hosts are asked in byte order.
    const DnsCheck answered = CheckDnsRule(items_, ResolverWithin(std::chrono::seconds(5), resolver_.Function()));
    EXPECT_TRUE(answered.ok);
    EXPECT_EQ(resolver_.asked, (std::vector<std::string>{"a.example", "b.example"}));
}

TEST(ServiceProbeTest, AHangingProbeIsUnreachableAfterItsBound) {
    auto hang = std::make_shared<test::Gate>();
    const UrlProber hangs = [hang](const std::vector<std::string>&) {
        hang->Wait();
        return true;  // too late to count
    };
    // The prober blocks past the 100 ms bound, so the group counts as unreachable.
    EXPECT_FALSE(ProbeServiceGroups(ServiceGroups({"https://a.example/"}),
                                    ProberWithin(std::chrono::milliseconds(100), hangs)));
    hang->Open();
    // Answers true only for a list of exactly one URL, which the single-URL service group
    // provides.
    const UrlProber answers = [](const std::vector<std::string>& urls) { return urls.size() == 1; };
    EXPECT_TRUE(ProbeServiceGroups(ServiceGroups({"https://a.example/"}),
                                   ProberWithin(std::chrono::seconds(5), answers)));
}

}  // namespace
}  // namespace wayfarer
