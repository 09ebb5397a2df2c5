/*
 * Tests the Windows side, SystemCertificateStores, FindCertificateByThumbprint,
 * AddCertificateFromResource and ResourceCertificateBlobs, on real CryptoAPI stores. For each
 * chain entry, StandIns() generates at run time a self-signed certificate with that entry's
 * subject, and StandInChain() copies kCfcaChain with the SHA-1 thumbprints of those bytes, so the
 * code under test always gets a chain that matches certificates that exist. CertificateStoresTest
 * maps each store name and location to a registry store named for the process and the test, and
 * hands SystemCertificateStores an Opener for them. Put, Count and Find act on the same stores to
 * arrange and check, and Cleanup deletes them before and after each test. Only
 * TheUsersAndTheMachinesRealStores touches the system stores, and it removes its certificates
 * through the registry.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checks/certificates_windows.h"
#include "checks/registry.h"
#include "common/handles.h"
#include "common/text.h"

namespace wayfarer {
namespace {

using Bytes = std::vector<uint8_t>;

// A self-signed certificate with this subject and a fresh throwaway key.
// Stand-ins carry the CFCA subjects; the tests find them by thumbprint.
Bytes MakeCertificate(const std::wstring& subject) {
    // CRYPT_VERIFYCONTEXT gives a context without a persisted key container, so generating keys
    // here leaves no container behind.
    unique_hcryptprov provider;
    if (!CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        return {};
    }
    unique_hcryptkey key;
    // The upper 16 bits of the flags give the key length in bits, here a 1024-bit RSA signature
    // key.
    if (!CryptGenKey(provider.get(), AT_SIGNATURE, 1024u << 16, key.put())) {
        return {};
    }
    DWORD size = 0;
    // Usual two-call pattern: this call with a null buffer only reports the encoded name's size in
    // size.
    if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                        &size, nullptr)) {
        return {};
    }
    Bytes name(size);
    if (!CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name.data(),
                        &size, nullptr)) {
        return {};
    }
    CERT_NAME_BLOB blob{size, name.data()};
    // Signs with the key just generated, with the remaining arguments left at their defaults. Any
    // failure along the way returns empty bytes, which StandInsMade turns into a skipped test.
    const unique_cert_context certificate(CertCreateSelfSignCertificate(
        provider.get(), &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!certificate) {
        return {};
    }
    // The DER bytes are copied out because unique_cert_context frees the context, and the memory
    // it points to, when this function returns.
    const BYTE* der = certificate.get()->pbCertEncoded;
    return Bytes(der, der + certificate.get()->cbCertEncoded);
}

// SHA-1 over the whole DER encoding, which is how a store's thumbprint of a certificate is formed,
// hex-encoded; empty if hashing fails.
std::wstring Thumbprint(const Bytes& der) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), hash,
                              &size)) {
        return {};
    }
    return Utf8ToWide(HexEncode(Bytes(hash, hash + size)));
}

class MapBlobs : public CertificateBlobs {
public:
    std::map<std::string, Bytes> blobs;

    // Matches names without regard to case through _stricmp, as ResourceCertificateBlobs does in
    // AreTheModulesCerResourcesByName. An unknown name gives empty bytes, which
    // AddCertificateFromResource reports as E_FAIL.
    Bytes Load(std::string_view resourceName) const override {
        for (const auto& [name, der] : blobs) {
            if (_stricmp(name.c_str(), std::string(resourceName).c_str()) == 0) {
                return der;
            }
        }
        return {};
    }
};

// The five stand-ins, made once per test program.
const MapBlobs& StandIns() {
    // A function-local static is built on first use and kept for the whole program, so every test
    // sees the same five certificates and thumbprints.
    static const MapBlobs standIns = [] {
        MapBlobs made;
        for (const auto& certificate : kCfcaChain) {
            // Quoting the organisation value keeps a name with spaces or commas a single value
            // under CERT_X500_NAME_STR.
            const std::wstring subject =
                L"C=CN, O=\"" + Utf8ToWide(certificate.name) + L"\"";
            made.blobs[std::string(certificate.resourceName)] = MakeCertificate(subject);
        }
        return made;
    }();
    return standIns;
}

// False if any certificate could not be made, or if none was.
bool StandInsMade() {
    for (const auto& entry : StandIns().blobs) {
        if (entry.second.empty()) {
            return false;
        }
    }
    return !StandIns().blobs.empty();
}

// kCfcaChain with the stand-ins' thumbprints.
const CertificateChain& StandInChain() {
    // Computed once, in kCfcaChain order, and held in a static that outlives the chain built from
    // it.
    static const std::array<std::string, 5> thumbprints = [] {
        std::array<std::string, 5> computed;
        for (size_t i = 0; i < kCfcaChain.size(); ++i) {
            computed[i] = WideToUtf8(Thumbprint(StandIns().Load(kCfcaChain[i].resourceName)));
        }
        return computed;
    }();
    // Names, resource names and stores stay as in kCfcaChain; only the thumbprints are replaced by
    // those of the generated bytes.
    static const CertificateChain chain = [] {
        CertificateChain made = kCfcaChain;
        for (size_t i = 0; i < made.size(); ++i) {
            made[i].thumbprint = thumbprints[i];
        }
        return made;
    }();
    return chain;
}

// Returns an empty string for a resource name that is not in the chain.
std::string StandInThumbprint(std::string_view resourceName) {
    for (const auto& certificate : StandInChain()) {
        if (certificate.resourceName == resourceName) {
            return std::string(certificate.thumbprint);
        }
    }
    return {};
}

// A certificate with the chain certificate's subject and a key of its own.
Bytes SelfMade(const ChainCertificate& certificate) {
    return MakeCertificate(L"C=CN, O=\"" + Utf8ToWide(certificate.name) + L"\"");
}

// Maps Root to the system store name "ROOT" and every other value to "CA".
std::wstring StoreName(CertificateStore store) {
    return store == CertificateStore::Root ? L"ROOT" : L"CA";
}

// "ROOT", "CA" and "Disallowed" of both locations as registry stores of the
// test's own, so that tests in other processes and the user's real stores
// stay out of it.
class CertificateStoresTest : public ::testing::Test {
protected:
    using Location = StoreLocation;

    // The process id and the test name keep the stores of tests running in parallel apart. Calling
    // Cleanup first removes anything an earlier aborted run left under the same names.
    void SetUp() override {
        if (!StandInsMade()) {
            GTEST_SKIP() << "this Wine cannot make self-signed certificates";
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::wstring base = L"WayfarerTest." + std::to_wstring(GetCurrentProcessId()) + L"." +
                                  Utf8ToWide(info->name());
        // Three names in two locations give six stores. Open always opens them as current-user
        // registry stores, so the "machine" ones are differently named stores under HKCU.
        for (const wchar_t* name : {L"ROOT", L"CA", L"Disallowed"}) {
            names_[{name, Location::User}] = base + L".user." + name;
            names_[{name, Location::Machine}] = base + L".machine." + name;
        }
        Cleanup();
    }
    void TearDown() override { Cleanup(); }

    // Deletes the registry key each store keeps its data under. A key that does not exist yet is
    // not an error, and results are ignored.
    void Cleanup() {
        for (const auto& entry : names_) {
            RegDeleteTreeW(HKEY_CURRENT_USER,
                           (L"Software\\Microsoft\\SystemCertificates\\" + entry.second).c_str());
        }
    }

    // A name in closed_, or one with no mapping, gives a null handle, which is how tests model a
    // store that cannot be opened. Otherwise the store is created if needed, which is why Count
    // reports 0 rather than -1 for an empty store.
    unique_hcertstore Open(const std::wstring& name, Location where = Location::User) {
        if (closed_.count(name) != 0) {
            return unique_hcertstore();
        }
        const auto found = names_.find({name, where});
        if (found == names_.end()) {
            return unique_hcertstore();
        }
        return unique_hcertstore(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                               CERT_SYSTEM_STORE_CURRENT_USER, found->second.c_str()));
    }
    // The lambda captures this, so it is valid only while the fixture lives, which holds inside a
    // test body.
    SystemCertificateStores::Opener Opener() {
        return [this](const std::wstring& name, Location where) { return Open(name, where); };
    }

    // -1 tells a store that cannot be opened apart from an empty one. Passing the previous context
    // back to CertEnumCertificatesInStore frees it, so the loop leaks nothing.
    int Count(const std::wstring& name, Location where = Location::User) {
        const unique_hcertstore store = Open(name, where);
        if (!store) {
            return -1;
        }
        int count = 0;
        for (PCCERT_CONTEXT context = nullptr;
             (context = CertEnumCertificatesInStore(store.get(), context)) != nullptr;) {
            ++count;
        }
        return count;
    }
    // CERT_STORE_ADD_REPLACE_EXISTING keeps a second Put of the same bytes from adding a
    // duplicate. A failed ASSERT here only leaves this helper, and the test continues.
    void Put(const std::wstring& name, const Bytes& der, Location where = Location::User) {
        const unique_hcertstore store = Open(name, where);
        ASSERT_TRUE(store);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                     static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }
    // Goes into the store the chain gives that entry, "ROOT" or "CA", in the location chosen.
    void PutStandIn(std::string_view resourceName, Location where = Location::User) {
        for (const auto& certificate : kCfcaChain) {
            if (certificate.resourceName == resourceName) {
                Put(StoreName(certificate.store), StandIns().Load(resourceName), where);
            }
        }
    }
    // Always looks in the user location, by the thumbprint of the bytes StandIns() made.
    HRESULT Find(const std::wstring& name, std::string_view resourceName) {
        return FindCertificateByThumbprint(Open(name), StandInThumbprint(resourceName));
    }

    std::map<std::pair<std::wstring, Location>, std::wstring> names_;
    std::set<std::wstring> closed_;  // names that do not open
    // Every Load on it returns nothing, so any addition made through it fails; success with it
    // shows that no addition was attempted.
    MapBlobs none_;
};

// After the install there is one certificate in ROOT and four in CA: the root goes only to ROOT,
// the intermediates only to CA, and the machine-location stores stay empty.
TEST_F(CertificateStoresTest, InstallationFillsEachStoreAndTheCheckThenPasses) {
    SystemCertificateStores stores(StandIns(), Opener());
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
    EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(Count(L"ROOT"), 1);
    EXPECT_EQ(Count(L"CA"), 4);
    EXPECT_EQ(Find(L"ROOT", "Root_CA"), S_OK);
    EXPECT_EQ(Find(L"CA", "Root_CA"), E_FAIL) << "the root goes to ROOT only";
    EXPECT_EQ(Find(L"ROOT", "Policy_CA"), E_FAIL);
    EXPECT_EQ(Count(L"ROOT", Location::Machine), 0) << "additions go to the user's stores";
    EXPECT_EQ(Count(L"CA", Location::Machine), 0);
}

TEST_F(CertificateStoresTest, ACompleteChainIsNotWrittenAgain) {
    SystemCertificateStores filling(StandIns(), Opener());
    ASSERT_EQ(InstallRootCertificates(filling, StandInChain()), S_OK);
    // Without certificate bytes every addition would fail: success shows
    // that none was attempted.
    SystemCertificateStores stores(none_, Opener());
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(Count(L"ROOT"), 1);
    EXPECT_EQ(Count(L"CA"), 4);
}

// Any program of the user can make certificates with the chain's names and
// put them in the user's stores, "ROOT" included under Wine and "CA" without
// a prompt on Windows: they neither pass the check nor keep the genuine ones
// out.
TEST_F(CertificateStoresTest, CertificatesWithTheChainsNamesDoNotCount) {
    // Trace of the third case: four genuine certificates (root, policy, Operation_CA and
    // Operation_CA2) plus five look-alikes give ROOT 2 and CA 7; the install adds the genuine
    // Operation_CA1, making CA 8.
    struct Case {
        const char* what;
        std::vector<std::string_view> genuine;  // stand-ins put in beforehand
        bool selfMade;                          // all five names, other keys
        int rootsAfter;
        int intermediatesAfter;
    };
    const Case cases[] = {
        {"a self-made chain alone", {}, true, 2, 8},
        {"Operation CA1 and CA2 without Operation CA", {"Root_CA", "Policy_CA", "Operation_CA1", "Operation_CA2"},
         false, 1, 4},
        {"a self-made Operation CA1 beside all but the genuine one",
         {"Root_CA", "Policy_CA", "Operation_CA", "Operation_CA2"}, true, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so each case empties the six stores before arranging its
        // own.
        Cleanup();
        for (const auto name : c.genuine) {
            PutStandIn(name);
        }
        if (c.selfMade) {
            for (const auto& certificate : kCfcaChain) {
                Put(StoreName(certificate.store), SelfMade(certificate));
            }
        }
        SystemCertificateStores stores(StandIns(), Opener());
        EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
        EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
        EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
        EXPECT_EQ(Count(L"ROOT"), c.rootsAfter);
        EXPECT_EQ(Count(L"CA"), c.intermediatesAfter) << "the genuine ones are added";
    }
}

// A second, unrelated certificate sits in ROOT as well. A lower-case thumbprint finds the root
// too, while another entry's thumbprint, a name or a 38-digit prefix finds nothing.
TEST_F(CertificateStoresTest, OnlyTheThumbprintOfTheCertificatesBytesFindsIt) {
    const Bytes& root = StandIns().blobs.at("Root_CA");
    Put(L"ROOT", root);
    Put(L"ROOT", MakeCertificate(L"C=US, O=Example, CN=not the cfca root ca"));
    const std::string thumbprint = StandInThumbprint("Root_CA");
    std::string lower = thumbprint;
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(FindCertificateByThumbprint(Open(L"ROOT"), thumbprint), S_OK);
    EXPECT_EQ(FindCertificateByThumbprint(Open(L"ROOT"), lower), S_OK);
    EXPECT_EQ(FindCertificateByThumbprint(Open(L"ROOT"), StandInThumbprint("Policy_CA")), E_FAIL);
    EXPECT_EQ(FindCertificateByThumbprint(Open(L"ROOT"), "CFCA Root CA"), E_FAIL);
    EXPECT_EQ(FindCertificateByThumbprint(Open(L"ROOT"), thumbprint.substr(0, 38)), E_FAIL);
}

// A store keeps a certificate's hash as a property beside its bytes, and
// whoever writes the store can write that property: a self-made certificate
// that claims the root's thumbprint is still not the root.
unique_cert_context AddClaiming(HCERTSTORE store, const Bytes& der, const std::vector<uint8_t>& claimed) {
    unique_cert_context added;
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_ALWAYS, added.put())) {
        return unique_cert_context();
    }
    // The blob takes a non-const pointer; the claimed bytes are only read.
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(claimed.size()), const_cast<BYTE*>(claimed.data())};
    if (!CertSetCertificateContextProperty(added.get(), CERT_SHA1_HASH_PROP_ID, 0, &blob)) {
        return unique_cert_context();
    }
    return added;
}

// The first block checks that a lookup by the claimed hash finds the look-alike; if the store
// recomputes the hash instead, the claim cannot be set up and the test is skipped.
TEST_F(CertificateStoresTest, AClaimedThumbprintIsNotTheCertificates) {
    const std::vector<uint8_t> claimed = ThumbprintBytes(StandInThumbprint("Root_CA"));
    {
        const unique_hcertstore store = Open(L"ROOT");
        ASSERT_TRUE(store);
        ASSERT_TRUE(AddClaiming(store.get(), SelfMade(kCfcaChain[0]), claimed));
    }
    {
        const unique_hcertstore store = Open(L"ROOT");
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(claimed.size()), const_cast<BYTE*>(claimed.data())};
        const unique_cert_context lookup(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                                   CERT_FIND_SHA1_HASH, &blob, nullptr));
        if (!lookup) {
            GTEST_SKIP() << "this system's store computes the hash it finds by; the claim cannot be made";
        }
    }
    for (const auto& certificate : kCfcaChain) {
        if (certificate.store == CertificateStore::Intermediate) {
            PutStandIn(certificate.resourceName);
        }
    }
    SystemCertificateStores stores(none_, Opener());
    // With the claim in place, the root counts as missing: a match on the property alone is not
    // accepted.
    EXPECT_EQ(Find(L"ROOT", "Root_CA"), E_FAIL);
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
    // Under Wine the claim also keeps the genuine root from replacing it in
    // that store; the check then stays failed. From the machine's it counts.
    PutStandIn("Root_CA", Location::Machine);
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);

    // A claim before the genuine certificate in the same store hides nothing.
    const unique_hcertstore memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(memory);
    ASSERT_TRUE(AddClaiming(memory.get(), SelfMade(kCfcaChain[0]), claimed));
    const Bytes& root = StandIns().blobs.at("Root_CA");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(memory.get(), X509_ASN_ENCODING, root.data(),
                                                 static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    // unique_hcertstore closes the handle it is given, so a duplicate is passed and memory stays
    // open.
    EXPECT_EQ(FindCertificateByThumbprint(unique_hcertstore(CertDuplicateStore(memory.get())),
                                          StandInThumbprint("Root_CA")),
              S_OK);
}

// The browser takes the chain from the user's stores and the machine's.
TEST_F(CertificateStoresTest, TheUsersAndTheMachinesStoresCountAlike) {
    // Certificates are spread over both locations, and the check passes with none_, which proves
    // nothing was added.
    const std::map<std::string_view, Location> mixed = {{"Root_CA", Location::Machine},
                                                        {"Policy_CA", Location::User},
                                                        {"Operation_CA", Location::Machine},
                                                        {"Operation_CA1", Location::User},
                                                        {"Operation_CA2", Location::Machine}};
    for (const auto& [name, where] : mixed) {
        PutStandIn(name, where);
    }
    SystemCertificateStores stores(none_, Opener());
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK) << "nothing is added";

    // A location that cannot be opened hides nothing of the other.
    for (const Location where : {Location::User, Location::Machine}) {
        SCOPED_TRACE(where == Location::User ? "the user's only" : "the machine's only");
        Cleanup();
        for (const auto& certificate : kCfcaChain) {
            PutStandIn(certificate.resourceName, where);
        }
        SystemCertificateStores one(none_, [this, where](const std::wstring& name, Location at) {
            return at == where || name == L"Disallowed" ? Open(name, at) : unique_hcertstore();
        });
        EXPECT_EQ(CheckRootCertificates(one, StandInChain()), S_OK);
    }
}

// Any program of the user can distrust a certificate without a prompt, and
// the browser then refuses the chain: the check fails, and the repair
// neither hides nor undoes it.
TEST_F(CertificateStoresTest, ADistrustedCertificateFailsTheCheck) {
    // Ten runs: each certificate distrusted in the user's or the machine's Disallowed after a full
    // install. The install that follows neither removes the entry nor lets the check pass.
    for (const Location where : {Location::User, Location::Machine}) {
        for (const auto& certificate : StandInChain()) {
            SCOPED_TRACE(std::string(certificate.resourceName) +
                         (where == Location::User ? " in the user's" : " in the machine's"));
            Cleanup();
            SystemCertificateStores stores(StandIns(), Opener());
            ASSERT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
            Put(L"Disallowed", StandIns().Load(certificate.resourceName), where);
            EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
            EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
            EXPECT_EQ(Count(L"Disallowed", where), 1) << "it stays distrusted";
            EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
        }
    }

    Cleanup();
    SystemCertificateStores stores(StandIns(), Opener());
    ASSERT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
    // A look-alike of the root in Disallowed does not distrust the genuine root, so distrust is
    // judged by the certificate, not by its subject.
    Put(L"Disallowed", SelfMade(kCfcaChain[0]));
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK) << "another certificate of the name";
    closed_.insert(L"Disallowed");
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL) << "what cannot be read is not in order";
}

// Whoever can write the user's stores can narrow, by a property, what a
// certificate there is trusted for. One kept from vouching for web servers
// does not count; the repair puts it back whole.
TEST_F(CertificateStoresTest, ACertificateKeptFromServerAuthenticationDoesNotCount) {
    // CERT_ENHKEY_USAGE holds non-const char pointers, so the identifiers are copied into writable
    // arrays.
    static char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    static char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* onlyCodeSigning[] = {codeSigning};
    char* alsoServerAuth[] = {codeSigning, serverAuth};
    const struct {
        const char* name;
        CERT_ENHKEY_USAGE usage;
        bool counts;
    } cases[] = {
        {"code signing only", {1, onlyCodeSigning}, false},
        {"no use at all", {0, nullptr}, false},
        {"server authentication among others", {2, alsoServerAuth}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cleanup();
        // The user's ROOT as a store in memory: Wine's registry stores keep
        // no properties from one opening to the next.
        const unique_hcertstore root(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        ASSERT_TRUE(root);
        // The user's ROOT is served from the memory store, through a new handle each time it is
        // opened; every other store goes through Open.
        SystemCertificateStores stores(StandIns(), [this, &root](const std::wstring& name, Location where) {
            return name == L"ROOT" && where == Location::User ? unique_hcertstore(CertDuplicateStore(root.get()))
                                                              : Open(name, where);
        });
        ASSERT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
        ASSERT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
        {
            // The installed root is the only certificate in that store, so the first one
            // enumerated is the one whose usage is narrowed.
            const unique_cert_context stored(CertEnumCertificatesInStore(root.get(), nullptr));
            ASSERT_TRUE(stored);
            ASSERT_TRUE(CertSetEnhancedKeyUsage(stored.get(), const_cast<CERT_ENHKEY_USAGE*>(&c.usage)));
        }
        // Only a usage list that includes server authentication keeps the root counting; an empty
        // list counts as no use at all.
        EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), c.counts ? S_OK : E_FAIL);
        EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
        EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK) << "the repair replaced it";
    }
}

TEST_F(CertificateStoresTest, AMissingRootStopsTheInstallation) {
    // A copy of StandIns() without the root; the static set itself is not changed.
    MapBlobs withoutRoot = StandIns();
    withoutRoot.blobs.erase("Root_CA");
    SystemCertificateStores stores(withoutRoot, Opener());
    EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), E_FAIL);
    // The install returns E_FAIL and CA stays empty: no intermediate is written when the root
    // cannot be added.
    EXPECT_EQ(Count(L"CA"), 0) << "no intermediate without the root";
}

TEST_F(CertificateStoresTest, FailuresAreReportedNotPassed) {
    // A build without certificates: nothing to add, and it says so.
    EXPECT_EQ(AddCertificateFromResource(none_, "Root_CA", Open(L"ROOT")), E_FAIL);
    EXPECT_EQ(Count(L"ROOT"), 0);
    // The lower-case resource name still finds the root's bytes, because MapBlobs matches names
    // without regard to case.
    EXPECT_EQ(AddCertificateFromResource(StandIns(), "root_ca", Open(L"ROOT")), S_OK);
    // A null store handle gives E_FAIL both for adding and for finding.
    EXPECT_EQ(AddCertificateFromResource(StandIns(), "Root_CA", unique_hcertstore()), E_FAIL);
    EXPECT_EQ(FindCertificateByThumbprint(unique_hcertstore(), StandInThumbprint("Root_CA")), E_FAIL);

    // An opener that never opens anything makes both the check and the install fail.
    SystemCertificateStores closed(StandIns(), [](const std::wstring&, StoreLocation) {
        return unique_hcertstore();
    });
    EXPECT_EQ(CheckRootCertificates(closed, StandInChain()), E_FAIL);
    EXPECT_EQ(InstallRootCertificates(closed, StandInChain()), E_FAIL);
}

// TRUE discards the pending changes, so an update abandoned on an early return leaves the copied
// file as it was; release() at the commit hands the handle to a committing EndUpdateResourceW
// instead.
void DiscardResourceUpdate(HANDLE update) noexcept { EndUpdateResourceW(update, TRUE); }
using unique_resource_update = unique_any<null_handle_traits<HANDLE, &DiscardResourceUpdate>>;

// The test program is copied to the temp directory and a "CER" resource is written into the copy,
// so nothing is written into the running executable.
TEST(ResourceCertificates, AreTheModulesCerResourcesByName) {
    wchar_t self[MAX_PATH];
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring copy =
        std::wstring(temp) + L"wayfarer-cer-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
    // Deletes the copy on every way out, skips and failed assertions included. The module is
    // declared after it and so is unloaded before the file is deleted.
    struct Remove {
        const std::wstring& path;
        ~Remove() { DeleteFileW(path.c_str()); }
    } remove{copy};

    // These bytes are only compared after loading, never parsed.
    const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x05};
    {
        unique_resource_update update(BeginUpdateResourceW(copy.c_str(), FALSE));
        if (!update) {
            GTEST_SKIP() << "BeginUpdateResourceW failed (" << GetLastError() << ")";
        }
        // Written in upper case under a neutral language; Load with "Root_CA" must still find it.
        ASSERT_TRUE(UpdateResourceW(update.get(), L"CER", L"ROOT_CA",
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                    const_cast<uint8_t*>(der.data()), static_cast<DWORD>(der.size())));
        ASSERT_TRUE(EndUpdateResourceW(update.release(), FALSE));
    }
    const unique_hmodule module(LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module);
    const ResourceCertificateBlobs blobs(module.get());
    EXPECT_EQ(blobs.Load("Root_CA"), der) << "names are matched in any case";
    EXPECT_TRUE(blobs.Load("Policy_CA").empty());
    // A default-constructed ResourceCertificateBlobs reads the test program itself, which has no
    // such resource, so it returns empty bytes.
    EXPECT_TRUE(ResourceCertificateBlobs().Load("Root_CA").empty()) << "the test program has none";
}

// Under Wine, deleting from ROOT reports success and keeps the certificate:
// the test removes its certificates from the registry instead.
void RemoveFromSystemStores(const Bytes& der) {
    // The registry key of a certificate is named by its thumbprint; registry key names ignore
    // case, so how the thumbprint is written does not matter.
    const std::wstring thumbprint = Thumbprint(der);
    if (thumbprint.empty()) {
        return;
    }
    // Deletes from Root, CA and Disallowed under both the user's and the machine's keys; failures,
    // such as a key that is absent or a machine key that cannot be written, are ignored.
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const wchar_t* store : {L"Root", L"CA", L"Disallowed"}) {
            RegDeleteTreeW(root, (std::wstring(L"Software\\Microsoft\\SystemCertificates\\") + store +
                                  L"\\Certificates\\" + thumbprint)
                                     .c_str());
        }
    }
}

void PutInSystemStore(const std::wstring& name, StoreLocation where, const Bytes& der) {
    // The user's store is opened with CertOpenSystemStoreW; the machine's is opened through
    // CERT_SYSTEM_STORE_LOCAL_MACHINE.
    const unique_hcertstore store(
        where == StoreLocation::User
            ? CertOpenSystemStoreW(0, name.c_str())
            : CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name.c_str()));
    ASSERT_TRUE(store);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 nullptr));
}

// The one test on the real stores; it takes its certificates out again.
TEST(SystemCertificateStoresTest, TheUsersAndTheMachinesRealStores) {
    if (!StandInsMade()) {
        GTEST_SKIP() << "this Wine cannot make self-signed certificates";
    }
    // Starts with the bytes from StandIns() so that whatever the install adds is removed as well;
    // the look-alikes are appended below.
    std::vector<Bytes> planted;
    for (const auto& entry : StandIns().blobs) {
        planted.push_back(entry.second);
    }
    // Captures planted by reference, so certificates added to it later are removed too.
    const auto removeAll = [&planted] {
        for (const Bytes& der : planted) {
            RemoveFromSystemStores(der);
        }
    };
    // Runs removeAll on every way out of the test, including failed assertions.
    struct Cleanup {
        const decltype(removeAll)& remove;
        ~Cleanup() { remove(); }
    } cleanup{removeAll};

    // Look-alikes of all five go into the user's real ROOT and CA before the check.
    for (const auto& certificate : kCfcaChain) {
        planted.push_back(SelfMade(certificate));
        PutInSystemStore(StoreName(certificate.store), StoreLocation::User, planted.back());
    }
    // Without an opener, SystemCertificateStores works on the system stores.
    SystemCertificateStores stores(StandIns());
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL) << "certificates with the names only";
    EXPECT_EQ(InstallRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
    EXPECT_EQ(FindCertificateByThumbprint(OpenSystemStore(L"ROOT", StoreLocation::User),
                                          StandInThumbprint("Root_CA")),
              S_OK);
    EXPECT_EQ(FindCertificateByThumbprint(OpenSystemStore(L"CA", StoreLocation::User),
                                          StandInThumbprint("Operation_CA2")),
              S_OK);

    const Bytes& distrusted = StandIns().blobs.at("Operation_CA1");
    // In each location, distrusting Operation_CA1 fails the check. Removing it deletes it from CA
    // as well, so it is put back into the user's CA before the check passes again.
    for (const StoreLocation where : {StoreLocation::User, StoreLocation::Machine}) {
        SCOPED_TRACE(where == StoreLocation::User ? "the user's Disallowed" : "the machine's Disallowed");
        PutInSystemStore(L"Disallowed", where, distrusted);
        EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
        RemoveFromSystemStores(distrusted);  // from "CA" too
        PutInSystemStore(L"CA", StoreLocation::User, distrusted);
        EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);
    }

    // The machine's own store, read-only, is looked at too.
    RemoveFromSystemStores(StandIns().blobs.at("Policy_CA"));
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL);
    PutInSystemStore(L"CA", StoreLocation::Machine, StandIns().blobs.at("Policy_CA"));
    EXPECT_EQ(FindCertificateByThumbprint(OpenSystemStore(L"CA", StoreLocation::Machine),
                                          StandInThumbprint("Policy_CA")),
              S_OK);
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), S_OK);

    // Removes everything before the last check, which must then fail. The Cleanup destructor
    // repeats the removal, and the keys it no longer finds are ignored.
    removeAll();
    EXPECT_EQ(CheckRootCertificates(stores, StandInChain()), E_FAIL) << "the stand-ins are gone again";
}

}  // namespace
}  // namespace wayfarer
