/*
 * Tests the USB-key drivers, the report of one key and the USB-key step by giving them a
 * ScriptedLibrary that answers every export from a shared Script and records every call. A Script
 * maps an export name, or an export and a serial, to an Answer. ScriptedLibrary hands out
 * callables that log the call, copy the Answer into the caller's buffer or count, and note in
 * Script::dirty any buffer or count that was not zero on entry. Most tests build a Script (often
 * TwoKeys), read it through MakeUsbKey and ReadKeys, then compare the calls, the key's lists and
 * the lines a RecordingPage took from ReportKeys or ReportUsbKeys. The last tests cover
 * ChooseTokenLibrary and TokenLibraryFileName.
 */
#include "usbkey/usb_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/usbkey/recording_page.h"

namespace wayfarer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a scripted library answers for one export, or for one export and
// serial ("GetCertCN K1" before "GetCertCN").
struct Answer {
    // The call's return value; the default 1 has a nonzero low byte, so an unscripted export reads
    // as true with count 0 and no bytes.
    uint32_t result = 1;
    // Written through the pointer of a value call; buffer calls ignore it.
    uint32_t value = 0;
    // Fill copies at most the announced size of these bytes, so the spare byte after them stays as
    // the caller left it.
    std::string bytes;  // copied into the caller's buffer, zeros and all
};

// The script and the record of one library, shared by every load of it.
struct Script {
    // Keyed "Export" or "Export Serial"; Get tries the serial form first.
    std::map<std::string, Answer> answers;
    // Exports named here make every Find method return an empty callable, as if the library lacked
    // them.
    std::set<std::string> missing;
    // Every call in order; serial calls are logged as "Export Serial", so expected sequences read
    // like "GetCertCN K1".
    std::vector<std::string> calls;
    // Calls whose buffer was not zeroed up to and including the spare byte,
    // or whose count did not start at 0.
    std::vector<std::string> dirty;

    // Looks up "name serial", then the bare name, then the default. Get("ChangePin", "K2") finds
    // "ChangePin K2" if scripted, else "ChangePin". Calls without a serial ask for "name " with a
    // trailing space, which no key has, so they always fall back to the bare name.
    const Answer& Get(const std::string& name, const std::string& serial) const {
        // Static, so the reference returned for an unscripted export stays valid after Get
        // returns.
        static const Answer kDefault;
        auto found = answers.find(name + " " + serial);
        if (found == answers.end()) {
            found = answers.find(name);
        }
        return found == answers.end() ? kDefault : found->second;
    }
};

// The buffer size the drivers are expected to announce for an export; Fill checks one byte past it
// for the terminator.
size_t AnnouncedSize(const std::string& name) {
    return name == "GetSoftwareVersion" ? kVersionBufferSize : kListBufferSize;
}

class ScriptedLibrary final : public TokenLibrary {
public:
    // Shared with the test and with any other load of the same library, so calls made through
    // every load land in one record the test can read afterwards.
    explicit ScriptedLibrary(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Call FindCall(const char* name) override {
        if (Missing(name)) {
            return {};
        }
        // Each callable holds its own copy of the shared pointer, so it stays usable even if the
        // ScriptedLibrary that made it is gone.
        return [script = script_, n = std::string(name)] {
            script->calls.push_back(n);
            return script->Get(n, "").result;
        };
    }
    BufferCall FindBufferCall(const char* name) override {
        if (Missing(name)) {
            return {};
        }
        // The call logged and checked for dirt is the bare name here, since the export takes no
        // serial.
        return [script = script_, n = std::string(name)](char* buffer) {
            script->calls.push_back(n);
            return Fill(*script, n, n, buffer, script->Get(n, ""));
        };
    }
    ValueCall FindValueCall(const char* name) override {
        if (Missing(name)) {
            return {};
        }
        return [script = script_, n = std::string(name)](uint32_t* value) {
            script->calls.push_back(n);
            return Give(*script, n, value, script->Get(n, ""));
        };
    }
    // Serial calls look up the per-key answer first, so TwoKeys can give K1 and K2 different
    // results.
    SerialCall FindSerialCall(const char* name) override {
        if (Missing(name)) {
            return {};
        }
        return [script = script_, n = std::string(name)](const char* serial) {
            script->calls.push_back(n + " " + serial);
            return script->Get(n, serial).result;
        };
    }
    SerialBufferCall FindSerialBufferCall(const char* name) override {
        if (Missing(name)) {
            return {};
        }
        // The dirt entry names the serial too, so a failure says which key's buffer was left
        // unzeroed.
        return [script = script_, n = std::string(name)](const char* serial, char* buffer) {
            script->calls.push_back(n + " " + serial);
            return Fill(*script, n + " " + serial, n, buffer, script->Get(n, serial));
        };
    }
    SerialValueCall FindSerialValueCall(const char* name) override {
        if (Missing(name)) {
            return {};
        }
        return [script = script_, n = std::string(name)](const char* serial, uint32_t* value) {
            script->calls.push_back(n + " " + serial);
            return Give(*script, n + " " + serial, value, script->Get(n, serial));
        };
    }

private:
    // Checked at lookup time, so changing Script::missing after a Find call has no effect on
    // callables already handed out.
    bool Missing(const char* name) const { return script_->missing.count(name) != 0; }

    // Flags the call when any of the announced size plus one bytes is nonzero, then copies at most
    // the announced size. With a kListBufferSize answer for GetKeySN, all kListBufferSize bytes
    // are copied and the spare byte keeps the zero the driver wrote, which the full-buffer cases
    // rely on.
    static uint32_t Fill(Script& script, const std::string& call, const std::string& name, char* buffer,
                         const Answer& answer) {
        const size_t size = AnnouncedSize(name) + 1;
        if (std::any_of(buffer, buffer + size, [](char c) { return c != '\0'; })) {
            script.dirty.push_back(call);
        }
        // No terminator is written; answers shorter than the buffer end at the zeros the driver
        // must already have put there.
        std::copy_n(answer.bytes.data(), std::min(answer.bytes.size(), size - 1), buffer);
        return answer.result;
    }
    // A count not starting at 0 is flagged even though it is then overwritten.
    static uint32_t Give(Script& script, const std::string& call, uint32_t* value, const Answer& answer) {
        if (*value != 0) {
            script.dirty.push_back(call);
        }
        *value = answer.value;
        return answer.result;
    }

    std::shared_ptr<Script> script_;
};

// Keeps embedded zeros, which building a std::string from a plain literal would cut at the first
// one.
std::string Bytes(const char* text, size_t size) { return std::string(text, size); }

// A library with two keys, K1 and K2, and every export answering.
std::shared_ptr<Script> TwoKeys(bool feitian) {
    auto script = std::make_shared<Script>();
    script->answers["GetSoftwareVersion"].bytes = "3.1.4";
    script->answers["GetKeyCount"].value = 2;
    script->answers["GetKeySN"].bytes = Bytes("K1\0K2\0", 6);
    // The Feitian classes take GetCertCN's count (K1 two certificates, K2 one), the others a
    // zero-separated name list; the expectations below read names as empty strings for the former.
    if (feitian) {
        script->answers["GetCertCN K1"].value = 2;
        script->answers["GetCertCN K2"].value = 1;
    } else {
        script->answers["GetCertCN K1"].bytes = Bytes("Alice\0Bob\0", 10);
        script->answers["GetCertCN K2"].bytes = Bytes("Carol\0", 6);
    }
    script->answers["GetWebURL K1"].bytes = "https://k1.example/";
    script->answers["GetWebURL K2"].bytes = "https://k2.example/";
    script->answers["GetPINRetry K1"].value = 6;
    script->answers["GetPINRetry K2"].value = 5;
    script->answers["GetKeyFile K1"].value = 1;
    script->answers["GetKeyFile K2"].value = 1;
    script->answers["GetKeyDefaultPIN K1"].value = 0;
    script->answers["GetKeyDefaultPIN K2"].value = 0;
    // Scripted without a serial so both "ChangePin K1" and "ChangePin K2" fall back to it; result
    // 0 leaves both keys' default-PIN entries at 0.
    script->answers["ChangePin"].result = 0;
    return script;
}

// An unknown name fails the expectation but returns an empty class, so the test goes on without
// dereferencing null.
const UsbKeyClass& Class(const char* name) {
    const UsbKeyClass* type = FindUsbKeyClass(name);
    EXPECT_NE(type, nullptr) << name;
    static const UsbKeyClass kNone{"", 0, ""};
    return type == nullptr ? kNone : *type;
}

// Each call builds a fresh key over its own ScriptedLibrary; the Script alone carries state
// between reads.
std::unique_ptr<CUSBKey> Read(const char* className, const std::shared_ptr<Script>& script) {
    std::unique_ptr<CUSBKey> key = MakeUsbKey(Class(className), std::make_unique<ScriptedLibrary>(script));
    key->ReadKeys();
    return key;
}

// The lines ReportKeys sent to the page, as "category item = value".
std::vector<std::string> ReportOf(const CUSBKey& key, int32_t category) {
    RecordingPage page;
    ReportKeys(key, category, page);
    return page.calls;
}

// ---- the drivers ------------------------------------------------------------

struct OrderCase {
    const char* className;
    std::vector<std::string> calls;
};
// Names the case by class in GoogleTest's failure output in place of its raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.className; }

class DriverCallOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DriverCallOrder, FollowsTheMakersTable) {
    const OrderCase& c = GetParam();
    // The Feitian classes are told apart by substring, which decides whether GetCertCN answers
    // with counts or names.
    const auto script = TwoKeys(std::string(c.className).find("Feitian") != std::string::npos);
    const auto key = Read(c.className, script);
    EXPECT_EQ(script->calls, c.calls);
    EXPECT_THAT(script->dirty, IsEmpty())
        << "buffers zeroed (spare byte too) and counts at 0 before each call";
    EXPECT_EQ(key->driverVersion, "3.1.4");
    EXPECT_THAT(key->serials, ElementsAre("K1", "K2"));
}

// The expected orders differ: the Feitian classes call "load" first and ChangePin per key;
// Tiancheng stops after the PIN counts; only Huahong asks for key files and default PINs.
INSTANTIATE_TEST_SUITE_P(
    Makers, DriverCallOrder,
    ::testing::Values(
        OrderCase{"CHuahongUSBKey",
                  {"CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN K1",
                   "GetCertCN K2", "GetWebURL K1", "GetWebURL K2", "GetPINRetry K1", "GetPINRetry K2",
                   "GetKeyFile K1", "GetKeyFile K2", "GetKeyDefaultPIN K1", "GetKeyDefaultPIN K2"}},
        OrderCase{"CTianchengUSBKey",
                  {"CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN K1",
                   "GetCertCN K2", "GetPINRetry K1", "GetPINRetry K2"}},
        OrderCase{"CFeitianUSBKey",
                  {"load", "CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN K1",
                   "GetCertCN K2", "ChangePin K1", "ChangePin K2", "GetWebURL K1", "GetWebURL K2",
                   "GetPINRetry K1", "GetPINRetry K2"}},
        OrderCase{"CFeitian2USBKey",
                  {"load", "CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN K1",
                   "GetCertCN K2", "ChangePin K1", "ChangePin K2", "GetPINRetry K1", "GetPINRetry K2"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.className); });

TEST(UsbKeyDrivers, HuahongRecordsEveryList) {
    const auto script = TwoKeys(false);
    script->answers["GetKeyFile K2"].value = 0;
    script->answers["GetKeyDefaultPIN K2"].value = 1;
    const auto key = Read("CHuahongUSBKey", script);
    EXPECT_EQ(key->certNames, (std::vector<std::vector<std::string>>{{"Alice", "Bob"}, {"Carol"}}));
    EXPECT_THAT(key->webUrls, ElementsAre("https://k1.example/", "https://k2.example/"));
    EXPECT_THAT(key->pinRetries, ElementsAre(6u, 5u));
    // The first two entries come from the PIN counts read, the last two from the key files; K2's
    // key file answered 0.
    EXPECT_THAT(key->keyComplete, ElementsAre(1u, 1u, 1u, 0u)) << "PIN counts, then the key files";
    EXPECT_THAT(key->defaultPin, ElementsAre(0u, 1u));
    // The key file says K2 is incomplete; the second key's default PIN shows.
    EXPECT_THAT(ReportOf(*key, 800), ElementsAre("800 2 = 'K1'", "800 3 = 1", "800 4 = 0", "800 5 = 1",
                                                 "800 6 = 2", "800 7 = 0"));
}

// ChangePin K2 answering 1 becomes defaultPin's 1 and the "5 = 1" line; K1's retry count of 0
// gives "4 = 1".
TEST(UsbKeyDrivers, FeitianReportsCountsAndChangePin) {
    for (const char* className : {"CFeitianUSBKey", "CFeitian2USBKey"}) {
        SCOPED_TRACE(className);
        const auto script = TwoKeys(true);
        script->answers["ChangePin K2"].result = 1;
        script->answers["GetPINRetry K1"].value = 0;
        const auto key = Read(className, script);
        // The certificate counts 2 and 1 become that many empty names per key.
        EXPECT_EQ(key->certNames, (std::vector<std::vector<std::string>>{{"", ""}, {""}}));
        EXPECT_THAT(key->defaultPin, ElementsAre(0u, 1u));
        // K1's PIN is locked; a PIN count read makes the key count as complete.
        EXPECT_THAT(ReportOf(*key, 802), ElementsAre("802 2 = 'K1'", "802 3 = 0", "802 4 = 1", "802 5 = 1",
                                                     "802 6 = 2", "802 7 = 0"));
    }
}

// Tiancheng never asks for default PINs, so its report has no item 5 line.
TEST(UsbKeyDrivers, TianchengNeverReportsDefaultPin) {
    const auto key = Read("CTianchengUSBKey", TwoKeys(false));
    EXPECT_THAT(key->defaultPin, IsEmpty());
    EXPECT_THAT(key->webUrls, IsEmpty());
    EXPECT_THAT(ReportOf(*key, 801),
                ElementsAre("801 2 = 'K1'", "801 3 = 0", "801 4 = 0", "801 6 = 2", "801 7 = 0"));
}

// Serial lists: exactly `count` strings from the start, the Feitian classes
// cutting each at its first backslash (the rest being the next serial).
struct SerialCase {
    const char* label;
    const char* className;
    uint32_t count;
    std::string bytes;
    std::vector<std::string> serials;
};
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.label; }

class SerialLists : public ::testing::TestWithParam<SerialCase> {};

// Only the count and the serial buffer are scripted; every other export takes the default answer.
TEST_P(SerialLists, AreTakenFromTheBuffer) {
    const SerialCase& c = GetParam();
    auto script = std::make_shared<Script>();
    script->answers["GetKeyCount"].value = c.count;
    script->answers["GetKeySN"].bytes = c.bytes;
    EXPECT_EQ(Read(c.className, script)->serials, c.serials);
}

// The full-buffer cases ask for two or one serials but get one: the serial runs to the buffer's
// end and leaves no room for another, while "count_beyond_the_strings" still yields an empty third
// serial from the zeros inside the buffer.
INSTANTIATE_TEST_SUITE_P(
    Buffers, SerialLists,
    ::testing::Values(
        SerialCase{"feitian_backslash", "CFeitianUSBKey", 2, Bytes("A\\B\0C\0", 6), {"A", "B"}},
        SerialCase{"feitian2_backslash", "CFeitian2USBKey", 2, Bytes("A\\B\0C\0", 6), {"A", "B"}},
        SerialCase{"feitian_two_backslashes", "CFeitianUSBKey", 3, Bytes("A\\B\\C\0", 6), {"A", "B", "C"}},
        SerialCase{"huahong_keeps_backslash", "CHuahongUSBKey", 2, Bytes("A\\B\0C\0", 6), {"A\\B", "C"}},
        SerialCase{"tiancheng_keeps_backslash", "CTianchengUSBKey", 2, Bytes("A\\B\0C\0", 6), {"A\\B", "C"}},
        SerialCase{"count_beyond_the_strings", "CHuahongUSBKey", 3, Bytes("A\0B\0", 4), {"A", "B", ""}},
        SerialCase{"count_below_the_strings", "CHuahongUSBKey", 1, Bytes("A\0B\0", 4), {"A"}},
        // A library that fills the whole buffer leaves no terminator of its
        // own; the serial still ends at the buffer's end.
        SerialCase{"full_buffer_without_terminator", "CHuahongUSBKey", 2, std::string(kListBufferSize, 'S'),
                   {std::string(kListBufferSize, 'S')}},
        SerialCase{"feitian_full_buffer_without_terminator", "CFeitianUSBKey", 1,
                   std::string(kListBufferSize, 'S'), {std::string(kListBufferSize, 'S')}}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.label); });

// A count far above the buffer's size must not read past it; the serials can number at most
// kListBufferSize.
TEST(UsbKeyDrivers, HugeKeyCountStopsAtTheBufferEnd) {
    auto script = std::make_shared<Script>();
    script->answers["GetKeyCount"].value = 100000;
    script->answers["GetKeySN"].bytes = Bytes("A\0", 2);
    const auto key = Read("CTianchengUSBKey", script);
    ASSERT_FALSE(key->serials.empty());
    EXPECT_EQ(key->serials.front(), "A");
    EXPECT_LE(key->serials.size(), kListBufferSize);
}

// Each answer fills its whole buffer, so the driver must take the text from the spare byte's zero
// and not read beyond it.
TEST(UsbKeyDrivers, TextsFillingTheirBuffersAreReadWithinThem) {
    auto script = TwoKeys(false);
    script->answers["GetSoftwareVersion"].bytes = std::string(kVersionBufferSize, 'v');
    script->answers["GetCertCN K1"].bytes = std::string(kListBufferSize, 'N');
    script->answers["GetWebURL K2"].bytes = std::string(kListBufferSize, 'u');
    const auto key = Read("CHuahongUSBKey", script);
    EXPECT_EQ(key->driverVersion, std::string(kVersionBufferSize, 'v'));
    ASSERT_EQ(key->certNames.size(), 2u);
    EXPECT_THAT(key->certNames[0], ElementsAre(std::string(kListBufferSize, 'N')));
    ASSERT_EQ(key->webUrls.size(), 2u);
    EXPECT_EQ(key->webUrls[1], std::string(kListBufferSize, 'u'));
}

// K2's answers are shorter than K1's; since the drivers zero each buffer before the call, "X" must
// not carry "ander" or the rest of K1's answer.
TEST(UsbKeyDrivers, OneKeysNamesNeverShowThroughAnothersShorterAnswer) {
    auto script = TwoKeys(false);
    script->answers["GetCertCN K1"].bytes = Bytes("Alexander\0Beatrice\0", 19);
    script->answers["GetCertCN K2"].bytes = Bytes("X\0", 2);
    script->answers["GetWebURL K1"].bytes = "https://long.example/path";
    script->answers["GetWebURL K2"].bytes = "https://s/";
    const auto key = Read("CHuahongUSBKey", script);
    EXPECT_EQ(key->certNames, (std::vector<std::vector<std::string>>{{"Alexander", "Beatrice"}, {"X"}}));
    EXPECT_THAT(key->webUrls, ElementsAre("https://long.example/path", "https://s/"));
}

TEST(UsbKeyDrivers, FailedCallsLeaveTheirListWithoutAnEntry) {
    // Huahong and Tiancheng append an empty name list on failure, the Feitian
    // classes nothing, so the first list can be the second key's.
    auto huahong = TwoKeys(false);
    // Four calls fail: K1's names, K1's URL, K2's PIN count and K1's default PIN.
    huahong->answers["GetCertCN K1"].result = 0;
    huahong->answers["GetWebURL K1"].result = 0;
    huahong->answers["GetPINRetry K2"].result = 0;
    huahong->answers["GetKeyDefaultPIN K1"].result = 0;
    const auto key = Read("CHuahongUSBKey", huahong);
    // The empty list stands for K1's failed GetCertCN, so K2's names stay second.
    EXPECT_EQ(key->certNames, (std::vector<std::vector<std::string>>{{}, {"Carol"}}));
    EXPECT_THAT(key->webUrls, ElementsAre("", "https://k2.example/"));
    // The failed K2 PIN count leaves no entry, so K2 contributes nothing here.
    EXPECT_THAT(key->pinRetries, ElementsAre(6u));
    EXPECT_THAT(key->defaultPin, ElementsAre(0u));
    EXPECT_THAT(ReportOf(*key, 800), ElementsAre("800 2 = 'K1'", "800 3 = 0", "800 4 = 0", "800 5 = 0",
                                                 "800 6 = 0", "800 7 = 1"));

    auto feitian = TwoKeys(true);
    // The Feitian readers append nothing for K1's failed count, so the only list, one empty name,
    // is K2's.
    feitian->answers["GetCertCN K1"].result = 0;
    feitian->answers["GetWebURL K2"].result = 0;
    const auto fkey = Read("CFeitianUSBKey", feitian);
    EXPECT_EQ(fkey->certNames, (std::vector<std::vector<std::string>>{{""}}));
    EXPECT_THAT(fkey->webUrls, ElementsAre("https://k1.example/", ""));
    // Item 6 counts the first list, which here is K2's one certificate.
    EXPECT_THAT(ReportOf(*fkey, 802), ::testing::Contains("802 6 = 1"));
}

// A count of 0xFFFFFFFF must not make that many names; the first list is cut to
// kMaxCertificateCount.
TEST(UsbKeyDrivers, FeitianCertificateCountIsBounded) {
    auto script = TwoKeys(true);
    script->answers["GetCertCN K1"].value = 0xFFFFFFFF;
    const auto key = Read("CFeitianUSBKey", script);
    ASSERT_FALSE(key->certNames.empty());
    EXPECT_EQ(key->certNames[0].size(), kMaxCertificateCount);
}

// One-byte results are read from the low byte only (the rest of the register
// is whatever the library left); 32-bit results as a whole.
struct WidthCase {
    const char* label;
    const char* className;
    const char* call;  // export, or "export serial"
    uint32_t result;
    std::vector<std::string> report;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.label; }

class ResultWidths : public ::testing::TestWithParam<WidthCase> {};

// Category 0 is passed to ReportKeys so the expected lines need no class category.
TEST_P(ResultWidths, DecideSuccess) {
    const WidthCase& c = GetParam();
    const bool feitian = std::string(c.className).find("Feitian") != std::string::npos;
    auto script = TwoKeys(feitian);
    script->answers["ChangePin"].result = 0x100;  // low byte 0: false
    script->answers[c.call].result = c.result;
    const auto key = Read(c.className, script);
    EXPECT_EQ(ReportOf(*key, 0), c.report);
}

// A Feitian GetKeyCount of 0x100 fails on its low byte, leaving only "6 = 0" and "7 = 1", whereas
// Huahong's 0x100 and Tiancheng's 0x10000 are read whole and succeed; Feitian2's failed K1
// certificate count leaves K2's single certificate as item 6.
INSTANTIATE_TEST_SUITE_P(
    Results, ResultWidths,
    ::testing::Values(
        WidthCase{"feitian_count_low_byte_zero", "CFeitianUSBKey", "GetKeyCount", 0x100,
                  {"0 6 = 0", "0 7 = 1"}},
        WidthCase{"feitian_count_low_byte_set", "CFeitianUSBKey", "GetKeyCount", 0xABCD0001,
                  {"0 2 = 'K1'", "0 3 = 0", "0 4 = 0", "0 5 = 0", "0 6 = 2", "0 7 = 0"}},
        WidthCase{"feitian_change_pin_low_byte_set", "CFeitianUSBKey", "ChangePin K2", 0xFF01,
                  {"0 2 = 'K1'", "0 3 = 0", "0 4 = 0", "0 5 = 1", "0 6 = 2", "0 7 = 0"}},
        WidthCase{"feitian2_cert_low_byte_zero", "CFeitian2USBKey", "GetCertCN K1", 0x200,
                  {"0 2 = 'K1'", "0 3 = 0", "0 4 = 0", "0 5 = 0", "0 6 = 1", "0 7 = 0"}},
        WidthCase{"huahong_count_high_bits_only", "CHuahongUSBKey", "GetKeyCount", 0x100,
                  {"0 2 = 'K1'", "0 3 = 0", "0 4 = 0", "0 5 = 0", "0 6 = 2", "0 7 = 0"}},
        WidthCase{"tiancheng_pin_high_bits_only", "CTianchengUSBKey", "GetPINRetry K1", 0x10000,
                  {"0 2 = 'K1'", "0 3 = 0", "0 4 = 0", "0 6 = 2", "0 7 = 0"}}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.label); });

TEST(UsbKeyDrivers, HuahongKeyFileResultIsOneByte) {
    auto script = TwoKeys(false);
    // 0x100 has a zero low byte, so the call counts as failed and adds no key-file entry; 0x101
    // succeeds with value 0, so keyComplete ends {1, 1, 0}.
    script->answers["GetKeyFile K1"] = Answer{0x100, 0, ""};  // false: the value is not taken
    script->answers["GetKeyFile K2"] = Answer{0x101, 0, ""};  // true: K2 is incomplete
    const auto key = Read("CHuahongUSBKey", script);
    EXPECT_THAT(key->keyComplete, ElementsAre(1u, 1u, 0u));
}

// Missing exports are skipped; without the key count nothing after the
// version query is called.
struct MissingCase {
    const char* label;
    const char* className;
    std::set<std::string> missing;
    std::vector<std::string> calls;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class MissingExports : public ::testing::TestWithParam<MissingCase> {};

// Each case starts from the full TwoKeys script and removes only the listed exports.
TEST_P(MissingExports, AreSkipped) {
    const MissingCase& c = GetParam();
    auto script = TwoKeys(std::string(c.className).find("Feitian") != std::string::npos);
    script->missing = c.missing;
    Read(c.className, script);
    EXPECT_EQ(script->calls, c.calls);
}

// A missing CheckKeyEnv or GetKeyFile only drops that call; a missing GetKeyCount stops the read
// after the version query, and a missing GetKeySN after the count.
INSTANTIATE_TEST_SUITE_P(
    Exports, MissingExports,
    ::testing::Values(
        MissingCase{"huahong_key_count", "CHuahongUSBKey", {"GetKeyCount"},
                    {"CheckKeyEnv", "GetSoftwareVersion"}},
        MissingCase{"tiancheng_key_count", "CTianchengUSBKey", {"GetKeyCount"},
                    {"CheckKeyEnv", "GetSoftwareVersion"}},
        MissingCase{"feitian_key_count", "CFeitianUSBKey", {"GetKeyCount"},
                    {"load", "CheckKeyEnv", "GetSoftwareVersion"}},
        MissingCase{"feitian2_key_count_and_version", "CFeitian2USBKey",
                    {"GetKeyCount", "GetSoftwareVersion"},
                    {"load", "CheckKeyEnv"}},
        MissingCase{"huahong_serials", "CHuahongUSBKey", {"GetKeySN"},
                    {"CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount"}},
        MissingCase{"feitian_load_and_per_key_calls", "CFeitianUSBKey", {"load", "ChangePin", "GetWebURL"},
                    {"CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN K1",
                     "GetCertCN K2", "GetPINRetry K1", "GetPINRetry K2"}},
        MissingCase{"huahong_key_file", "CHuahongUSBKey", {"GetKeyFile", "CheckKeyEnv"},
                    {"GetSoftwareVersion", "GetKeyCount", "GetKeySN", "GetCertCN K1", "GetCertCN K2",
                     "GetWebURL K1", "GetWebURL K2", "GetPINRetry K1", "GetPINRetry K2",
                     "GetKeyDefaultPIN K1", "GetKeyDefaultPIN K2"}}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.label); });

TEST(UsbKeyDrivers, NoKeysEndsAfterTheCount) {
    // A count of 0 that succeeds, and a count of 2 whose call failed, both end the read right
    // after GetKeyCount, the version being kept.
    for (const uint32_t result : {1u, 0u}) {
        auto script = TwoKeys(false);
        script->answers["GetKeyCount"] = Answer{result, result == 1 ? 0u : 2u, ""};
        const auto key = Read("CHuahongUSBKey", script);
        EXPECT_THAT(script->calls, ElementsAre("CheckKeyEnv", "GetSoftwareVersion", "GetKeyCount"));
        EXPECT_EQ(key->driverVersion, "3.1.4");
    }
}

// With no library nothing is called; the report still gives "6 = 0" and "7 = 1".
TEST(UsbKeyDrivers, NoLibraryReadsNothing) {
    const std::unique_ptr<CUSBKey> key = MakeUsbKey(Class("CFeitianUSBKey"), nullptr);
    key->ReadKeys();
    EXPECT_TRUE(key->driverVersion.empty());
    EXPECT_THAT(ReportOf(*key, 802), ElementsAre("802 6 = 0", "802 7 = 1"));
}

// ---- the report of one key ---------------------------------------------------

class RecordKey final : public CUSBKey {
public:
    // No library and an empty ReadKeys, so the test fills the lists by hand and sees ReportKeys
    // alone.
    RecordKey() : CUSBKey(nullptr) {}
    void ReadKeys() override {}
};

TEST(UsbKeyReport, ItemsFollowTheLists) {
    RecordKey key;
    // With no serials only items 6 and 7 are said.
    EXPECT_THAT(ReportOf(key, 801), ElementsAre("801 6 = 0", "801 7 = 1"));

    key.serials = {"first", "second"};
    key.keyComplete = {1, 1};
    key.pinRetries = {3, 5};
    key.defaultPin = {0, 0};
    // Item 6 counts only the first list's names and item 7 is 1 when that count is 0, so names on
    // the second key alone still give "6 = 0" and "7 = 1".
    key.certNames = {{}, {"only the second key's"}};
    EXPECT_THAT(ReportOf(key, 801), ElementsAre("801 2 = 'first'", "801 3 = 0", "801 4 = 0", "801 5 = 0",
                                                "801 6 = 0", "801 7 = 1"));

    // Any 0 in keyComplete, any 0 retry count and any nonzero default PIN each set their item to
    // 1, whichever key they belong to.
    key.keyComplete = {1, 0};
    key.pinRetries = {0, 5};
    key.defaultPin = {0, 7};
    key.certNames = {{"a", "b", "c"}, {}};
    EXPECT_THAT(ReportOf(key, 801), ElementsAre("801 2 = 'first'", "801 3 = 1", "801 4 = 1", "801 5 = 1",
                                                "801 6 = 3", "801 7 = 0"));
}

// ---- the USB-key step --------------------------------------------------------

ComponentItem Item(std::string className, uint32_t state) {
    ComponentItem item;
    item.className = std::move(className);
    item.state = state;
    return item;
}

class ReportUsbKeysTest : public ::testing::Test {
protected:
    // Every requested library name is logged; names without a Script return nullptr, which the
    // step treats as no library present.
    void Run(const std::vector<ComponentItem>& items) {
        const TokenLibraryLoader load = [this](const char* name) -> std::unique_ptr<TokenLibrary> {
            loads.emplace_back(name);
            const auto found = libraries.find(name);
            if (found == libraries.end()) {
                return nullptr;
            }
            return std::make_unique<ScriptedLibrary>(found->second);
        };
        ReportUsbKeys(items, load, page);
    }

    std::map<std::string, std::shared_ptr<Script>> libraries;
    std::vector<std::string> loads;
    RecordingPage page;
};

// With no items the step still clears items 2 to 7 of categories 800 to 803, in that order: 24
// calls.
TEST_F(ReportUsbKeysTest, StartsWithTwentyFourClears) {
    Run({});
    std::vector<std::string> expected;
    for (int category = 800; category <= 803; ++category) {
        for (int item = 2; item <= 7; ++item) {
            expected.push_back("clear " + std::to_string(category) + " " + std::to_string(item));
        }
    }
    EXPECT_EQ(page.calls, expected);
}

struct SkipCase {
    const char* label;
    const char* className;
    uint32_t state;
    bool read;
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.label; }

class ReportUsbKeysSkips : public ReportUsbKeysTest, public ::testing::WithParamInterface<SkipCase> {};

// Feitian's library is deliberately not scripted, so a case that reads it shows one load and only
// the no-certificate lines.
TEST_P(ReportUsbKeysSkips, DecideWhetherTheLibraryIsRead) {
    const SkipCase& c = GetParam();
    Run({Item(c.className, c.state)});
    if (c.read) {
        EXPECT_THAT(loads, ElementsAre("..\\Ftbank_ePass2000Auto.dll"));
        // No library beside the executable: no certificates, not registered.
        EXPECT_THAT(page.Reports(), ElementsAre("802 6 = 0", "802 7 = 1"));
    } else {
        EXPECT_THAT(loads, IsEmpty());
        EXPECT_THAT(page.Reports(), IsEmpty());
    }
}

// Class names must match exactly, case included; per the labels, installable states are skipped
// while missing, current, not yet detected and disabled ones are read.
INSTANTIATE_TEST_SUITE_P(
    Items, ReportUsbKeysSkips,
    ::testing::Values(SkipCase{"installable", "CFeitianUSBKey", 5, false},
                      SkipCase{"installable_disabled", "CFeitianUSBKey", 0x40000005, false},
                      SkipCase{"installable_key_absent", "CFeitianUSBKey", 0x80000005, false},
                      SkipCase{"missing_nothing_to_install", "CFeitianUSBKey", 4, true},
                      SkipCase{"current", "CFeitianUSBKey", 0, true},
                      SkipCase{"not_yet_detected", "CFeitianUSBKey", 7, true},
                      SkipCase{"disabled_current", "CFeitianUSBKey", 0x40000000, true},
                      SkipCase{"lower_case", "cfeitianusbkey", 0, false},
                      SkipCase{"upper_case", "CFEITIANUSBKEY", 0, false},
                      SkipCase{"prefix_only", "CFeitian", 0, false},
                      SkipCase{"longer_name", "CFeitianUSBKeyX", 0, false},
                      SkipCase{"empty", "", 0, false},
                      SkipCase{"other_class", "CWatchDataUSBKey", 0, false}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.label); });

// Libraries load in item order, and each class's lines carry its category with the driver version
// as item 8 after them: 803 for Feitian2, 801 Tiancheng, 800 Huahong, 802 Feitian.
TEST_F(ReportUsbKeysTest, EachClassReportsInItsCategory) {
    libraries["..\\BHDLL.dll"] = TwoKeys(false);
    libraries["..\\TC_RZ_LR.dll"] = TwoKeys(false);
    libraries["..\\Ftbank_ePass2000Auto.dll"] = TwoKeys(true);
    libraries["..\\Ftbank_InterPass3000.dll"] = TwoKeys(true);
    Run({Item("CFeitian2USBKey", 0), Item("CTianchengUSBKey", 0), Item("CHuahongUSBKey", 0),
         Item("CFeitianUSBKey", 0)});
    EXPECT_THAT(loads, ElementsAre("..\\Ftbank_InterPass3000.dll", "..\\TC_RZ_LR.dll", "..\\BHDLL.dll",
                                   "..\\Ftbank_ePass2000Auto.dll"));
    EXPECT_THAT(page.Reports(),
                ElementsAre("803 2 = 'K1'", "803 3 = 0", "803 4 = 0", "803 5 = 0", "803 6 = 2", "803 7 = 0",
                            "803 8 = '3.1.4'",  //
                            "801 2 = 'K1'", "801 3 = 0", "801 4 = 0", "801 6 = 2", "801 7 = 0",
                            "801 8 = '3.1.4'",  //
                            "800 2 = 'K1'", "800 3 = 0", "800 4 = 0", "800 5 = 0", "800 6 = 2", "800 7 = 0",
                            "800 8 = '3.1.4'",  //
                            "802 2 = 'K1'", "802 3 = 0", "802 4 = 0", "802 5 = 0", "802 6 = 2", "802 7 = 0",
                            "802 8 = '3.1.4'"));
}

// The absent bit hides the key items but the library is still read: 14 calls, as in Huahong's full
// order.
TEST_F(ReportUsbKeysTest, KeyAbsentBitLeavesOnlyTheDriverVersion) {
    libraries["..\\BHDLL.dll"] = TwoKeys(false);
    Run({Item("CHuahongUSBKey", 0x80000000)});
    EXPECT_THAT(page.Reports(), ElementsAre("800 8 = '3.1.4'"));
    EXPECT_EQ(libraries["..\\BHDLL.dll"]->calls.size(), 14u) << "the keys are still read";
}

// Without the library there is no version to report, so the absent bit leaves nothing at all.
TEST_F(ReportUsbKeysTest, KeyAbsentWithoutLibraryReportsNothing) {
    Run({Item("CTianchengUSBKey", 0x80000004)});
    EXPECT_THAT(loads, ElementsAre("..\\TC_RZ_LR.dll"));
    EXPECT_THAT(page.Reports(), IsEmpty());
}

// GetKeyCount takes the default answer, success with count 0, so no keys are read but the version
// "2.0" is reported.
TEST_F(ReportUsbKeysTest, DriverVersionWithoutKeys) {
    auto script = std::make_shared<Script>();
    script->answers["GetSoftwareVersion"].bytes = "2.0";
    libraries["..\\Ftbank_ePass2000Auto.dll"] = script;
    Run({Item("CFeitianUSBKey", 0)});
    EXPECT_THAT(page.Reports(), ElementsAre("802 6 = 0", "802 7 = 1", "802 8 = '2.0'"));
}

// Both items load and read the library, 2 × 14 calls on the shared Script; the second item's
// absent bit reduces its report to the version line.
TEST_F(ReportUsbKeysTest, SeveralItemsOfOneClassAreEachReadAndReported) {
    auto script = TwoKeys(false);
    libraries["..\\BHDLL.dll"] = script;
    Run({Item("CHuahongUSBKey", 0), Item("CHuahongUSBKey", 0x80000000)});
    EXPECT_THAT(loads, ElementsAre("..\\BHDLL.dll", "..\\BHDLL.dll"));
    EXPECT_EQ(script->calls.size(), 28u) << "each item makes its own calls";
    EXPECT_THAT(page.Reports(), ElementsAre("800 2 = 'K1'", "800 3 = 0", "800 4 = 0", "800 5 = 0",
                                            "800 6 = 2",
                                            "800 7 = 0", "800 8 = '3.1.4'", "800 8 = '3.1.4'"));
}

// Beside the program first, but only where the user cannot have put it;
// then the system folder; a library passed over with nothing in its place
// is said.
TEST(TokenLibrarySources, FollowWhatWasFound) {
    using B = TokenLibraryBeside;
    using S = TokenLibrarySource;
    // beside says where the library sits next to the program; inSystemFolder whether the system
    // folder has one; refused whether passing one over must be said.
    const struct {
        const char* name;
        B beside;
        bool inSystemFolder;
        S source;
        bool refused;
    } cases[] = {
        {"installed with the program in Program Files", B::Protected, false, S::BesideProgram, false},
        {"the program's own copy before the driver's", B::Protected, true, S::BesideProgram, false},
        {"planted in Downloads, the driver installed", B::Unprotected, true, S::SystemFolder, false},
        {"planted in Downloads, no driver", B::Unprotected, false, S::None, true},
        {"only the driver", B::Absent, true, S::SystemFolder, false},
        {"nothing anywhere: no key to read, nothing to say", B::Absent, false, S::None, false},
    };
    // A library in an unprotected place is refused; the system folder's copy is used if present,
    // and refusal is said only when nothing replaces it.
    for (const auto& c : cases) {
        const TokenLibraryChoice choice = ChooseTokenLibrary(c.beside, c.inSystemFolder);
        EXPECT_EQ(choice.source, c.source) << c.name;
        EXPECT_EQ(choice.refused, c.refused) << c.name;
    }
}

// Any further folder part, either slash, a drive colon or a dot-only name gives an empty name; the
// single leading "..\\" is removed.
TEST(TokenLibrarySources, OnlyAPlainFileNameIsLookedUp) {
    const struct {
        const char* relative;
        const char* name;
    } cases[] = {
        {"..\\Ftbank_ePass2000Auto.dll", "Ftbank_ePass2000Auto.dll"},
        {"BHDLL.dll", "BHDLL.dll"},
        {"..\\..\\BHDLL.dll", ""},
        {"..\\sub\\BHDLL.dll", ""},
        {"..\\sub/BHDLL.dll", ""},
        {"..\\C:BHDLL.dll", ""},
        {"..\\..", ""},
        {"..\\.", ""},
        {"..\\", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLibraryFileName(c.relative), c.name) << c.relative;
    }
    // Every driver class's own library must reduce to a plain file name, or it could never be
    // found.
    for (const UsbKeyClass* type : {FindUsbKeyClass("CHuahongUSBKey"), FindUsbKeyClass("CTianchengUSBKey"),
                                    FindUsbKeyClass("CFeitianUSBKey"), FindUsbKeyClass("CFeitian2USBKey")}) {
        ASSERT_NE(type, nullptr);
        EXPECT_FALSE(TokenLibraryFileName(type->library).empty()) << type->library;
    }
}

}  // namespace
}  // namespace wayfarer
