// The security zones, the portable part: the templates' names and whether
// the action settings of the user's zone key are those of its template.
#include "checks/browser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

// Four bytes low byte first, as a registry dword (type 4) stores them: 0x11500 becomes {0x00,
// 0x15, 0x01, 0x00}.
ActionValue Dword(uint32_t policy) {
    return ActionValue{4, {static_cast<uint8_t>(policy), static_cast<uint8_t>(policy >> 8),
                           static_cast<uint8_t>(policy >> 16), static_cast<uint8_t>(policy >> 24)}};
}
ActionValue Binary(std::vector<uint8_t> bytes) { return ActionValue{3, std::move(bytes)}; }
// A registry string (type 1) in UTF-16LE, each ASCII byte followed by a zero, plus a two-byte
// terminator: "3" becomes {0x33, 0, 0, 0}.
ActionValue Text(const char* text) {
    ActionValue value{1, {}};
    for (const char* c = text; *c != '\0'; ++c) {
        value.data.push_back(static_cast<uint8_t>(*c));
        value.data.push_back(0);
    }
    value.data.insert(value.data.end(), {0, 0});
    return value;
}

// Only the five exact levels have a name; 0, one past Low (0x10001) and 0x20000 give nullptr.
TEST(TemplatePoliciesName, TheFiveTemplateLevelsAndNothingElse) {
    const struct {
        uint32_t level;
        const wchar_t* name;
    } cases[] = {
        {0x10000, L"Low"},  {0x10500, L"MedLow"}, {0x11000, L"Medium"}, {0x11500, L"MedHigh"},
        {0x12000, L"High"}, {0x00000, nullptr},   {0x10001, nullptr},   {0x20000, nullptr},
    };
    for (const auto& c : cases) {
        const wchar_t* name = TemplatePoliciesName(c.level);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << std::hex << c.level;
        } else {
            ASSERT_NE(name, nullptr) << std::hex << c.level;
            EXPECT_EQ(std::wstring(name), c.name);
        }
    }
}

// One to eight hex digits in either case; nine digits no longer fit 32 bits, and a 0x prefix, a
// trailing space or an empty name gives nothing.
TEST(ParseActionName, HexDigitsOnlyOneToEight) {
    const struct {
        const wchar_t* name;
        std::optional<uint32_t> action;
    } cases[] = {
        {L"1201", 0x1201u},       {L"1a10", 0x1A10u},       {L"1A10", 0x1A10u},       {L"0", 0u},
        {L"FFFFFFFF", ~0u},       {L"100000000", std::nullopt}, {L"", std::nullopt},
        {L"CurrentLevel", std::nullopt}, {L"Flags", std::nullopt}, {L"0x1201", std::nullopt},
        {L"1201 ", std::nullopt}, {L"{AEBA21FA-782A-4A90-978D-B72164C80120}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseActionName(c.name), c.action) << std::wstring(c.name).size();
    }
}

// Only a four-byte dword (4) or binary (3) holds a policy, read low byte first; wrong lengths,
// strings, big-endian dwords (5) and qwords (11) give none.
TEST(ActionPolicy, FourBytesOfADwordOrBinaryValue) {
    const struct {
        const char* name;
        ActionValue value;
        std::optional<uint32_t> policy;
    } cases[] = {
        {"dword", Dword(0x10000), 0x10000u},
        {"binary of four bytes", Binary({3, 0, 0, 0}), 3u},
        {"dword of two bytes", ActionValue{4, {3, 0}}, std::nullopt},
        {"dword of eight bytes", ActionValue{4, {3, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
        {"binary of three bytes", Binary({3, 0, 0}), std::nullopt},
        {"string", Text("3"), std::nullopt},
        {"big-endian dword", ActionValue{5, {0, 0, 0, 3}}, std::nullopt},
        {"qword", ActionValue{11, {3, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ActionPolicy(c.value), c.policy) << c.name;
    }
}

TEST(ZoneActionsMatchTemplate, TheUsersSettingsAgainstTheTemplates) {
    // A MedHigh-like template: scripting on, unsafe controls off, downloads
    // on, mixed content prompts.
    const ActionValues templ = {
        {L"1200", Dword(0)}, {L"1201", Dword(3)}, {L"1400", Dword(0)}, {L"1609", Dword(1)}, {L"1A10", Dword(1)},
    };
    // Names are matched case-insensitively, as the registry matches them: the zone's 1a10 = 0 is
    // the template's 1A10 = 1, so it differs. A zone name such as 01201 is never looked up, so
    // 1201 counts as unset and matches. A template's 01201 parses to action 0x1201 and is compared
    // against the zone's 1201.
    const struct {
        const char* name;
        ActionValues templatePolicies;
        ActionValues zone;
        bool match;
    } cases[] = {
        {"equal", templ, templ, true},
        {"equal, beside the zone's own attributes",
         templ,
         {{L"1200", Dword(0)}, {L"1201", Dword(3)}, {L"1400", Dword(0)}, {L"1609", Dword(1)}, {L"1A10", Dword(1)},
          {L"CurrentLevel", Dword(0x11500)}, {L"RecommendedLevel", Dword(0x11500)}, {L"Flags", Dword(0x47)},
          {L"DisplayName", Text("Internet")}},
         true},
        {"unsafe controls enabled", templ,
         {{L"1200", Dword(0)}, {L"1201", Dword(0)}, {L"1400", Dword(0)}, {L"1609", Dword(1)}, {L"1A10", Dword(1)}},
         false},
        {"mixed content allowed, the last one", templ,
         {{L"1200", Dword(0)}, {L"1201", Dword(3)}, {L"1400", Dword(0)}, {L"1609", Dword(0)}, {L"1A10", Dword(1)}},
         false},
        {"the name in lower case is the same value to the registry", templ,
         {{L"1200", Dword(0)}, {L"1201", Dword(3)}, {L"1400", Dword(0)}, {L"1609", Dword(1)}, {L"1a10", Dword(0)}},
         false},
        {"a name with a leading zero is not the one looked up", templ,
         {{L"1200", Dword(0)}, {L"01201", Dword(0)}, {L"1400", Dword(0)}}, true},
        {"actions the user's key lacks are the machine's", templ, {{L"1201", Dword(3)}}, true},
        {"no user settings at all", templ, {}, true},
        {"an action the template lacks is not compared", templ,
         {{L"1201", Dword(3)}, {L"2700", Dword(0)}, {L"9999", Dword(0)}}, true},
        {"the same policy as a four-byte binary", templ, {{L"1201", Binary({3, 0, 0, 0})}}, true},
        {"another policy as a four-byte binary", templ, {{L"1201", Binary({0, 0, 0, 0})}}, false},
        {"a string is not the template's policy", templ, {{L"1201", Text("3")}}, false},
        {"a dword of eight bytes is not the template's policy", templ,
         {{L"1201", ActionValue{4, {3, 0, 0, 0, 0, 0, 0, 0}}}}, false},
        {"an empty template compares nothing", {}, {{L"1201", Dword(0)}}, true},
        {"a template value that holds no policy is not compared",
         {{L"1201", Text("3")}, {L"1200", Dword(0)}}, {{L"1201", Dword(0)}, {L"1200", Dword(0)}}, true},
        {"a template name with a leading zero is its action",
         {{L"01201", Dword(3)}}, {{L"1201", Dword(0)}}, false},
        {"the template's own attributes are not actions",
         {{L"DisplayName", Text("x")}, {L"Flags", Dword(1)}}, {{L"Flags", Dword(0)}}, true},
    };
    // The two-argument form excludes no actions; the last test passes a set of excluded actions.
    for (const auto& c : cases) {
        EXPECT_EQ(ZoneActionsMatchTemplate(c.templatePolicies, c.zone), c.match) << c.name;
    }
}

// Only what the document may write is passed over: a setting it names but
// may not write (1A10 in the trusted zone) is compared like any other, so no
// document can hide a change of it from the check.
TEST(DocumentZoneActions, TheActionsTheRegistryGroupSetsInTheUsersZoneKey) {
    // Dropping the last character and appending 3 gives the same path for zone 3, which no entry
    // names.
    const std::string zone2 = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
    test::FakeEnvironment env;
    CheckItems items(env);
    EXPECT_TRUE(DocumentZoneActions(items, zone2).empty()) << "no registry group";
    // Every entry is a reg_dword of "0", so only the key text and value name vary between cases.
    const auto entry = [](std::string text, std::string name) {
        return ConfigEntry{std::move(text), std::move(name), "reg_dword", "0", ""};
    };
    // Only 1201, 2101 and 1208 count: the HKCU abbreviation and a lower-case path still name zone
    // 2, while a name that parses to no action, a non-canonical name, 1a10, the machine's key,
    // zone 20 and a key with no subkey are left out.
    items.groups.push_back(ConfigGroup{"registry", {
        entry("HKEY_CURRENT_USER\\" + zone2, "1201"),
        entry("HKCU\\software\\microsoft\\windows\\currentversion\\internet settings\\zones\\2", "2101"),
        entry("HKEY_CURRENT_USER\\" + zone2, "1208"),
        entry("HKEY_CURRENT_USER\\" + zone2, "1a10"),             // not one a document may write
        entry("HKEY_CURRENT_USER\\" + zone2, "01208"),            // a name the browser never reads
        entry("HKEY_CURRENT_USER\\" + zone2, "Flags"),            // no action
        entry("HKEY_LOCAL_MACHINE\\" + zone2, "1400"),            // the machine's key
        entry("HKEY_CURRENT_USER\\" + zone2 + "0", "1402"),       // zone 20
        entry("HKEY_CURRENT_USER", "1406"),                       // no subkey at all
    }});
    // Entries of a group other than "registry" are not read, even for the same key and a valid
    // action.
    items.groups.push_back(ConfigGroup{"trust", {entry("HKEY_CURRENT_USER\\" + zone2, "1609")}});
    EXPECT_EQ(DocumentZoneActions(items, zone2), (std::set<uint32_t>{0x1201, 0x2101, 0x1208}));
    EXPECT_TRUE(DocumentZoneActions(items, zone2.substr(0, zone2.size() - 1) + "3").empty());
}

// With 0x1201 excluded, 2101 still differs (3 against 0) and the zone does not match; excluding
// both leaves nothing to compare.
TEST(ZoneActionsMatchTemplate, ActionsTheDocumentSetsAreNotCompared) {
    const ActionValues templ = {{L"1201", Dword(1)}, {L"2101", Dword(3)}};
    const ActionValues zone = {{L"1201", Dword(0)}, {L"2101", Dword(0)}};
    EXPECT_FALSE(ZoneActionsMatchTemplate(templ, zone, {0x1201}));
    EXPECT_TRUE(ZoneActionsMatchTemplate(templ, zone, {0x1201, 0x2101}));
}

}  // namespace
}  // namespace wayfarer
