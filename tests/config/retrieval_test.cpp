// The portable half of configuration retrieval: request flags, the rules a
// body or a download must meet, the progress arithmetic, the local copy's
// scramble and the order of the three sources.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/retrieval.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

TEST(RequestFlagsTest, SecureFlagFollowsTheSchemeInAnyCase) {
    struct Case {
        const wchar_t* url;
        uint32_t flags;
    };
    const Case cases[] = {
        {L"https://localhost/item.xml", 0x84800001u},
        {L"HTTPS://LOCALHOST/item.xml", 0x84800001u},
        {L"hTtPs://x", 0x84800001u},
        {L"http://localhost/item.xml", 0x84000001u},
        {L"https:/x", 0x84000001u},
        {L"https:", 0x84000001u},
        {L"", 0x84000001u},
        {L" https://x", 0x84000001u},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the url's length, which tells the eight cases apart: 26,
        // 26, 9, 25, 8, 6, 0 and 10.
        EXPECT_EQ(RequestFlags(c.url), c.flags) << std::wstring(c.url).size();
    }
}

// One row of the table below: an outcome together with what BodyAccepted and DownloadResult must
// make of it.
struct OutcomeCase {
    const char* name;
    HttpOutcome outcome;
    bool bodyAccepted;
    uint32_t download;
};

// The rows show a body accepted only with status 200, no failed read, and a read count that equals
// the declared length or has no declared length (0) to meet. An accepted body downloads its read
// count and a refused one gives 0; for example, 10 declared and 6 read is refused and gives 0.
TEST(HttpOutcomeTest, BodyAndDownloadRules) {
    const OutcomeCase cases[] = {
        {"200 with its length", {true, 200, 10, 10, false}, true, 10},
        {"200 without a length, read to the end", {true, 200, 0, 7, false}, true, 7},
        {"200 empty without a length", {true, 200, 0, 0, false}, true, 0},
        {"200 shorter than its length", {true, 200, 10, 6, false}, false, 0},
        {"200 longer than its length", {true, 200, 10, 12, false}, false, 0},
        {"200 whose read failed", {true, 200, 0, 5, true}, false, 0},
        {"404 with a length", {true, 404, 9, 0, false}, false, 0},
        {"no status", {true, 0, 0, 0, false}, false, 0},
        {"never opened", {false, 0, 0, 0, false}, false, 0},
    };
    for (const OutcomeCase& c : cases) {
        EXPECT_EQ(BodyAccepted(c.outcome), c.bodyAccepted) << c.name;
        EXPECT_EQ(DownloadResult(c.outcome), c.download) << c.name;
    }
}

TEST(HttpOutcomeTest, ProgressIsComputedWithoutOverflow) {
    // The result is done times 100 over total, rounded down.
    EXPECT_EQ(ProgressPercent(0, 4096), 0);
    EXPECT_EQ(ProgressPercent(2048, 4096), 50);
    EXPECT_EQ(ProgressPercent(4096, 4096), 100);
    // A total of zero gives 0 instead of dividing by zero.
    EXPECT_EQ(ProgressPercent(5, 0), 0);
    // 32-bit arithmetic would wrap at 43 MB.
    EXPECT_EQ(ProgressPercent(0xFFFFFFF0u, 0xFFFFFFFFu), 99);
    EXPECT_EQ(ProgressPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
}

// Builds the first count key bytes by position. Scrambling this text zeroes every byte, since the
// test below shows a byte equal to its key byte scrambles to zero.
std::string KeyBytes(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text.push_back(static_cast<char>(ScrambleKeyByte(i)));
    }
    return text;
}

// Each text must keep its length, change if it is not empty, and come back exactly after a second
// scramble, so scrambling is its own inverse. The key bytes scramble to all zeros, and the text
// holding a zero and the 20000-byte one check that nothing stops at a zero or at a fixed buffer
// size.
TEST(ScrambleTest, RoundTripsEveryTextInFull) {
    std::string large = "<checkitems>";
    while (large.size() < 20000) {
        large += "<config type=\"host\"><entry>www.lunmarbank.example</entry></config>";
    }
    large += "</checkitems>";
    const std::string texts[] = {
        "",
        "<checkitems/>",
        KeyBytes(17),                       // every byte equal to its key byte
        std::string("a\0b", 3),            // a zero inside
        "\xE5\xB7\xA5\xE5\x95\x86",         // UTF-8
        large,                              // past the 8092 bytes of old readers
    };
    for (const std::string& text : texts) {
        std::string bytes = text;
        ScrambleText(bytes);
        EXPECT_EQ(bytes.size(), text.size());
        if (!text.empty()) {
            EXPECT_NE(bytes, text);
        }
        ScrambleText(bytes);
        EXPECT_EQ(bytes, text);
    }
}

TEST(ScrambleTest, KeyBytesAreNotAllTheSame) {
    // A single repeated key byte would be a plain one-byte XOR.
    const std::string key = KeyBytes(5);
    // Some byte among the first five differs from the first.
    EXPECT_NE(key.find_first_not_of(key[0]), std::string::npos);
    // Bytes 5 to 9 equal bytes 0 to 4, so over these ten bytes the key repeats every five.
    EXPECT_EQ(KeyBytes(10), key + key);
}

// "<checkitems>" is 12 bytes, so the byte appended at index 12 equals key byte 12 and scrambles to
// zero, and the cut falls there. The 12 bytes before it unscramble to the text's first 12, so a
// copy cut short reads back as its start.
TEST(ScrambleTest, OlderCopyCutAtItsFirstZeroStillReads) {
    // Older builds stopped writing at the first byte that scrambled to zero.
    std::string text = "<checkitems>";
    text.push_back(static_cast<char>(ScrambleKeyByte(text.size())));
    text += "</checkitems>";
    std::string written = text;
    ScrambleText(written);
    const size_t cut = written.find('\0');
    ASSERT_EQ(cut, 12u);
    std::string old = written.substr(0, cut);
    ScrambleText(old);
    EXPECT_EQ(old, text.substr(0, cut));
}

// The platform, faked: a signature is judged by what it says ("good" is by
// a pinned key), the protected folder is held or not, and every source
// records that it was asked.
class FakeSources : public ConfigSources {
public:
    std::string server;
    // "good" passes CheckSignature while the key is pinned.
    std::string serverSignature = "good";
    // When false, CheckSignature reports the signature unchecked and never refuses it.
    bool pinned = true;
    bool stateHeld = true;
    // The highest serial already taken, against which a lower serial is a rollback.
    uint64_t highest = 0;
    bool localExists = false;
    LocalCopyRead local;
    std::string builtIn;
    // A fixed moment, so the expiry rows are judged against the same time on every run.
    int64_t now = UnixSeconds(2026, 12, 14, 12, 0, 0);
    // Each call appends its name, so a row can fix both which sources were asked and in what
    // order.
    std::vector<std::string> events;
    // Holds whatever SaveLocalCopy was last given.
    LocalCopyRead saved;

    std::string FetchServerDocument() override {
        events.push_back("server");
        return server;
    }
    std::string FetchServerSignature() override {
        events.push_back("signature");
        return serverSignature;
    }
    // The text is ignored. Unpinned, or signed "good", gives no refusal; otherwise an empty
    // signature is Unsigned, "other" is SignerNotPinned and anything else is SignatureInvalid.
    SignatureOutcome CheckSignature(const std::string&, const std::string& signature) override {
        SignatureOutcome outcome;
        outcome.checked = pinned;
        if (!pinned || signature == "good") {
            return outcome;
        }
        outcome.refusal = signature.empty()      ? DocumentRefusal::Unsigned
                          : signature == "other" ? DocumentRefusal::SignerNotPinned
                                                 : DocumentRefusal::SignatureInvalid;
        return outcome;
    }
    bool StateHeld() override { return stateHeld; }
    uint64_t HighestSerial() override { return highest; }
    // The value goes into the event, so a row shows which serial was recorded, as in "serial=8".
    void SaveHighestSerial(uint64_t serial) override { events.push_back("serial=" + std::to_string(serial)); }
    void SaveLocalCopy(const std::string& text, const std::string& signature) override {
        events.push_back("save");
        saved = {text, signature};
    }
    bool LocalCopyExists() override {
        events.push_back("exists");
        return localExists;
    }
    LocalCopyRead LoadLocalCopy() override {
        events.push_back("local");
        return local;
    }
    std::string LoadBuiltInDocument() override {
        events.push_back("builtin");
        return builtIn;
    }
    int64_t NowSeconds() override { return now; }
};

// The stamp is pasted straight into the opening tag, so " serial=\"8\"" gives <checkitems
// base="..." serial="8"> followed by one host entry.
std::string Document(const std::string& base, const std::string& stamp = "") {
    return "<checkitems base=\"" + base + "\"" + stamp + "><config type=\"host\"><entry>x</entry></config></checkitems>";
}

struct ChainCase {
    const char* name;
    // Changes the defaults set in the loop below for this row only.
    void (*set)(FakeSources& sources);
    std::vector<std::string> events;
    ConfigSource source;
    std::string base;  // of the document taken; empty when none
    // Whether the failed-fetch notice must fire, exactly once.
    bool notice = false;
    DocumentRefusal serverRefusal = DocumentRefusal::None;
    DocumentRefusal localRefusal = DocumentRefusal::None;
    CheckOnlyReason checkOnly = CheckOnlyReason::None;
    bool serverRejected = false;
};

// The server's serial 8 is one above the kept copy's 7, so with a highest of 7 the server raises
// it and the kept copy is no rollback; the built-in document carries no serial.
const std::string kServer = Document("https://server/", " serial=\"8\"");
const std::string kLocal = Document("https://local/", " serial=\"7\"");
const std::string kBuiltIn = Document("https://builtin/");

TEST(RetrieveConfigurationTest, SourcesInOrder) {
    const ChainCase cases[] = {
        {"a signed document is taken and kept with its signature; its serial becomes the highest",
         [](FakeSources& s) { s.highest = 7; }, {"server", "signature", "save", "serial=8"}, ConfigSource::Server,
         "https://server/"},
        {"the same serial again is taken, and the highest stays", [](FakeSources& s) { s.highest = 8; },
         {"server", "signature", "save"}, ConfigSource::Server, "https://server/"},
        {"without a signature the kept copy is used, and no notice of a failed fetch",
         [](FakeSources& s) {
             // An empty signature is refused as Unsigned while the key is pinned.
             s.serverSignature = "";
             s.localExists = true;
         },
         {"server", "signature", "exists", "local"}, ConfigSource::LocalCopy, "https://local/", false,
         DocumentRefusal::Unsigned},
        {"signed by a key that is not pinned: the built-in document",
         [](FakeSources& s) { s.serverSignature = "other"; }, {"server", "signature", "exists", "builtin"},
         ConfigSource::BuiltIn, "https://builtin/", false, DocumentRefusal::SignerNotPinned},
        {"a signature that does not verify", [](FakeSources& s) { s.serverSignature = "garbage"; },
         {"server", "signature", "exists", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", false,
         DocumentRefusal::SignatureInvalid},
        {"a lower serial than one taken here",
         [](FakeSources& s) {
             // The highest, 9, is above the server's 8; the kept copy is given serial 9 so that it
             // is not refused too.
             s.highest = 9;
             s.localExists = true;
             s.local.text = Document("https://local/", " serial=\"9\"");
         },
         {"server", "signature", "exists", "local"}, ConfigSource::LocalCopy, "https://local/", false,
         DocumentRefusal::Rollback},
        {"past its expiry",
         [](FakeSources& s) { s.server = Document("https://server/", " serial=\"8\" expires=\"2026-12-13\""); },
         {"server", "signature", "exists", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", false,
         DocumentRefusal::Expired},
        {"a serial that does not read", [](FakeSources& s) { s.server = Document("https://server/", " serial=\"x1\""); },
         {"server", "signature", "exists", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", false,
         DocumentRefusal::Undated},
        {"a build without document pins takes it for checking only, keeps it, but never raises the serial",
         [](FakeSources& s) {
             // With no pins the empty signature is not refused.
             s.pinned = false;
             s.serverSignature = "";
         },
         {"server", "signature", "save"}, ConfigSource::Server, "https://server/", false, DocumentRefusal::None,
         DocumentRefusal::None, CheckOnlyReason::DocumentsNotPinned},
        {"without the protected folder a signed document serves for checking only, and nothing is kept",
         [](FakeSources& s) { s.stateHeld = false; }, {"server", "signature"}, ConfigSource::Server,
         "https://server/", false, DocumentRefusal::None, DocumentRefusal::None, CheckOnlyReason::StateUnavailable},
        {"without the protected folder no kept copy is read",
         [](FakeSources& s) {
             // The server gives nothing, so the notice fires, and without the held folder the kept
             // copy is not even looked for.
             s.server = "";
             s.stateHeld = false;
             s.localExists = true;
         },
         {"server", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", true},
        {"server unreachable: the kept copy, checked again",
         [](FakeSources& s) {
             s.server = "";
             s.localExists = true;
         },
         {"server", "exists", "local"}, ConfigSource::LocalCopy, "https://local/", true},
        {"a kept copy whose signature fails",
         [](FakeSources& s) {
             s.server = "";
             s.localExists = true;
             // The kept copy's signature goes through the same CheckSignature as the server's.
             s.local.signature = "other";
         },
         {"server", "exists", "local", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", true,
         DocumentRefusal::None, DocumentRefusal::SignerNotPinned},
        {"a kept copy older than the highest serial",
         [](FakeSources& s) {
             s.server = "";
             s.localExists = true;
             // The kept copy's serial of 7 is below 8.
             s.highest = 8;
         },
         {"server", "exists", "local", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", true,
         DocumentRefusal::None, DocumentRefusal::Rollback},
        {"a kept copy past its expiry",
         [](FakeSources& s) {
             s.server = "";
             s.localExists = true;
             // This copy has no serial, only an expiry before the fixed now.
             s.local.text = Document("https://local/", " expires=\"2026-01-01T00:00:00Z\"");
         },
         {"server", "exists", "local", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", true,
         DocumentRefusal::None, DocumentRefusal::Expired},
        {"a kept copy without pins serves for checking only",
         [](FakeSources& s) {
             s.server = "";
             s.pinned = false;
             s.localExists = true;
             s.local.signature = "";
         },
         {"server", "exists", "local"}, ConfigSource::LocalCopy, "https://local/", true, DocumentRefusal::None,
         DocumentRefusal::None, CheckOnlyReason::DocumentsNotPinned},
        {"a signed reply that is no document is a failed fetch, and is not kept",
         [](FakeSources& s) { s.server = "<html><body>Log in"; }, {"server", "signature", "exists", "builtin"},
         ConfigSource::BuiltIn, "https://builtin/", true, DocumentRefusal::None, DocumentRefusal::None,
         CheckOnlyReason::None, true},
        {"a damaged kept copy falls to the built-in one",
         [](FakeSources& s) {
             s.server = "";
             s.localExists = true;
             // A cut-off document that cannot be read as one.
             s.local.text = "<check";
         },
         {"server", "exists", "local", "builtin"}, ConfigSource::BuiltIn, "https://builtin/", true},
        {"nothing anywhere",
         [](FakeSources& s) {
             s.server = "";
             // With the built-in document empty too, nothing is taken and the base stays empty.
             s.builtIn = "";
         },
         {"server", "exists", "builtin"}, ConfigSource::None, "", true},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSources sources;
        sources.server = kServer;
        sources.local = {kLocal, "good"};
        sources.builtIn = kBuiltIn;
        // Every row starts from the same defaults: the server's document, the kept copy signed
        // "good" and the built-in document, then its own changes.
        c.set(sources);
        test::FakeEnvironment env;
        CheckItems fresh(env);
        int notices = 0;
        const ConfigRetrieval result = RetrieveConfiguration(sources, fresh, [&notices] { ++notices; });
        EXPECT_EQ(sources.events, c.events);
        EXPECT_EQ(notices, c.notice ? 1 : 0);
        EXPECT_EQ(result.source, c.source);
        // A document is loaded exactly when the row names a base to expect.
        EXPECT_EQ(fresh.configLoaded, !c.base.empty());
        EXPECT_EQ(fresh.base, c.base);
        EXPECT_EQ(result.serverRefusal, c.serverRefusal);
        EXPECT_EQ(result.localCopyRefusal, c.localRefusal);
        EXPECT_EQ(result.checkOnly, c.checkOnly);
        EXPECT_EQ(result.serverRejected, c.serverRejected);
        // When the server's document is taken and the folder is held, it is saved byte for byte
        // with its signature, an empty one included for the unpinned row.
        if (c.source == ConfigSource::Server && c.checkOnly != CheckOnlyReason::StateUnavailable) {
            EXPECT_EQ(sources.saved.text, sources.server);  // kept unchanged, with its signature
            EXPECT_EQ(sources.saved.signature, sources.serverSignature);
        }
    }
}

// A refused document leaves nothing of itself in the record it was to fill.
TEST(RetrieveConfigurationTest, APassedOverDocumentLeavesNothingBehind) {
    FakeSources sources;
    // Serial 1 is below the highest of 2, so this document is refused as a rollback and the
    // built-in one, with its single item, is used.
    sources.server = "<checkitems serial=\"1\"><item name=\"from the server\"/></checkitems>";
    sources.highest = 2;
    sources.builtIn = "<checkitems><item name=\"built in\"/></checkitems>";
    test::FakeEnvironment env;
    CheckItems fresh(env);
    // No notice callback is given here; nullptr stands in its place.
    const ConfigRetrieval result = RetrieveConfiguration(sources, fresh, nullptr);
    EXPECT_EQ(result.serverRefusal, DocumentRefusal::Rollback);
    // Only the built-in item may remain; none of the server document's items may be left in fresh.
    ASSERT_EQ(fresh.items.size(), 1u);
    EXPECT_EQ(fresh.items[0].name, "built in");
}

}  // namespace
}  // namespace wayfarer
