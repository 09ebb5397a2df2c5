// A signed document's serial and expiry: a lower serial and a past expiry
// are refused, an attribute that does not read is refused, and an equal
// serial (the same document at the next start) is taken.
#include <gtest/gtest.h>

#include <string>

#include "config/check_items.h"
#include "config/document_stamp.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

TEST(DocumentStampTest, UnixSecondsAgreesWithKnownInstants) {
    EXPECT_EQ(UnixSeconds(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(UnixSeconds(2000, 3, 1, 0, 0, 0), 951868800);  // the day after a leap day of a 400th year
    EXPECT_EQ(UnixSeconds(2026, 12, 14, 2, 23, 10), 1797214990);
    EXPECT_EQ(UnixSeconds(2038, 1, 19, 3, 14, 8), int64_t{1} << 31);  // past 32 bits
    EXPECT_EQ(UnixSeconds(2024, 12, 32, 0, 0, 0), UnixSeconds(2025, 1, 1, 0, 0, 0));
}

TEST(DocumentStampTest, Judged) {
    const int64_t now = UnixSeconds(2026, 12, 14, 12, 0, 0);
    struct Case {
        const char* serial;
        const char* expires;
        uint64_t highest;
        Freshness expected;
    };
    const Case cases[] = {
        {"", "", 0, Freshness::Fresh},  // neither attribute: serial 0, no expiry
        {"", "", 1, Freshness::Rollback},  // once serials are used, a document without one is old
        {"41", "", 41, Freshness::Fresh},  // the same document again
        {"42", "", 41, Freshness::Fresh},
        {"40", "", 41, Freshness::Rollback},
        {"0040", "", 40, Freshness::Fresh},
        {"9999999999999999999", "", 9999999999999999998u, Freshness::Fresh},
        {"10000000000000000000", "", 0, Freshness::Malformed},  // 20 digits
        {"-1", "", 0, Freshness::Malformed},
        {"+5", "", 0, Freshness::Malformed},
        {" 5", "", 0, Freshness::Malformed},
        {"5 ", "", 0, Freshness::Malformed},
        {"0x10", "", 0, Freshness::Malformed},
        // A date is good through that day, UTC.
        {"7", "2026-12-14", 0, Freshness::Fresh},
        {"7", "2026-12-13", 0, Freshness::Expired},
        {"7", "2026-12-14T12:00:01Z", 0, Freshness::Fresh},
        {"7", "2026-12-14T12:00:00Z", 0, Freshness::Expired},  // at that second it no longer counts
        {"7", "2027-02-29", 0, Freshness::Malformed},  // no such day
        {"7", "2028-02-29", 0, Freshness::Fresh},
        {"7", "2026-13-01", 0, Freshness::Malformed},
        {"7", "2026-12-14T24:00:00Z", 0, Freshness::Malformed},
        {"7", "2026-12-14T12:00:00", 0, Freshness::Malformed},  // no zone: whose noon?
        {"7", "2026-12-14T12:00:00+08:00", 0, Freshness::Malformed},
        {"7", "2026-12-14 ", 0, Freshness::Malformed},
        {"7", "14.12.2026", 0, Freshness::Malformed},
        {"7", "tomorrow", 0, Freshness::Malformed},
        {"6", "2026-12-13", 7, Freshness::Rollback},  // both: the older serial is named
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeFreshness(c.serial, c.expires, c.highest, now), c.expected)
            << "serial \"" << c.serial << "\", expires \"" << c.expires << "\", highest " << c.highest;
    }
}

TEST(DocumentStampTest, TheParserKeepsTheRootsAttributesAsWritten) {
    test::FakeEnvironment env;
    CheckItems doc(env);
    ASSERT_TRUE(doc.LoadFromText(R"(<checkitems serial="12" expires="2027-01-31" base="https://b/"></checkitems>)"));
    EXPECT_EQ(doc.serial, "12");
    EXPECT_EQ(doc.expires, "2027-01-31");
    // An attribute of a deeper element is not the document's.
    CheckItems other(env);
    ASSERT_TRUE(other.LoadFromText(R"(<checkitems><item serial="99"/></checkitems>)"));
    EXPECT_EQ(other.serial, "");
    EXPECT_EQ(other.expires, "");
}

}  // namespace
}  // namespace wayfarer
