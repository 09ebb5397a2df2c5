/*
 * Tests key pins from the text a deployment gives: a comma-separated list of 64 hex digits each,
 * in either case, with no blanks and no empty entries, parsed whole or not at all.
 * DeploymentKeyPins turns empty text into no pins, turns a good list into its pins, and turns any
 * list that does not parse into one default KeyPin{}. That last list is not empty, so checking
 * stays on and KeyPinned finds no real key in it. Test builds also read a variable naming groups
 * that get no pins; each case sets it through ScopedVariable and puts it back.
 */
#include "common/key_pins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace wayfarer {
namespace {

// A failed parse must leave zero pins: the output is cleared, not left partly filled.
TEST(KeyPins, ParsedFromTheDeploymentsText) {
    const std::string a(64, 'a');
    const std::string mixed = "00FF" + std::string(60, '0');
    const struct {
        const char* name;
        std::string text;
        bool ok;
        size_t count;
    } cases[] = {
        {"none", "", true, 0},
        {"one", a, true, 1},
        {"two, either case", a + "," + mixed, true, 2},
        {"one digit short", std::string(63, 'a'), false, 0},
        {"one digit long", std::string(65, 'a'), false, 0},
        {"not hex", std::string(63, 'a') + "g", false, 0},
        {"an empty entry", a + ",", false, 0},
        {"space around an entry", " " + a, false, 0},
        {"a good one before a bad one", a + ",xyz", false, 0},
    };
    for (const auto& c : cases) {
        // Starting with three entries shows that ParseKeyPins replaces the contents; a count of 0
        // or 1 could not come from appending.
        KeyPins pins(3, KeyPin{});  // what was there before is not kept
        EXPECT_EQ(ParseKeyPins(c.text, pins), c.ok) << c.name;
        EXPECT_EQ(pins.size(), c.count) << c.name;
    }
    KeyPins pins;
    ASSERT_TRUE(ParseKeyPins(mixed, pins));
    // "00FF…" gives bytes 0x00 then 0xff: two digits per byte, first digit high, upper case
    // accepted.
    EXPECT_EQ(pins[0][0], 0x00);
    EXPECT_EQ(pins[0][1], 0xff);
}

// The environment variable of test builds, set for one test and put back as
// it was, so that no other test sees it.
class ScopedVariable {
public:
    // The earlier value is kept in an optional, so "was unset" is told apart from "was set" when
    // restoring.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        Set(value.c_str());
    }
    // Puts the earlier value back, or removes the variable when there was none.
    ~ScopedVariable() { Set(before_ ? before_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const char* value) {
#ifdef _WIN32
        // _putenv_s with an empty value removes the variable, so on Windows nullptr becomes "".
        _putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }

    const char* name_;
    std::optional<std::string> before_;
};

// A malformed list is kept as one default pin rather than dropped, so a wrong list refuses keys
// instead of turning checking off. A good entry before a bad one is not kept either.
TEST(KeyPins, ADeploymentsListThatIsWrongPinsAKeyNobodyHolds) {
    const std::string a(64, 'a');
    // aa is what 64 'a' digits parse to: every byte 0xaa.
    KeyPin aa{};
    aa.fill(0xaa);
    const struct {
        const char* name;
        std::string text;
        KeyPins pins;
    } cases[] = {
        {"none: not checked", "", {}},
        {"one", a, {aa}},
        {"malformed", "xyz", {KeyPin{}}},
        {"a good one before a bad one", a + ",xyz", {KeyPin{}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeploymentKeyPins("document", c.text), c.pins) << c.name;
    }
    // The same key that the good list pins is refused once a bad entry follows.
    EXPECT_FALSE(KeyPinned(DeploymentKeyPins("document", a + ",xyz"), aa));
    EXPECT_TRUE(KeyPinned(DeploymentKeyPins("document", a), aa));
}

// Test builds only: the environment leaves the groups it names without
// pins, as a release built without them, and no other group.
TEST(KeyPins, ATestBuildLeavesTheGroupsTheEnvironmentNamesUnpinned) {
    const std::string a(64, 'a');
    // From the cases: entries are compared whole and case-sensitively, blanks are not trimmed, and
    // empty entries are skipped. "bank,,document" still names document, while "documents", "docu"
    // and " document" do not.
    const struct {
        const char* list;
        const char* group;
        bool unpinned;
    } cases[] = {
        {"document", "document", true},
        {"document", "maker", false},
        {"maker,bank", "bank", true},
        {"maker,bank", "maker", true},
        {"maker,bank", "document", false},
        {"document,maker,bank", "maker", true},
        {"", "document", false},
        {"documents", "document", false},
        {"docu", "document", false},
        {"Document", "document", false},
        {" document", "document", false},
        {"bank,,document", "document", true},
    };
    for (const auto& c : cases) {
        // One variable per case, restored when the case ends, so the next case and other tests
        // start from the earlier value.
        const ScopedVariable variable(WAYFARER_TEST_UNPINNED_VARIABLE, c.list);
        EXPECT_EQ(DeploymentKeyPins(c.group, a).empty(), c.unpinned) << c.list << " / " << c.group;
        // Also a list the build got wrong, which would otherwise refuse all.
        EXPECT_EQ(DeploymentKeyPins(c.group, "xyz").empty(), c.unpinned) << c.list << " / " << c.group;
    }
}

}  // namespace
}  // namespace wayfarer
