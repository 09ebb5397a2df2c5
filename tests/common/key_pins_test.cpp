#include "common/key_pins.h"

#include <gtest/gtest.h>

#include <string>

namespace wayfarer {
namespace {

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
        KeyPins pins(3, KeyPin{});  // what was there before is not kept
        EXPECT_EQ(ParseKeyPins(c.text, pins), c.ok) << c.name;
        EXPECT_EQ(pins.size(), c.count) << c.name;
    }
    KeyPins pins;
    ASSERT_TRUE(ParseKeyPins(mixed, pins));
    EXPECT_EQ(pins[0][0], 0x00);
    EXPECT_EQ(pins[0][1], 0xff);
}

TEST(KeyPins, ADeploymentsListThatIsWrongPinsAKeyNobodyHolds) {
    const std::string a(64, 'a');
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
        EXPECT_EQ(DeploymentKeyPins(c.text), c.pins) << c.name;
    }
    EXPECT_FALSE(KeyPinned(DeploymentKeyPins(a + ",xyz"), aa));
    EXPECT_TRUE(KeyPinned(DeploymentKeyPins(a), aa));
}

}  // namespace
}  // namespace wayfarer
