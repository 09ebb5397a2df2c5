/*
 * Tests CheckRootCertificates, InstallRootCertificates and ThumbprintBytes against FakeStores, an
 * in-memory CertificateStores that keeps one list of certificates per store. FakeStores matches
 * only by exact thumbprint, treats an unreadable distrust list as distrusting everything, and
 * records every Find and Add call, so tests can assert which certificates were looked up or
 * written and in what order. When Add succeeds it copies the chain entry with that resource name
 * into the store, so a successful install makes the next check pass. The tests cover the
 * kCfcaChain table, thumbprint parsing, stopping at the first missing certificate, adding only
 * what is missing, look-alikes and distrust, and how failed additions are reported.
 */
#include "checks/certificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace wayfarer {
namespace {

// A certificate as the fake sees it: Find compares only the thumbprint, and the subject is there
// so look-alikes can carry the chain's names.
struct Stored {
    std::string subject;
    std::string thumbprint;
};

// Stores as lists of certificates, found by thumbprint like the system's,
// with every call recorded.
class FakeStores : public CertificateStores {
public:
    // Find and Add index with operator[], so a store that has not been used yet becomes an empty
    // list instead of an error.
    std::map<CertificateStore, std::vector<Stored>> certificates;
    std::set<std::string> disallowed;  // thumbprints
    // When false, Distrusted returns true for every thumbprint, so a distrust list that cannot be
    // read counts as distrusting the whole chain.
    bool disallowedReadable = true;
    // Add returns a non-OK entry here without storing anything; a missing entry or kStatusOk lets
    // the addition go ahead.
    std::map<std::string, Status> addResults;  // by resource name; default kStatusOk
    // Both logs are appended before the opens test, so a call made on a closed store still shows
    // up.
    std::vector<std::string> finds;            // thumbprints
    std::vector<std::string> adds;             // resource names
    bool opens = true;

    // Compares strings exactly, so a certificate with the right subject but a different thumbprint
    // never counts as present.
    Status Find(CertificateStore store, std::string_view thumbprint) override {
        finds.emplace_back(thumbprint);
        if (!opens) {
            return kStatusFail;
        }
        for (const auto& certificate : certificates[store]) {
            if (certificate.thumbprint == thumbprint) {
                return kStatusOk;
            }
        }
        return kStatusFail;
    }

    bool Distrusted(std::string_view thumbprint) override {
        return !disallowedReadable || disallowed.count(std::string(thumbprint)) != 0;
    }

    // The certificate goes into the store passed in, not into the entry's own store. An unknown
    // resource name stores nothing and still returns kStatusOk.
    Status Add(CertificateStore store, std::string_view resourceName) override {
        adds.emplace_back(resourceName);
        if (!opens) {
            return kStatusFail;
        }
        const auto result = addResults.find(std::string(resourceName));
        if (result != addResults.end() && result->second != kStatusOk) {
            return result->second;
        }
        for (const auto& certificate : kCfcaChain) {
            if (certificate.resourceName == resourceName) {
                certificates[store].push_back(Genuine(certificate));
            }
        }
        return kStatusOk;
    }

    // Gives the real chain thumbprint and a subject built from the entry's name, the same subject
    // a look-alike in the tests carries.
    static Stored Genuine(const ChainCertificate& certificate) {
        return {"C=CN, O=" + std::string(certificate.name), std::string(certificate.thumbprint)};
    }

    // Puts each chain entry into its own store unless its resource name is listed; an empty list
    // fills both stores with all five.
    void AddAllExcept(std::initializer_list<std::string_view> missing) {
        for (const auto& certificate : kCfcaChain) {
            if (std::find(missing.begin(), missing.end(), certificate.resourceName) == missing.end()) {
                certificates[certificate.store].push_back(Genuine(certificate));
            }
        }
    }
};

// The resource names in kCfcaChain order, which is also the order an install from empty stores is
// expected to add them (see OnlyWhatIsMissingIsAdded).
const std::vector<std::string> kAllResources = {"Root_CA", "Policy_CA", "Operation_CA", "Operation_CA1",
                                                "Operation_CA2"};

// Pins the table the other tests rely on: the root comes first and goes to Root, the four others
// go to Intermediate, and every thumbprint parses to 20 bytes and is written in upper case.
TEST(CertificateChain, IsTheFiveCfcaCertificatesInStoreOrder) {
    ASSERT_EQ(kCfcaChain.size(), 5u);
    EXPECT_EQ(kCfcaChain[0].resourceName, "Root_CA");
    EXPECT_EQ(kCfcaChain[0].store, CertificateStore::Root);
    for (size_t i = 1; i < kCfcaChain.size(); ++i) {
        EXPECT_EQ(kCfcaChain[i].store, CertificateStore::Intermediate) << i;
    }
    for (const auto& certificate : kCfcaChain) {
        EXPECT_EQ(ThumbprintBytes(certificate.thumbprint).size(), 20u) << certificate.resourceName;
        EXPECT_TRUE(std::none_of(certificate.thumbprint.begin(), certificate.thumbprint.end(),
                                 [](char c) { return std::islower(static_cast<unsigned char>(c)); }));
    }
}

// Upper and lower case give the same bytes. The empty string, text, 38 and 42 digits, a non-hex
// character and colon separators all give an empty result.
TEST(CertificateChain, OnlyFortyHexDigitsAreAThumbprint) {
    const std::vector<uint8_t> expected = {0x31, 0xBD, 0x6A, 0xEF, 0x73, 0x03, 0x1C, 0x5A, 0x49, 0x33,
                                           0x8E, 0x7A, 0x06, 0x04, 0x0D, 0xD8, 0x15, 0xEF, 0x75, 0x12};
    // Each pair of hex digits becomes one byte, in order.
    EXPECT_EQ(ThumbprintBytes("31BD6AEF73031C5A49338E7A06040DD815EF7512"), expected);
    EXPECT_EQ(ThumbprintBytes("31bd6aef73031c5a49338e7a06040dd815ef7512"), expected);
    // A lenient reading would turn these into some other hash, or a prefix.
    for (const char* malformed : {"", "CFCA Root CA", "31BD6AEF73031C5A49338E7A06040DD815EF75",
                                  "31BD6AEF73031C5A49338E7A06040DD815EF751200",
                                  "31BD6AEF73031C5A49338E7A06040DD815EF75G2",
                                  "31:BD:6A:EF:73:03:1C:5A:49:33:8E:7A:06:04"}) {
        EXPECT_TRUE(ThumbprintBytes(malformed).empty()) << malformed;
    }
}

// With all five present both calls succeed, and the empty adds log shows that the install wrote
// nothing.
TEST(CertificateChain, AllPresentNeedsNoWrite) {
    FakeStores stores;
    stores.AddAllExcept({});
    EXPECT_EQ(CheckRootCertificates(stores), kStatusOk);
    EXPECT_EQ(InstallRootCertificates(stores), kStatusOk);
    EXPECT_TRUE(stores.adds.empty());
}

// With Policy_CA missing, the finds log holds exactly the root's and the policy certificate's
// thumbprints, so the three later entries are never looked up.
TEST(CertificateChain, CheckStopsAtTheFirstMissingCertificate) {
    FakeStores stores;
    stores.AddAllExcept({"Policy_CA"});
    EXPECT_EQ(CheckRootCertificates(stores), kStatusFail);
    EXPECT_EQ(stores.finds, (std::vector<std::string>{std::string(kCfcaChain[0].thumbprint),
                                                      std::string(kCfcaChain[1].thumbprint)}));

    // With opens false every Find and Add fails, so the check and the install both fail even
    // though the certificates are in the lists.
    FakeStores closed;
    closed.AddAllExcept({});
    closed.opens = false;
    EXPECT_EQ(CheckRootCertificates(closed), kStatusFail);
    EXPECT_EQ(InstallRootCertificates(closed), kStatusFail);
}

// Only the missing root is written; from empty stores all five are written, in chain order.
TEST(CertificateChain, OnlyWhatIsMissingIsAdded) {
    FakeStores stores;
    stores.AddAllExcept({"Root_CA"});
    EXPECT_EQ(CheckRootCertificates(stores), kStatusFail);
    EXPECT_EQ(InstallRootCertificates(stores), kStatusOk);
    EXPECT_EQ(stores.adds, std::vector<std::string>{"Root_CA"});
    EXPECT_EQ(CheckRootCertificates(stores), kStatusOk);

    FakeStores empty;
    EXPECT_EQ(InstallRootCertificates(empty), kStatusOk);
    EXPECT_EQ(empty.adds, kAllResources);
    EXPECT_EQ(CheckRootCertificates(empty), kStatusOk);
}

// A certificate that carries a chain certificate's name but not its
// thumbprint is someone else's: any program of the user can make one.
TEST(CertificateChain, ANameIsNotTheCertificate) {
    // The thumbprint is 39 zeros followed by '1' + index (index 2 gives 39 zeros then '3'), so it
    // never equals a genuine thumbprint.
    const auto selfMade = [](size_t index) {
        return Stored{"C=CN, O=" + std::string(kCfcaChain[index].name),
                      std::string(39, '0') + static_cast<char>('1' + index)};
    };
    struct Case {
        const char* what;
        std::vector<std::string> genuineMissing;  // the others are there
        bool selfMadeChain;                       // all five with the names, other keys
        std::vector<Stored> foreignRoots;
        std::vector<std::string> added;
    };
    // Trace of the third case: only Operation_CA lacks its genuine copy, so the check fails
    // although Operation_CA1 and CA2 are present, and the install adds just "Operation_CA".
    const Case cases[] = {
        {"a self-made chain with the chain's names", kAllResources, true, {}, kAllResources},
        {"a self-made chain beside the genuine one", {}, true, {}, {}},
        {"Operation CA1 and CA2 do not stand in for Operation CA", {"Operation_CA"}, false, {}, {"Operation_CA"}},
        {"a root whose subject contains the name",
         {"Root_CA"},
         false,
         {{"C=US, O=Example, CN=Not the cfca root ca", std::string(40, 'F')}},
         {"Root_CA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStores stores;
        // Each entry gets its genuine copy unless it is listed as missing, plus a look-alike when
        // selfMadeChain is set, both in the entry's own store.
        for (size_t i = 0; i < kCfcaChain.size(); ++i) {
            const ChainCertificate& certificate = kCfcaChain[i];
            const std::string_view name = certificate.resourceName;
            if (std::find(c.genuineMissing.begin(), c.genuineMissing.end(), name) == c.genuineMissing.end()) {
                stores.certificates[certificate.store].push_back(FakeStores::Genuine(certificate));
            }
            if (c.selfMadeChain) {
                stores.certificates[certificate.store].push_back(selfMade(i));
            }
        }
        for (const Stored& foreign : c.foreignRoots) {
            stores.certificates[CertificateStore::Root].push_back(foreign);
        }
        // The check should fail exactly when the case expects something to be added.
        EXPECT_EQ(CheckRootCertificates(stores), c.added.empty() ? kStatusOk : kStatusFail);
        EXPECT_EQ(InstallRootCertificates(stores), kStatusOk);
        EXPECT_EQ(stores.adds, c.added) << "the genuine ones are added";
        EXPECT_EQ(CheckRootCertificates(stores), kStatusOk);
    }
}

// A program of the user can distrust a certificate without a prompt; the
// browser then refuses the chain, so the check may not pass, and the repair
// neither hides nor undoes it.
TEST(CertificateChain, ADistrustedCertificateFailsTheCheck) {
    // Each of the five in turn is distrusted while all are present. The install finds nothing
    // missing, adds nothing and returns kStatusOk, so the check after it still fails.
    for (const auto& certificate : kCfcaChain) {
        SCOPED_TRACE(std::string(certificate.resourceName));
        FakeStores stores;
        stores.AddAllExcept({});
        stores.disallowed.insert(std::string(certificate.thumbprint));
        EXPECT_EQ(CheckRootCertificates(stores), kStatusFail);
        EXPECT_EQ(InstallRootCertificates(stores), kStatusOk);
        EXPECT_TRUE(stores.adds.empty());
        EXPECT_EQ(CheckRootCertificates(stores), kStatusFail);
    }

    FakeStores unreadable;
    unreadable.AddAllExcept({});
    unreadable.disallowedReadable = false;
    EXPECT_EQ(CheckRootCertificates(unreadable), kStatusFail);

    // Distrust of a thumbprint outside the chain leaves the check passing.
    FakeStores otherCertificate;
    otherCertificate.AddAllExcept({});
    otherCertificate.disallowed.insert("00112233445566778899AABBCCDDEEFF00112233");
    EXPECT_EQ(CheckRootCertificates(otherCertificate), kStatusOk);
}

// Both kStatusAbort and kStatusFail from the root are passed back unchanged, and only one Add call
// is made, so no intermediate is tried after a declined root.
TEST(CertificateChain, ADeclinedRootStopsTheInstallation) {
    for (const Status declined : {kStatusAbort, kStatusFail}) {
        FakeStores stores;
        stores.addResults["Root_CA"] = declined;
        EXPECT_EQ(InstallRootCertificates(stores), declined);
        EXPECT_EQ(stores.adds, std::vector<std::string>{"Root_CA"}) << "no intermediate added";
        EXPECT_TRUE(stores.certificates[CertificateStore::Intermediate].empty());
        EXPECT_EQ(CheckRootCertificates(stores), kStatusFail);
    }
}

// A failed intermediate does not stop the walk, yet the result stays kStatusFail. The second case
// shows that the failing addition's own status, here kStatusAbort, is what gets returned.
TEST(CertificateChain, AFailedIntermediateIsNotHiddenByALaterSuccess) {
    FakeStores stores;
    stores.addResults["Policy_CA"] = kStatusFail;
    EXPECT_EQ(InstallRootCertificates(stores), kStatusFail);
    EXPECT_EQ(stores.adds, kAllResources) << "the walk goes on past a failure";

    FakeStores lastOnly;
    lastOnly.AddAllExcept({"Operation_CA2"});
    lastOnly.addResults["Operation_CA2"] = kStatusAbort;
    EXPECT_EQ(InstallRootCertificates(lastOnly), kStatusAbort);
}

}  // namespace
}  // namespace wayfarer
