// Edge's IE mode, the portable part: the bank's hosts, the site list we
// write, whether an organisation's list covers the bank, when the check
// applies, and the verdict and repair plan over what Windows reported.
#include "checks/edge_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::FakeEnvironment;

TEST(EdgeModeApplies, WindowsTenOrLaterWithEdgeOnly) {
    // true major version, Edge installed → applies
    const struct {
        uint32_t major;
        bool edge;
        bool applies;
    } cases[] = {
        {0, true, false},    // the version could not be read
        {5, true, false},    // XP
        {6, true, false},    // Vista to 8.1, whatever a shim says
        {10, false, false},  // no Edge: nothing to send to IE mode
        {10, true, true},    // Windows 10 and 11 (both major 10)
        {11, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EdgeModeApplies(c.major, c.edge), c.applies) << c.major << (c.edge ? " with" : " without") << " Edge";
    }
}

TEST(HostOfUrl, TheHostAsTheTrustedSitesMapItOrNothing) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://ebank.lunmarbank.example", "ebank.lunmarbank.example"},
        {"  HTTPS://EBank.LunmarBank.Example/perbank/logon.do?x=1#top ", "ebank.lunmarbank.example"},
        {"http://user:secret@ebank.lunmarbank.example:8443/", "ebank.lunmarbank.example:8443"},
        {"ebank.lunmarbank.example", "ebank.lunmarbank.example"},
        {"*.lunmarbank.example", "lunmarbank.example"},
        {"https://*.lunmarbank.example", "lunmarbank.example"},
        {"https://网银.伦玛银行.example/", "网银.伦玛银行.example"},
        {"https://[2001:db8::1]:8443/", "[2001:db8::1]:8443"},
        // nothing that could be a host
        {"", ""},
        {"https://", ""},
        {"https:///perbank", ""},
        {"https://:443/", ""},
        {"https://...", ""},
        // characters no host has: never into the list, where they could be markup
        {"https://ebank lunmarbank.example", ""},
        {"https://ebank\"lunmarbank.example", ""},
        {"https://<site url=\"x\">", ""},
        {"https://a&b.example", ""},
        {"https://ebank\\lunmarbank.example", ""},
        {"https://ebank.lunmar\tbank.example", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostOfUrl(c.url), c.host) << c.url;
    }
}

CheckItems WithGroups(FakeEnvironment& env, std::vector<ConfigGroup> groups) {
    CheckItems items(env);
    items.groups = std::move(groups);
    return items;
}

ConfigGroup Group(const std::string& type, const std::vector<std::string>& texts) {
    ConfigGroup group;
    group.type = type;
    for (const std::string& text : texts) {
        ConfigEntry entry;
        entry.text = text;
        group.entries.push_back(entry);
    }
    return group;
}

TEST(BankHosts, TheTrustGroupsHostsOnceEachInDocumentOrder) {
    FakeEnvironment env;
    const CheckItems items = WithGroups(
        env, {Group("host", {"www.other.example"}),
              Group("trust", {"https://ebank.lunmarbank.example", "http://EBANK.lunmarbank.example/perbank/",
                              "https://网银.伦玛银行.example", "https://bad host", "https://www.lunmarbank.example",
                              "ebank.lunmarbank.example"})});
    EXPECT_THAT(BankHosts(items),
                ElementsAre("ebank.lunmarbank.example", "网银.伦玛银行.example", "www.lunmarbank.example"));
    EXPECT_THAT(BankHosts(WithGroups(env, {Group("host", {"www.lunmarbank.example"})})), IsEmpty())
        << "no trust group: no hosts (the host group is the hosts file's)";
}

TEST(BuildSiteList, OneIeElevenSitePerHostInAListOfTheGivenVersion) {
    EXPECT_EQ(BuildSiteList({"ebank.lunmarbank.example", "网银.伦玛银行.example"}, 7),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<site-list version=\"7\">\r\n"
              "  <created-by>\r\n    <tool>Wayfarer</tool>\r\n  </created-by>\r\n"
              "  <site url=\"ebank.lunmarbank.example\">\r\n"
              "    <compat-mode>Default</compat-mode>\r\n"
              "    <open-in>IE11</open-in>\r\n"
              "  </site>\r\n"
              "  <site url=\"网银.伦玛银行.example\">\r\n"
              "    <compat-mode>Default</compat-mode>\r\n"
              "    <open-in>IE11</open-in>\r\n"
              "  </site>\r\n"
              "</site-list>\r\n");
    EXPECT_EQ(BuildSiteList({}, 1),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<site-list version=\"1\">\r\n"
              "  <created-by>\r\n    <tool>Wayfarer</tool>\r\n  </created-by>\r\n</site-list>\r\n");
}

TEST(BuildSiteList, WhatItWritesReadsBackAsCoveringItsHosts) {
    const std::vector<std::vector<std::string>> hostSets = {
        {},
        {"ebank.lunmarbank.example"},
        {"ebank.lunmarbank.example", "www.lunmarbank.example:8443", "网银.伦玛银行.example"},
        // HostOfUrl never lets markup through; the writer escapes it anyway
        {"a&b\"<c>"},
    };
    for (const auto& hosts : hostSets) {
        const SiteList list = ParseSiteList(BuildSiteList(hosts, 3));
        ASSERT_TRUE(list.valid) << BuildSiteList(hosts, 3);
        EXPECT_EQ(list.version, 3u);
        ASSERT_EQ(list.sites.size(), hosts.size());
        for (size_t i = 0; i < hosts.size(); ++i) {
            EXPECT_EQ(list.sites[i].url, hosts[i]);
            EXPECT_EQ(list.sites[i].openIn, "IE11");
        }
        EXPECT_TRUE(SiteListCovers(list, hosts));
    }
}

// An organisation's list, in the forms their tools and editors write.
std::string OrgList(const std::string& sites, const std::string& root = "site-list version=\"205\"") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- corporate list -->\n<" + root +
           ">\n  <created-by><tool>EnterpriseSiteListManager</tool><version>10586</version></created-by>\n" + sites +
           "\n</" + root.substr(0, root.find(' ')) + ">\n";
}

TEST(SiteListCovers, AnOrganisationsListCoversTheBankOnlyWhenEveryHostOpensInIeEleven) {
    const std::vector<std::string> bank = {"ebank.lunmarbank.example", "www.lunmarbank.example"};
    const std::string intranet =
        "<site url=\"intranet.corp.example\"><compat-mode>IE8Enterprise</compat-mode><open-in>IE11</open-in></site>\n";
    const std::string ebankIe =
        "<site url=\"ebank.lunmarbank.example\"><compat-mode>Default</compat-mode><open-in>IE11</open-in></site>\n";
    const std::string wwwIe = "<site url=\"www.lunmarbank.example\"><open-in>IE11</open-in></site>\n";
    const struct {
        const char* what;
        std::string text;
        bool covers;
    } cases[] = {
        {"both hosts among the organisation's own sites", OrgList(intranet + ebankIe + wwwIe), true},
        {"case, a trailing slash, blanks around open-in",
         OrgList("<site url=\"EBank.LunmarBank.Example/\"><open-in>\n   ie11 \n</open-in></site>\n"
                 "<site url=\"www.lunmarbank.example\">\n<compat-mode>IE7</compat-mode>\n<open-in>IE11</open-in>\n"
                 "</site>"),
         true},
        {"after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + OrgList(ebankIe + wwwIe), true},
        {"one host missing", OrgList(intranet + ebankIe), false},
        {"a host sent to Edge's own engine",
         OrgList(ebankIe + "<site url=\"www.lunmarbank.example\"><open-in>MSEdge</open-in></site>"), false},
        {"open-in None", OrgList(ebankIe + "<site url=\"www.lunmarbank.example\"><open-in>None</open-in></site>"),
         false},
        {"a site without open-in (it means None)", OrgList(ebankIe + "<site url=\"www.lunmarbank.example\"/>"), false},
        {"two entries for a host that disagree",
         OrgList(ebankIe + wwwIe + "<site url=\"www.lunmarbank.example\"><open-in>MSEdge</open-in></site>"), false},
        {"only a path of the host", OrgList(wwwIe + "<site url=\"ebank.lunmarbank.example/perbank\">"
                                                    "<open-in>IE11</open-in></site>"),
         false},
        {"the parent domain", OrgList("<site url=\"lunmarbank.example\"><open-in>IE11</open-in></site>"), false},
        {"a v1 list (rules/emie)",
         OrgList("<emie><domain exclude=\"false\">ebank.lunmarbank.example</domain>"
                 "<domain exclude=\"false\">www.lunmarbank.example</domain></emie>",
                 "rules version=\"1\""),
         false},
        {"not well-formed", "<site-list version=\"1\"><site url=\"ebank.lunmarbank.example\"><open-in>IE11", false},
        {"empty", "", false},
        {"not XML", "ebank.lunmarbank.example\nwww.lunmarbank.example\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SiteListCovers(ParseSiteList(c.text), bank), c.covers) << c.what << "\n" << c.text;
    }
    EXPECT_TRUE(SiteListCovers(ParseSiteList(OrgList(intranet)), {})) << "no bank hosts: nothing to cover";
}

TEST(ParseSiteList, TheVersionIsAWholeThirtyTwoBitNumberOrZero) {
    const struct {
        const char* attribute;
        uint32_t version;
    } cases[] = {
        {" version=\"205\"", 205}, {" version=\" 4 \"", 4}, {"", 0}, {" version=\"\"", 0},
        {" version=\"3a\"", 0},    {" version=\"-1\"", 0},  {" version=\"4294967295\"", 4294967295u},
        {" version=\"4294967296\"", 0},
    };
    for (const auto& c : cases) {
        const SiteList list = ParseSiteList(std::string("<site-list") + c.attribute + "/>");
        EXPECT_TRUE(list.valid) << c.attribute;
        EXPECT_EQ(list.version, c.version) << c.attribute;
    }
}

TEST(ClassifySiteListPolicy, OnlyOurOwnPathIsOurs) {
    const std::string ours = "C:\\ProgramData\\Wayfarer\\ie-mode-sites.xml";
    const struct {
        bool present;
        const char* value;
        SiteListPolicy policy;
    } cases[] = {
        {false, "", SiteListPolicy::None},
        {true, "", SiteListPolicy::None},
        {true, "C:\\ProgramData\\Wayfarer\\ie-mode-sites.xml", SiteListPolicy::Ours},
        {true, "c:\\programdata\\WAYFARER\\IE-MODE-SITES.XML", SiteListPolicy::Ours},
        {true, "C:\\ProgramData\\Wayfarer\\ie-mode-sites.xml.bak", SiteListPolicy::Organisation},
        {true, "https://intranet.corp.example/sitelist.xml", SiteListPolicy::Organisation},
        {true, "\\\\fileserver\\policies\\sites.xml", SiteListPolicy::Organisation},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifySiteListPolicy(c.present, c.value, ours), c.policy) << c.value;
    }
    EXPECT_EQ(ClassifySiteListPolicy(true, "x", ""), SiteListPolicy::Organisation) << "no path of ours";
}

EdgeModeFacts Facts(bool level, SiteListPolicy policy, bool read, std::string text) {
    EdgeModeFacts facts;
    facts.applies = true;
    facts.levelIsIeMode = level;
    facts.listPolicy = policy;
    facts.listRead = read;
    facts.listText = std::move(text);
    return facts;
}

class EdgeModeVerdict : public ::testing::Test {
protected:
    const std::vector<std::string> bank_ = {"ebank.lunmarbank.example"};
    const std::string covering_ = BuildSiteList(bank_, 4);
    const std::string lacking_ = BuildSiteList({"old.lunmarbank.example"}, 4);
};

TEST_F(EdgeModeVerdict, LevelAndCoveringListInOrderAnOrganisationsShortfallIsTheirs) {
    using P = SiteListPolicy;
    const struct {
        const char* what;
        EdgeModeFacts facts;
        EdgeMode mode;
    } cases[] = {
        {"ours, IE mode, covering", Facts(true, P::Ours, true, covering_), EdgeMode::InOrder},
        {"ours, level not IE mode", Facts(false, P::Ours, true, covering_), EdgeMode::NotInOrder},
        {"ours, lacking the bank", Facts(true, P::Ours, true, lacking_), EdgeMode::NotInOrder},
        {"ours, file gone", Facts(true, P::Ours, false, ""), EdgeMode::NotInOrder},
        {"no list named, our file there", Facts(true, P::None, true, covering_), EdgeMode::NotInOrder},
        {"nothing set", Facts(false, P::None, false, ""), EdgeMode::NotInOrder},
        {"organisation's, covering", Facts(true, P::Organisation, true, covering_), EdgeMode::InOrder},
        {"organisation's, covering, level not IE mode", Facts(false, P::Organisation, true, covering_),
         EdgeMode::OrganisationList},
        {"organisation's, lacking", Facts(true, P::Organisation, true, lacking_), EdgeMode::OrganisationList},
        {"organisation's, unreadable", Facts(true, P::Organisation, false, ""), EdgeMode::OrganisationList},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EvaluateEdgeMode(c.facts, bank_), c.mode) << c.what;
    }
    EdgeModeFacts elsewhere = Facts(true, P::Ours, true, covering_);
    elsewhere.applies = false;
    EXPECT_EQ(EvaluateEdgeMode(elsewhere, bank_), EdgeMode::NotApplicable);
    EXPECT_EQ(EvaluateEdgeMode(Facts(false, P::None, false, ""), {}), EdgeMode::InOrder)
        << "no bank hosts: nothing to put in IE mode";
}

TEST_F(EdgeModeVerdict, TheRepairWritesOnlyWhatIsMissingAndNeverForAnOrganisation) {
    using P = SiteListPolicy;
    const struct {
        const char* what;
        EdgeModeFacts facts;
        bool writeList;
        uint32_t version;
        bool setListPolicy;
        bool setLevel;
    } cases[] = {
        {"nothing set", Facts(false, P::None, false, ""), true, 1, true, true},
        {"our covering file, the policies gone", Facts(false, P::None, true, covering_), false, 1, true, true},
        {"ours, level only", Facts(false, P::Ours, true, covering_), false, 1, false, true},
        {"ours, an older document's hosts", Facts(true, P::Ours, true, lacking_), true, 5, false, false},
        {"ours, file gone", Facts(true, P::Ours, false, ""), true, 1, false, false},
        {"ours, the version at its end", Facts(true, P::Ours, true, BuildSiteList({}, 4294967295u)), true, 1, false,
         false},
        {"ours, not XML", Facts(true, P::Ours, true, "garbage"), true, 1, false, false},
    };
    for (const auto& c : cases) {
        const EdgeModeRepair plan = PlanEdgeModeRepair(c.facts, bank_);
        EXPECT_EQ(plan.writeList, c.writeList) << c.what;
        if (c.writeList) {
            EXPECT_EQ(plan.listVersion, c.version) << c.what;
        }
        EXPECT_EQ(plan.setListPolicy, c.setListPolicy) << c.what;
        EXPECT_EQ(plan.setLevel, c.setLevel) << c.what;
    }
    // Nothing at all: in order, an organisation's list of any kind, or where
    // the check does not apply.
    EdgeModeFacts elsewhere = Facts(false, P::None, false, "");
    elsewhere.applies = false;
    for (const EdgeModeFacts& facts :
         {Facts(true, P::Ours, true, covering_), Facts(false, P::Organisation, true, lacking_),
          Facts(false, P::Organisation, false, ""), elsewhere}) {
        EXPECT_FALSE(PlanEdgeModeRepair(facts, bank_).Any());
    }
}

}  // namespace
}  // namespace wayfarer
