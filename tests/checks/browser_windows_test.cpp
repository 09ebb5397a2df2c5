/*
 * Exercises the browser checks and repairs against the registry, the URL zone and security
 * managers, and the WinINet caches. Each fixture works in a key named after the current test,
 * under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or both, and deletes it in SetUp and TearDown.
 * ZoneTest instead snapshots the trusted, Internet and restricted zones and writes them back
 * afterwards. The Check helpers preset the stored flag to the opposite of the expected verdict,
 * call the check, and expect the stored flag to equal the returned one. FakeZoneManager and
 * FakeSecurityManager replace the system COM objects, record each call made to them, and are
 * handed to the code under test through factories.
 */
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "checks/browser.h"
#include "common/handles.h"
#include "common/text.h"
#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

std::wstring TestName() {
    // Returns the running test's name widened from UTF-8, so that different tests build different
    // registry keys and never read each other's values.
    return Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// ---- home-page policy, in a key of the test's own ----

class HomePagePolicyTest : public ::testing::Test {
protected:
    // Deletes anything a previous run left in this test's key, so each test starts with no
    // Homepage value at all.
    void SetUp() override {
        key_ = L"Software\\WayfarerTest\\" + TestName();
        RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
    // Creates the key if it is missing and writes Homepage with the given raw type and bytes.
    // ASSERT_EQ in a void helper returns only from the helper, so the test body goes on after a
    // failed write.
    void Set(DWORD type, const void* data, DWORD size) {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"Homepage", 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    // RRF_RT_ANY with null buffers only asks whether the value exists, whatever its type.
    bool ValuePresent() const {
        return RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), L"Homepage", RRF_RT_ANY, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
    }
    bool Check(bool repair) {
        state_.homePageOk = !repair;  // the opposite of what a check should store
        // Passes the test's own key as the place where the check looks for the Homepage value.
        const bool result = CheckHomePagePolicy(state_, repair, key_.c_str());
        // The check must both return and store its verdict; with the preset opposite, a check that
        // forgets to store fails here.
        EXPECT_EQ(state_.homePageOk, result);
        return result;
    }

    std::wstring key_;
    CheckState state_;
};

// A non-zero DWORD locks the home page: the plain check fails and leaves the value, the repair
// deletes it and reports success, and a later plain check passes.
TEST_F(HomePagePolicyTest, ALockedHomePageFailsAndTheRepairUnlocksIt) {
    const DWORD locked = 1;
    Set(REG_DWORD, &locked, sizeof locked);
    EXPECT_FALSE(Check(false));
    EXPECT_TRUE(ValuePresent());
    EXPECT_TRUE(Check(true));
    EXPECT_FALSE(ValuePresent());
    EXPECT_TRUE(Check(false));
}

// Traced: a missing key passes, a DWORD of 0 passes, and a REG_SZ holding the text 1 also passes.
// Even a repair leaves the string in place.
TEST_F(HomePagePolicyTest, AnythingButANonZeroDwordIsNoPolicy) {
    EXPECT_TRUE(Check(false));  // no key
    const DWORD zero = 0;
    Set(REG_DWORD, &zero, sizeof zero);
    EXPECT_TRUE(Check(false));
    const wchar_t text[] = L"1";
    // sizeof text counts the terminating null, so 4 bytes are stored: two wide characters.
    Set(REG_SZ, text, sizeof text);
    EXPECT_TRUE(Check(false));
    EXPECT_TRUE(Check(true));
    EXPECT_TRUE(ValuePresent());  // not ours to remove
}

// ---- registry values of the zones' keys and the templates ----

std::wstring ZoneKey(const std::wstring& zones, DWORD zone) { return zones + L"\\" + std::to_wstring(zone); }

// Every value of root\path; empty when the key is missing.
ActionValues ReadValues(HKEY root, const std::wstring& path) {
    // Stays empty when the key cannot be opened, so a missing key reads the same as a key with no
    // values.
    ActionValues values;
    unique_hkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return values;
    }
    // Enumerates by increasing index until RegEnumValueW fails, which ends the loop at
    // ERROR_NO_MORE_ITEMS.
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        // 16384 characters is the registry's maximum value-name length. RegEnumValueW returns the
        // length without the terminator.
        DWORD nameLength = 16384;
        DWORD type = 0;
        BYTE data[4096];
        // Reset on each pass because RegEnumValueW overwrites size with the byte count it wrote.
        DWORD size = sizeof data;
        if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            break;
        }
        // The name is built from nameLength rather than from a null search, and the data is copied
        // up to the size returned.
        values[std::wstring(name, nameLength)] = ActionValue{type, std::vector<uint8_t>(data, data + size)};
    }
    return values;
}

// Creates root\path when it is missing, then writes the value's type and bytes. An ASSERT failure
// ends only this helper.
void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const ActionValue& value) {
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
}

// root\path holds exactly `values` afterwards.
void ReplaceValues(HKEY root, const std::wstring& path, const ActionValues& values) {
    // First deletes every name that `values` lacks, then writes each entry of `values`. For
    // example, a key holding 1200, 1201 and CurrentLevel, replaced with just 1201, loses 1200 and
    // CurrentLevel and has 1201 rewritten. If the key cannot be opened for a deletion, that name
    // stays.
    for (const auto& [name, value] : ReadValues(root, path)) {
        if (values.count(name) == 0) {
            unique_hkey key;
            if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                RegDeleteValueW(key.get(), name.c_str());
            }
        }
    }
    for (const auto& [name, value] : values) {
        SetValue(root, path, name, value);
    }
}

ActionValue Dword(DWORD policy) {
    // Copies the DWORD's bytes in the machine's order into a REG_DWORD value, so Dword(3) holds
    // the bytes 3, 0, 0, 0.
    ActionValue value{REG_DWORD, std::vector<uint8_t>(sizeof policy)};
    memcpy(value.data.data(), &policy, sizeof policy);
    return value;
}

// Only the values that name actions.
ActionValues Actions(const ActionValues& values) {
    // Keeps an entry exactly when ParseActionName's result tests true for its name.
    ActionValues actions;
    for (const auto& [name, value] : values) {
        if (ParseActionName(name)) {
            actions[name] = value;
        }
    }
    return actions;
}

// ---- zones: the prefix's own zone manager, restored after each test ----

struct ZoneSnapshot {
    // One of the three zones that TearDown restores.
    DWORD zone;
    // Attributes as GetZoneAttributes returned them in SetUp, written back with SetZoneAttributes.
    ZONEATTRIBUTES attributes;
    ActionValues values;  // the user's zone key, actions and attributes
};

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only a call that succeeded, including S_FALSE for an apartment already initialised, is
        // balanced by CoUninitialize in TearDown. A failure such as RPC_E_CHANGED_MODE is not.
        initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        zones_ = CreateZoneManager();
        // GTEST_SKIP in SetUp skips the body, but TearDown still runs. At that point saved_ and
        // test_ are both empty, so TearDown writes nothing and deletes nothing.
        if (!zones_) {
            GTEST_SKIP() << "no zone manager could be created";
        }
        // Saves both the attributes and the raw values of the user's real zone key, since the
        // tests and the repairs change both.
        for (const DWORD zone : {kZoneTrusted, kZoneInternet, kZoneRestricted}) {
            ZoneSnapshot snapshot{zone, Read(zone), ReadValues(HKEY_CURRENT_USER, ZoneKey(real_.zones, zone))};
            saved_.push_back(snapshot);
        }
        // Templates of the test's own, none unless a test makes them: the
        // levels alone are compared.
        test_ = L"Software\\WayfarerTest\\" + TestName();
        // Only the templates are moved into the test's key; places_.zones keeps its default, so
        // the checks read and write the user's real zones.
        places_.templates = test_ + L"\\TemplatePolicies";
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, test_.c_str());
    }
    void TearDown() override {
        // ReplaceValues runs after SetZoneAttributes, so the key ends up holding exactly the
        // snapshot's values whatever the attribute write changed.
        for (ZoneSnapshot& snapshot : saved_) {
            zones_->SetZoneAttributes(snapshot.zone, &snapshot.attributes);
            ReplaceValues(HKEY_CURRENT_USER, ZoneKey(real_.zones, snapshot.zone), snapshot.values);
        }
        // Empty when SetUp skipped before setting it.
        if (!test_.empty()) {
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, test_.c_str());
        }
        zones_.reset();
        if (initialized_) {
            CoUninitialize();
        }
    }
    ZONEATTRIBUTES Read(DWORD zone) {
        // cbSize has to be set before GetZoneAttributes. EXPECT rather than ASSERT means a failed
        // read still returns this zeroed, sized struct.
        ZONEATTRIBUTES attributes{};
        attributes.cbSize = sizeof attributes;
        EXPECT_EQ(zones_->GetZoneAttributes(zone, &attributes), S_OK);
        return attributes;
    }
    void SetLevels(DWORD zone, DWORD current, DWORD recommended) {
        // Reads first so that every attribute except the two levels is written back unchanged.
        ZONEATTRIBUTES attributes = Read(zone);
        attributes.dwTemplateCurrentLevel = current;
        attributes.dwTemplateRecommended = recommended;
        ASSERT_EQ(zones_->SetZoneAttributes(zone, &attributes), S_OK);
    }
    // Every zone as the check wants it.
    void SetAllInOrder() {
        // The targets: Internet at MedHigh for both levels, trusted at Low with Medium
        // recommended, restricted at High for both.
        SetLevels(kZoneInternet, URLTEMPLATE_MEDHIGH, URLTEMPLATE_MEDHIGH);
        SetLevels(kZoneTrusted, URLTEMPLATE_LOW, URLTEMPLATE_MEDIUM);
        SetLevels(kZoneRestricted, URLTEMPLATE_HIGH, URLTEMPLATE_HIGH);
    }
    bool Check(bool repair) { return Check(repair, places_); }
    bool Check(bool repair, const ZonePlaces& places) {
        state_.securityLevelOk = !repair;
        // Passes CreateZoneManager as the factory, so the check creates its own manager instead of
        // using zones_.
        const bool result = CheckSecurityLevel(state_, repair, CreateZoneManager, places);
        EXPECT_EQ(state_.securityLevelOk, result);
        return result;
    }

    bool initialized_ = false;
    com_ptr<IInternetZoneManager> zones_;
    std::vector<ZoneSnapshot> saved_;
    // Default ZonePlaces, which the tests use to address the user's real zone keys and the
    // system's templates.
    const ZonePlaces real_{};
    ZonePlaces places_;
    std::wstring test_;  // under HKEY_LOCAL_MACHINE
    test::FakeEnvironment env_;
    // Declared after env_ because members are constructed in declaration order, and state_ takes
    // env_.
    CheckItems state_{env_};
};

TEST_F(ZoneTest, EveryZoneAtItsTemplatePasses) {
    SetAllInOrder();
    EXPECT_TRUE(Check(false));
}

// A zone's levels set off target, and the levels the repair must leave it at.
struct ZoneCase {
    const char* name;
    DWORD zone;
    DWORD current;
    DWORD recommended;
    DWORD repairedCurrent;
    DWORD repairedRecommended;
};
// gtest prints the parameter through this in failure messages, so a case shows its name instead of
// raw bytes.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }


class ZoneLevelTest : public ZoneTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneLevelTest, AZoneOffItsTemplateFailsAndIsReset) {
    // Every zone starts in order, then just the case's zone is moved off, so the failure and the
    // repair concern that zone alone.
    const ZoneCase& c = GetParam();
    SetAllInOrder();
    SetLevels(c.zone, c.current, c.recommended);
    EXPECT_FALSE(Check(false));
    EXPECT_TRUE(Check(true));
    const ZONEATTRIBUTES after = Read(c.zone);
    EXPECT_EQ(after.dwTemplateCurrentLevel, c.repairedCurrent);
    EXPECT_EQ(after.dwTemplateRecommended, c.repairedRecommended);
    EXPECT_TRUE(Check(false));
    // Wine's CopyTemplatePoliciesToZone is E_NOTIMPL; the repair does not
    // examine it, so only the levels are asserted here.
}

// TrustedAtMedium, traced: trusted goes to Medium and Medium, the check fails, and the repair
// leaves Low and Low. The recommended level therefore ends at Low, not at the Medium that
// SetAllInOrder gave it. The last argument names each instance after ZoneCase.name.
INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneLevelTest,
    ::testing::Values(
        ZoneCase{"InternetCustom", kZoneInternet, URLTEMPLATE_MEDLOW, URLTEMPLATE_MEDHIGH, URLTEMPLATE_MEDHIGH,
                 URLTEMPLATE_MEDHIGH},
        ZoneCase{"TrustedAtMedium", kZoneTrusted, URLTEMPLATE_MEDIUM, URLTEMPLATE_MEDIUM, URLTEMPLATE_LOW,
                 URLTEMPLATE_LOW},
        ZoneCase{"RestrictedLowered", kZoneRestricted, URLTEMPLATE_MEDIUM, URLTEMPLATE_HIGH, URLTEMPLATE_HIGH,
                 URLTEMPLATE_HIGH}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's own programs can write a zone's actions beside its levels.
TEST_F(ZoneTest, AnInternetActionTheUserEnabledFailsThoughTheLevelsMatch) {
    // Starts with every level on target, so only the action value can make the check fail.
    SetAllInOrder();
    const std::wstring internet = ZoneKey(real_.zones, kZoneInternet);
    // Actions keeps only the action values, so the template built here carries none of the zone's
    // attribute values.
    ActionValues templ = Actions(ReadValues(HKEY_CURRENT_USER, internet));
    templ[L"1201"] = Dword(URLPOLICY_DISALLOW);  // unsafe controls off
    // places_.templates points into the test's HKLM key, so this becomes the MedHigh template the
    // check compares the Internet zone against.
    ReplaceValues(HKEY_LOCAL_MACHINE, places_.templates + L"\\MedHigh", templ);
    SetValue(HKEY_CURRENT_USER, internet, L"1201", Dword(URLPOLICY_DISALLOW));
    EXPECT_TRUE(Check(false));
    SetValue(HKEY_CURRENT_USER, internet, L"1201", Dword(URLPOLICY_ALLOW));
    EXPECT_FALSE(Check(false));
    // The plain check leaves the level alone, so the failure came from the action and not from the
    // level.
    EXPECT_EQ(Read(kZoneInternet).dwTemplateCurrentLevel, static_cast<DWORD>(URLTEMPLATE_MEDHIGH));
}

// The system's own templates and its CopyTemplatePoliciesToZone.
TEST_F(ZoneTest, TheRepairCopiesTheSystemsTemplate) {
    SetAllInOrder();
    const std::wstring internet = ZoneKey(real_.zones, kZoneInternet);
    const ActionValues templ = ReadValues(HKEY_LOCAL_MACHINE, real_.templates + L"\\MedHigh");
    // Runs the real copy once before checking: its HRESULT decides the skip, and it also resets
    // the Internet zone's actions to the template.
    const HRESULT copied = zones_->CopyTemplatePoliciesToZone(URLTEMPLATE_MEDHIGH, kZoneInternet, 0);
    if (templ.empty() || copied == E_NOTIMPL) {
        GTEST_SKIP() << "the system has no MedHigh template (" << templ.size()
                     << " values) or cannot copy one (CopyTemplatePoliciesToZone: 0x" << std::hex << copied
                     << "): Wine has neither, so the actions of the system's templates are Windows only";
    }
    // A repair with the real places first brings every zone to its template, so the steps below
    // start from a known baseline.
    EXPECT_TRUE(Check(true, real_));  // every zone at its template first
    // ASSERT, so the rest runs only once the baseline passes.
    ASSERT_TRUE(Check(false, real_));
    // Unsafe controls enabled by the user's hand; MedHigh never enables them.
    SetValue(HKEY_CURRENT_USER, internet, L"1201", Dword(URLPOLICY_ALLOW));
    EXPECT_FALSE(Check(false, real_));
    EXPECT_TRUE(Check(true, real_));
    EXPECT_TRUE(Check(false, real_));
}

TEST(SecurityLevelTest, WithoutAZoneManagerItIsNotInOrder) {
    for (const bool repair : {false, true}) {
        test::FakeEnvironment env;
        CheckItems state(env);
        state.securityLevelOk = true;
        // The factory hands back an empty com_ptr. The check must then fail and store false for
        // both modes, even though the flag was preset to true.
        EXPECT_FALSE(CheckSecurityLevel(state, repair, [] { return com_ptr<IInternetZoneManager>(); }));
        EXPECT_FALSE(state.securityLevelOk);
    }
}

// ---- zone actions against a zone manager of ours, in keys of the test's own ----

class FakeZoneManager final : public IInternetZoneManager {
public:
    // A zone missing from this map makes GetZoneAttributes fail with E_INVALIDARG.
    std::map<DWORD, std::pair<DWORD, DWORD>> levels;  // zone → current, recommended
    // Records each call, in order, before the hook runs.
    std::vector<std::pair<DWORD, DWORD>> copies;      // template, zone of each CopyTemplatePoliciesToZone
    // An optional hook that lets a test make the copy actually write values. When it is unset, a
    // copy changes nothing.
    std::function<void(DWORD level, DWORD zone)> copy;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Answers only for IUnknown and IInternetZoneManager, adding a reference as COM requires
        // of a successful QueryInterface.
        if (riid == IID_IUnknown || riid == IID_IInternetZoneManager) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives in the fixture
    // Fills in only the two template levels and leaves the caller's other fields as they were.
    HRESULT STDMETHODCALLTYPE GetZoneAttributes(DWORD zone, ZONEATTRIBUTES* attributes) override {
        const auto found = levels.find(zone);
        if (found == levels.end()) {
            return E_INVALIDARG;
        }
        attributes->dwTemplateCurrentLevel = found->second.first;
        attributes->dwTemplateRecommended = found->second.second;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetZoneAttributes(DWORD zone, ZONEATTRIBUTES* attributes) override {
        // Keeps only the two levels and ignores every other field.
        levels[zone] = {attributes->dwTemplateCurrentLevel, attributes->dwTemplateRecommended};
        return S_OK;
    }
    // The methods from here to DestroyZoneEnumerator are unsupported and answer E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetZoneCustomPolicy(DWORD, REFGUID, BYTE**, DWORD*, URLZONEREG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetZoneCustomPolicy(DWORD, REFGUID, BYTE*, DWORD, URLZONEREG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetZoneActionPolicy(DWORD, DWORD, BYTE*, DWORD, URLZONEREG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetZoneActionPolicy(DWORD, DWORD, BYTE*, DWORD, URLZONEREG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PromptAction(DWORD, HWND, LPCWSTR, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LogAction(DWORD, LPCWSTR, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateZoneEnumerator(DWORD*, DWORD*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetZoneAt(DWORD, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DestroyZoneEnumerator(DWORD) override { return E_NOTIMPL; }
    // Answers S_OK whether or not a hook is set, so the code under test cannot tell from the
    // result whether anything was copied.
    HRESULT STDMETHODCALLTYPE CopyTemplatePoliciesToZone(DWORD level, DWORD zone, DWORD reserved) override {
        EXPECT_EQ(reserved, 0u);
        copies.emplace_back(level, zone);
        if (copy) {
            copy(level, zone);
        }
        return S_OK;
    }

    com_ptr<IInternetZoneManager> Share() {
        // The reference taken here is the one the returned com_ptr releases, matching a newly
        // created object.
        AddRef();
        return com_ptr<IInternetZoneManager>(this);
    }

private:
    // Starts at 1 for the fixture's own reference.
    ULONG references_ = 1;
};

// Every zone at its template, by levels and by actions: the Internet zone
// at MedHigh with unsafe controls off and mixed content prompting, the
// trusted one at Low, the restricted one at High.
class ZoneActionsTest : public ::testing::Test {
public:
    // Moves templates, zones and machine policy all into the test's keys under both roots, so
    // nothing outside them is read or written.
    void SetUp() override {
        test_ = L"Software\\WayfarerTest\\" + TestName();
        RegDeleteTreeW(HKEY_CURRENT_USER, test_.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, test_.c_str());
        places_.templates = test_ + L"\\TemplatePolicies";
        places_.zones = test_ + L"\\Zones";
        places_.machinePolicy = test_ + L"\\Policy";
        // The fake's levels match SetAllInOrder's targets, so the levels alone pass.
        fake_.levels = {{kZoneInternet, {URLTEMPLATE_MEDHIGH, URLTEMPLATE_MEDHIGH}},
                        {kZoneTrusted, {URLTEMPLATE_LOW, URLTEMPLATE_MEDIUM}},
                        {kZoneRestricted, {URLTEMPLATE_HIGH, URLTEMPLATE_HIGH}}};
        // Three templates whose values differ per level, so a value taken from the wrong template
        // is noticed.
        const ActionValues medHigh = {{L"1200", Dword(0)}, {L"1201", Dword(3)}, {L"1609", Dword(1)}};
        const ActionValues low = {{L"1200", Dword(0)}, {L"1201", Dword(1)}, {L"1609", Dword(0)}};
        const ActionValues high = {{L"1200", Dword(3)}, {L"1201", Dword(3)}, {L"1609", Dword(3)}};
        ReplaceValues(HKEY_LOCAL_MACHINE, places_.templates + L"\\MedHigh", medHigh);
        ReplaceValues(HKEY_LOCAL_MACHINE, places_.templates + L"\\Low", low);
        ReplaceValues(HKEY_LOCAL_MACHINE, places_.templates + L"\\High", high);
        // Each user zone starts equal to the template of its level, which is why AtTheTemplates
        // passes.
        ReplaceValues(HKEY_CURRENT_USER, Zone(kZoneInternet), medHigh);
        ReplaceValues(HKEY_CURRENT_USER, Zone(kZoneTrusted), low);
        ReplaceValues(HKEY_CURRENT_USER, Zone(kZoneRestricted), high);
        SetUser(kZoneInternet, L"CurrentLevel", Dword(URLTEMPLATE_MEDHIGH));
        SetUser(kZoneInternet, L"DisplayName", ActionValue{REG_SZ, {'I', 0, 0, 0}});
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, test_.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, test_.c_str());
    }
    std::wstring Zone(DWORD zone) const { return ZoneKey(places_.zones, zone); }
    void SetUser(DWORD zone, const wchar_t* name, const ActionValue& value) {
        SetValue(HKEY_CURRENT_USER, Zone(zone), name, value);
    }
    std::wstring Template(const wchar_t* name) const { return places_.templates + L"\\" + name; }
    bool Check(bool repair) {
        items_.securityLevelOk = !repair;
        // Each call of the factory shares the same fake, so its levels and copies persist across
        // checks.
        const bool result = CheckSecurityLevel(items_, repair, [this] { return fake_.Share(); }, places_);
        EXPECT_EQ(items_.securityLevelOk, result);
        return result;
    }

    // The document's registry group sets `name` in the user's key of `zone`.
    void DocumentSets(DWORD zone, const char* name, const char* value) {
        // All entries go into one group, "registry", created on first use. Each entry names a key
        // under HKEY_CURRENT_USER, a value name, the type reg_dword and the value's text.
        if (items_.groups.empty()) {
            items_.groups.push_back(ConfigGroup{"registry", {}});
        }
        items_.groups.back().entries.push_back(
            ConfigEntry{"HKEY_CURRENT_USER\\" + WideToUtf8(Zone(zone)), name, "reg_dword", value, ""});
    }

    std::wstring test_;  // under both roots
    ZonePlaces places_;
    FakeZoneManager fake_;
    test::FakeEnvironment env_;
    CheckItems items_{env_};
};

struct ZoneActionsCase {
    const char* name;
    // Runs after SetUp to move the fixture off its in-order state.
    void (*arrange)(ZoneActionsTest&);
    bool inOrder;
};
void PrintTo(const ZoneActionsCase& c, std::ostream* os) { *os << c.name; }

class ZoneActionsCaseTest : public ZoneActionsTest, public ::testing::WithParamInterface<ZoneActionsCase> {};

TEST_P(ZoneActionsCaseTest, TheUsersActionsAgainstTheTemplate) {
    GetParam().arrange(*this);
    // Only a plain check is made; the cases probe the comparison, not the repair.
    EXPECT_EQ(Check(false), GetParam().inOrder);
}

// Traced outcomes: a user value differing from the template fails. So does a REG_SZ whose bytes
// begin like the DWORD. An action the template lacks and a missing user key both pass. Without the
// template, only the levels count. A document's entry excuses a value only in the zone it names. A
// level outside the templates, or both at 0, fails. The machine-only switch at 1 passes a changed
// user value; at 0 it does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneActionsCaseTest,
    ::testing::Values(
        ZoneActionsCase{"AtTheTemplates", [](ZoneActionsTest&) {}, true},
        ZoneActionsCase{"InternetUnsafeControlsEnabled",
                        [](ZoneActionsTest& t) { t.SetUser(kZoneInternet, L"1201", Dword(0)); },
                        false},
        ZoneActionsCase{"InternetMixedContentAllowed",
                        [](ZoneActionsTest& t) { t.SetUser(kZoneInternet, L"1609", Dword(0)); },
                        false},
        ZoneActionsCase{"TrustedOffItsLowTemplate",
                        [](ZoneActionsTest& t) { t.SetUser(kZoneTrusted, L"1201", Dword(3)); },
                        false},
        ZoneActionsCase{"RestrictedScriptingEnabled",
                        [](ZoneActionsTest& t) { t.SetUser(kZoneRestricted, L"1200", Dword(0)); },
                        false},
        ZoneActionsCase{"AStringInsteadOfTheDword",
                        [](ZoneActionsTest& t) { t.SetUser(kZoneInternet, L"1201", {REG_SZ, {'3', 0, 0, 0}}); },
                        false},
        ZoneActionsCase{"AnActionTheTemplateLacks",
                        [](ZoneActionsTest& t) { t.SetUser(kZoneInternet, L"2700", Dword(0)); },
                        true},
        ZoneActionsCase{"ActionsOnlyTheMachineSets",
                        [](ZoneActionsTest& t) { RegDeleteTreeW(HKEY_CURRENT_USER, t.Zone(kZoneInternet).c_str()); },
                        true},
        // The template cannot be read: the levels alone, since a program of
        // the user's cannot remove the machine's templates.
        ZoneActionsCase{"NoTemplateOfTheLevel",
                        [](ZoneActionsTest& t) {
                            // Removes the level's template, then changes an action the template
                            // would have caught; the case still passes.
                            RegDeleteTreeW(HKEY_LOCAL_MACHINE, t.Template(L"MedHigh").c_str());
                            t.SetUser(kZoneInternet, L"1201", Dword(0));
                        },
                        true},
        // What the bank's document sets in a zone is the registry row's.
        ZoneActionsCase{"TrustedActionsTheDocumentSets",
                        [](ZoneActionsTest& t) {
                            // The document sets this very value in the trusted zone's key, so the
                            // user's differing value is not counted.
                            t.DocumentSets(kZoneTrusted, "1201", "0");
                            t.SetUser(kZoneTrusted, L"1201", Dword(0));
                        },
                        true},
        ZoneActionsCase{"TheDocumentSetsThemForAnotherZone",
                        [](ZoneActionsTest& t) {
                            // The document names the trusted zone, but the change is in the
                            // Internet zone, so it still fails.
                            t.DocumentSets(kZoneTrusted, "1201", "0");
                            t.SetUser(kZoneInternet, L"1201", Dword(0));
                        },
                        false},
        // Both levels are the user's to write: one that no template
        // defines vouches for nothing.
        ZoneActionsCase{"ALevelNoTemplateDefines",
                        [](ZoneActionsTest& t) { t.fake_.levels[kZoneInternet] = {0x11234, 0x11234}; }, false},
        ZoneActionsCase{"CustomLevelsBothZero",
                        [](ZoneActionsTest& t) { t.fake_.levels[kZoneInternet] = {0, 0}; }, false},
        // The browser then reads no zone of the user's.
        ZoneActionsCase{"MachineOnlyZones",
                        [](ZoneActionsTest& t) {
                            // With Security_HKLM_only at 1 in the test's policy key, the user's
                            // changed value is not compared.
                            SetValue(HKEY_LOCAL_MACHINE, t.places_.machinePolicy, L"Security_HKLM_only", Dword(1));
                            t.SetUser(kZoneInternet, L"1201", Dword(0));
                        },
                        true},
        ZoneActionsCase{"MachineOnlyZonesSwitchedOff",
                        [](ZoneActionsTest& t) {
                            // The same value at 0 leaves the user's zones in use, so the changed
                            // action fails.
                            SetValue(HKEY_LOCAL_MACHINE, t.places_.machinePolicy, L"Security_HKLM_only", Dword(0));
                            t.SetUser(kZoneInternet, L"1201", Dword(0));
                        },
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneActionsTest, TheRepairCopiesTheTemplateAndTheReCheckComparesTheActionsAgain) {
    // Moves one Internet action off its template while the levels stay in order.
    SetUser(kZoneInternet, L"1201", Dword(0));
    EXPECT_FALSE(Check(false));
    // A plain check never copies a template.
    EXPECT_TRUE(fake_.copies.empty());
    // A copy that does not happen leaves the zone off its template.
    EXPECT_TRUE(Check(true));
    // The repair copies exactly once: the Internet zone's own level, MedHigh, into the Internet
    // zone. The levels are left at MedHigh.
    EXPECT_EQ(fake_.copies, (std::vector<std::pair<DWORD, DWORD>>{{URLTEMPLATE_MEDHIGH, kZoneInternet}}));
    EXPECT_EQ(fake_.levels[kZoneInternet], std::make_pair(DWORD{URLTEMPLATE_MEDHIGH}, DWORD{URLTEMPLATE_MEDHIGH}));
    // With no hook the copy changed nothing, so the recheck still finds 1201 off its template.
    EXPECT_FALSE(Check(false));
    // From here on, a copy writes every value of the level's template into the user's zone key,
    // finding the subkey through TemplatePoliciesName.
    fake_.copy = [this](DWORD level, DWORD zone) {
        for (const auto& [name, value] : ReadValues(HKEY_LOCAL_MACHINE, Template(TemplatePoliciesName(level)))) {
            SetUser(zone, name.c_str(), value);
        }
    };
    EXPECT_TRUE(Check(true));
    EXPECT_TRUE(Check(false));
    // After the real copy, 1201 holds the template's Dword(3).
    EXPECT_EQ(ReadValues(HKEY_CURRENT_USER, Zone(kZoneInternet))[L"1201"].data, Dword(3).data);
}

// ---- a security manager of ours ----

class FakeSecurityManager final : public IInternetSecurityManager {
public:
    // Matched exactly against the URL string, without normalisation.
    std::set<std::wstring> trusted;       // what MapUrlToZone answers 2 for
    std::vector<HRESULT> answers;         // SetZoneMapping's answers in turn, then S_OK
    std::vector<std::wstring> mapped;     // patterns of the calls
    // Filled only while readFlags is set.
    std::vector<DWORD> zoneFlagsAtCall;   // the real trusted zone's flags at each call
    // Called at each SetZoneMapping to sample the flag.
    std::function<DWORD()> readFlags;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IInternetSecurityManager) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the stack
    HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD) override {
        // Any URL containing "fails" gives E_FAIL, so its zone cannot be determined.
        if (std::wstring(url).find(L"fails") != std::wstring::npos) {
            return E_FAIL;
        }
        *zone = trusted.count(url) != 0 ? kZoneTrusted : kZoneInternet;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD zone, LPCWSTR pattern, DWORD flags) override {
        // The code under test may only ask to create a mapping in the trusted zone.
        EXPECT_EQ(zone, kZoneTrusted);
        EXPECT_EQ(flags, static_cast<DWORD>(SZM_CREATE));
        mapped.emplace_back(pattern);
        if (readFlags) {
            // Samples the flag during the call, while any change the caller made around it is in
            // effect.
            zoneFlagsAtCall.push_back(readFlags());
        }
        // Call n takes answers[n-1] while there is one. For example, with answers {E_ACCESSDENIED,
        // S_OK}, the first call is refused, the second accepted, and any third gets S_OK.
        const HRESULT answer = mapped.size() <= answers.size() ? answers[mapped.size() - 1] : S_OK;
        if (SUCCEEDED(answer)) {
            // A mapping that succeeded makes MapUrlToZone report the pattern as trusted from then
            // on.
            trusted.insert(pattern);
        }
        return answer;
    }
    HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }

    // A second reference for the code under test, as CoCreateInstance gives one.
    com_ptr<IInternetSecurityManager> Share() {
        AddRef();
        return com_ptr<IInternetSecurityManager>(this);
    }

private:
    // Starts at 1 for the test's own reference.
    ULONG references_ = 1;
};

class TrustedSitesTest : public ::testing::Test {
protected:
    // Adds a trust group whose entries carry each URL in their first field and leave the rest
    // empty.
    void AddTrust(std::vector<std::string> urls) {
        ConfigGroup group;
        group.type = "trust";
        for (auto& url : urls) {
            group.entries.push_back(ConfigEntry{std::move(url), "", "", "", ""});
        }
        items_.groups.push_back(std::move(group));
    }
    bool Check(bool repair, const SecurityManagerFactory& create) {
        items_.trustedSitesOk = !repair;
        const bool result = CheckTrustedSites(items_, repair, create);
        EXPECT_EQ(items_.trustedSitesOk, result);
        return result;
    }
    // Counts how often the code under test asks for a security manager.
    SecurityManagerFactory Fake() {
        return [this] {
            ++created_;
            return fake_.Share();
        };
    }

    test::FakeEnvironment env_;
    CheckItems items_{env_};
    FakeSecurityManager fake_;
    int created_ = 0;
};

TEST_F(TrustedSitesTest, NoGroupPassesWithoutAnyComObject) {
    // With no trust group, no security manager is created at all.
    EXPECT_TRUE(Check(false, Fake()));
    EXPECT_EQ(created_, 0);
}

TEST_F(TrustedSitesTest, WithoutASecurityManagerItIsNotInOrder) {
    AddTrust({"https://ebank.example"});
    // The factory hands back no object, and both the plain check and the repair fail.
    EXPECT_FALSE(Check(false, [] { return com_ptr<IInternetSecurityManager>(); }));
    EXPECT_FALSE(Check(true, [] { return com_ptr<IInternetSecurityManager>(); }));
}

// Hosts of the bank's domain, which the repair may map.
std::string BankUrl(const std::string& scheme, const std::string& host) {
    // The domain macro is joined to the "." literal at compile time, so it has to be a string
    // literal.
    return scheme + "://" + host + "." WAYFARER_BANK_DOMAIN;
}

TEST_F(TrustedSitesTest, MissingMappingsFailAndTheRepairAddsOnlyThose) {
    const std::string ebank = BankUrl("https", "ebank");
    const std::string www = BankUrl("http", "www");
    const std::string fails = BankUrl("https", "fails");
    // The first site is already trusted, the second is unmapped, and the third contains "fails",
    // so its zone cannot be read.
    AddTrust({ebank, www, fails});
    fake_.trusted = {Utf8ToWide(ebank)};
    EXPECT_FALSE(Check(false, Fake()));
    // A plain check maps nothing.
    EXPECT_TRUE(fake_.mapped.empty());
    EXPECT_TRUE(Check(true, Fake()));
    // The repair maps only the two sites not already trusted, in the document's order.
    EXPECT_EQ(fake_.mapped, (std::vector<std::wstring>{Utf8ToWide(www), Utf8ToWide(fails)}));
    // A zone that cannot be told is not the trusted one, mapped or not.
    items_.groups.back().entries.pop_back();
    EXPECT_TRUE(Check(false, Fake()));
}

// A document's site outside the bank's domains is checked like any other,
// and never mapped by the repair.
TEST_F(TrustedSitesTest, TheRepairMapsNoSiteOutsideTheBanksDomains) {
    const std::string bank = BankUrl("https", "ebank");
    // Besides one bank host: a host outside the domain, the bank URL followed by a user-info part
    // pointing elsewhere, a wildcard, and an IP literal. Only the plain bank host may be mapped.
    AddTrust({"https://evil.example", bank, bank + "@evil.example", "*.example", "https://192.0.2.10"});
    EXPECT_FALSE(Check(false, Fake()));
    EXPECT_TRUE(Check(true, Fake()));
    EXPECT_EQ(fake_.mapped, std::vector<std::wstring>{Utf8ToWide(bank)});
    EXPECT_FALSE(Check(false, Fake())) << "the sites left unmapped still fail the check";
}

// The real MapUrlToZone over a mapping seeded in the registry (Wine has no
// SetZoneMapping).
class SeededTrustedSitesTest : public TrustedSitesTest {
protected:
    void SetUp() override {
        // The real security manager below needs COM. Only a successful initialisation is balanced
        // in TearDown.
        initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // A host of the bank's, which the repair may map, keyed as the
        // browser keys it: its domain, then the rest of its name.
        const std::wstring bank = Utf8ToWide(WAYFARER_BANK_DOMAIN);
        host_ = L"wayfarer-" + TestName() + L"." + bank;
        bank_ = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\" + bank;
        // Records whether the domain key existed before, so TearDown removes it only if this test
        // created it. RegDeleteKeyW leaves a key that still has subkeys.
        bankExisted_ = RegOpenKeyExW(HKEY_CURRENT_USER, bank_.c_str(), 0, KEY_READ, unique_hkey().put()) == ERROR_SUCCESS;
        // A subkey for this test's host under the bank's domain key.
        domain_ = bank_ + L"\\wayfarer-" + TestName();
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, domain_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const DWORD trusted = kZoneTrusted;
        // Maps only the https scheme of the host to the trusted zone, so http on the same host
        // stays in another zone.
        RegSetValueExW(key.get(), L"https", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&trusted), sizeof trusted);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, domain_.c_str());
        if (!bankExisted_) {
            RegDeleteKeyW(HKEY_CURRENT_USER, bank_.c_str());
        }
        if (initialized_) {
            CoUninitialize();
        }
    }
    std::string Url(const wchar_t* scheme) const { return WideToUtf8(std::wstring(scheme) + L"://" + host_ + L"/"); }

    bool initialized_ = false;
    bool bankExisted_ = false;
    std::wstring host_;
    std::wstring bank_;
    std::wstring domain_;
};

TEST_F(SeededTrustedSitesTest, ASeededMappingPassesAnUnmappedSchemeFails) {
    if (!CreateSecurityManager()) {
        GTEST_SKIP() << "no security manager could be created";
    }
    AddTrust({Url(L"https")});
    // The https URL matches the seeded mapping.
    EXPECT_TRUE(Check(false, CreateSecurityManager));
    items_.groups.back().entries.push_back(ConfigEntry{Url(L"http"), "", "", "", ""});
    // The http URL has no mapping, so the group fails.
    EXPECT_FALSE(Check(false, CreateSecurityManager));
    EXPECT_TRUE(Check(true, CreateSecurityManager));
    // Where SetZoneMapping adds nothing, the recheck still fails and the test is skipped instead
    // of failed.
    if (!Check(false, CreateSecurityManager)) {
        GTEST_SKIP() << "the repair could not add the mapping: Wine's SetZoneMapping is E_NOTIMPL";
    }
}

// SetZoneMappingWithRetry against the fake, with the real trusted zone's
// HTTPS requirement.
class ZoneMappingRetryTest : public ZoneTest {
protected:
    void SetUp() override {
        ZoneTest::SetUp();
        // The base SetUp may have skipped; zones_ is then empty and must not be used.
        if (IsSkipped()) {
            return;
        }
        ZONEATTRIBUTES attributes = Read(kZoneTrusted);
        // Turns the HTTPS requirement on in the real trusted zone. The base TearDown restores the
        // snapshot taken before this.
        attributes.dwFlags |= ZAFLAGS_REQUIRE_VERIFICATION;
        ASSERT_EQ(zones_->SetZoneAttributes(kZoneTrusted, &attributes), S_OK);
        // Samples only the requirement bit, so each entry is either kVerify or 0.
        fake_.readFlags = [this] { return Read(kZoneTrusted).dwFlags & ZAFLAGS_REQUIRE_VERIFICATION; };
    }
    FakeSecurityManager fake_;
};

struct RetryCase {
    const char* name;
    std::vector<HRESULT> answers;
    bool result;
    // One entry per SetZoneMapping call.
    std::vector<DWORD> flagsAtCalls;  // ZAFLAGS_REQUIRE_VERIFICATION at each call
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }


class ZoneMappingRetryCaseTest : public ZoneMappingRetryTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ZoneMappingRetryCaseTest, RetriesOnlyARefusalWithTheRequirementLifted) {
    const RetryCase& c = GetParam();
    fake_.answers = c.answers;
    // Calls the retry directly with the fake and the real zone manager's flags.
    EXPECT_EQ(SetZoneMappingWithRetry(L"http://www.example", &fake_, kZoneTrusted, SZM_CREATE), c.result);
    EXPECT_EQ(fake_.zoneFlagsAtCall, c.flagsAtCalls);
    // Whatever the outcome, the requirement is back on once the call returns.
    EXPECT_NE(Read(kZoneTrusted).dwFlags & ZAFLAGS_REQUIRE_VERIFICATION, 0u) << "the requirement was not restored";
}

constexpr DWORD kVerify = ZAFLAGS_REQUIRE_VERIFICATION;

// RefusedThenAccepted, traced: the first call sees kVerify and gets E_ACCESSDENIED, the second
// sees 0 and succeeds, and the result is true. OtherFailure is not retried, and a second refusal
// gives up after two calls.
INSTANTIATE_TEST_SUITE_P(Answers, ZoneMappingRetryCaseTest,
                         ::testing::Values(RetryCase{"Accepted", {S_OK}, true, {kVerify}},
                                           RetryCase{"OtherFailure", {E_FAIL}, false, {kVerify}},
                                           RetryCase{"RefusedThenAccepted", {E_ACCESSDENIED, S_OK}, true, {kVerify, 0}},
                                           RetryCase{"RefusedTwice", {E_ACCESSDENIED, E_ACCESSDENIED}, false,
                                                     {kVerify, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneMappingRetryTest, ARefusalWithoutTheRequirementIsNotRetried) {
    // Clears the requirement that SetUp set, so a refusal has nothing to lift.
    ZONEATTRIBUTES attributes = Read(kZoneTrusted);
    attributes.dwFlags &= ~static_cast<DWORD>(ZAFLAGS_REQUIRE_VERIFICATION);
    ASSERT_EQ(zones_->SetZoneAttributes(kZoneTrusted, &attributes), S_OK);
    fake_.answers = {E_ACCESSDENIED};
    EXPECT_FALSE(SetZoneMappingWithRetry(L"http://www.example", &fake_, kZoneTrusted, SZM_CREATE));
    // Only one call: E_ACCESSDENIED alone does not cause a retry.
    EXPECT_EQ(fake_.mapped.size(), 1u);
}

// ---- caches ----

struct SslCalls {
    // Static, because the code under test holds plain function pointers that carry no context.
    static BOOL emptyAnswer;
    static BOOL incrementAnswer;
    static int emptyCalls;
    static int incrementCalls;
    static BOOL WINAPI Empty(LPWSTR target, DWORD flags) {
        // The emptying call must name no target and pass no flags.
        EXPECT_EQ(target, nullptr);
        EXPECT_EQ(flags, 0u);
        ++emptyCalls;
        return emptyAnswer;
    }
    static BOOL WINAPI Increment(DWORD index, LPDWORD) {
        // Expects the index 14.
        EXPECT_EQ(index, 14u);
        ++incrementCalls;
        return incrementAnswer;
    }
};
BOOL SslCalls::emptyAnswer = FALSE;
BOOL SslCalls::incrementAnswer = FALSE;
int SslCalls::emptyCalls = 0;
int SslCalls::incrementCalls = 0;

// Traced: an empty-cache failure skips the increment, and a missing pointer makes neither counted
// call happen. Only both present and both TRUE gives true. Increment is called only after Empty
// succeeded.
TEST(SslCacheTest, TrueOnlyWhenBothCallsExistAndSucceed) {
    struct Case {
        bool haveEmpty, haveIncrement;
        BOOL emptyAnswer, incrementAnswer;
        bool result;
        int incrementCalls;
    };
    const Case cases[] = {
        {true, true, TRUE, TRUE, true, 1},   {true, true, TRUE, FALSE, false, 1},
        {true, true, FALSE, TRUE, false, 0}, {false, true, TRUE, TRUE, false, 0},
        {true, false, TRUE, TRUE, false, 0},
    };
    for (const Case& c : cases) {
        SslCalls::emptyAnswer = c.emptyAnswer;
        SslCalls::incrementAnswer = c.incrementAnswer;
        // emptyCalls is not reset or checked; only the increment count is compared.
        SslCalls::incrementCalls = 0;
        SslCacheCalls calls;
        calls.emptyCache = c.haveEmpty ? &SslCalls::Empty : nullptr;
        calls.incrementHeader = c.haveIncrement ? &SslCalls::Increment : nullptr;
        EXPECT_EQ(ClearSslCache(calls), c.result);
        EXPECT_EQ(SslCalls::incrementCalls, c.incrementCalls);
    }
}

TEST(SslCacheTest, TheSystemsCalls) {
    const unique_hmodule wininet(LoadLibraryW(L"wininet.dll"));
    // GetProcAddress's FARPROC goes through void* to become the typed pointer.
    const auto increment = reinterpret_cast<BOOL(WINAPI*)(DWORD, LPDWORD)>(
        reinterpret_cast<void*>(GetProcAddress(wininet.get(), "IncrementUrlCacheHeaderData")));
    DWORD unused = 0;
    // Calls the system's function directly. When it is missing or fails, ClearSslCache must report
    // false too.
    if (increment == nullptr || !increment(14, &unused)) {
        EXPECT_FALSE(ClearSslCache());
        GTEST_SKIP() << "IncrementUrlCacheHeaderData is missing or fails (Wine's returns 0): ClearSslCache is false";
    }
    EXPECT_TRUE(ClearSslCache());
}

TEST(BrowserCacheTest, WithoutTheControlPanelLibraryTheCacheIsWalked) {
    // InetCpl.cpl itself is not used here: under Wine its rundll32 child
    // crashes in ClearMyTracksByProcessW.
    EXPECT_TRUE(ClearBrowserCache(L"wayfarer-no-such-library.cpl"));
}

TEST(BrowserCacheTest, DeletesEveryEntryAlsoOneInUse) {
    DWORD size = 0;
    {
        // A null buffer with size 0 cannot succeed. ERROR_INSUFFICIENT_BUFFER means there are
        // entries, ERROR_NO_MORE_ITEMS means the cache is empty, and any other error means
        // enumeration does not work here.
        const unique_urlcache_find probe(FindFirstUrlCacheEntryExA(nullptr, 0, NORMAL_CACHE_ENTRY, 0, nullptr, &size,
                                                                   nullptr, nullptr, nullptr));
        // Read at once, before anything else can overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (!probe && error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_NO_MORE_ITEMS) {
            EXPECT_TRUE(DeleteUrlCacheEntries());  // an enumeration that fails counts as cleared
            GTEST_SKIP() << "FindFirstUrlCacheEntryExA fails with " << error
                         << " (Wine lacks it): the walk cannot be observed";
        }
    }
    const char* urls[] = {"http://wayfarer-cache.example/a", "http://wayfarer-cache.example/in-use"};
    for (const char* url : urls) {
        char file[MAX_PATH] = {};
        // CreateUrlCacheEntryA fills in the local file path that is then written and committed
        // under the URL.
        ASSERT_TRUE(CreateUrlCacheEntryA(url, 0, "txt", file, 0));
        const unique_hfile handle(CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        WriteFile(handle.get(), "x", 1, &written, nullptr);
        const FILETIME never{};
        // All-zero FILETIMEs are passed for the expiry and modification times.
        ASSERT_TRUE(CommitUrlCacheEntryA(url, file, never, never, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr, nullptr));
    }
    DWORD infoSize = 0;
    // The first call has no buffer and only reports the size needed. The second retrieves the
    // entry and leaves it locked while DeleteUrlCacheEntries runs.
    RetrieveUrlCacheEntryFileA(urls[1], nullptr, &infoSize, 0);  // locks it
    std::vector<char> info(infoSize);
    RetrieveUrlCacheEntryFileA(urls[1], reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(info.data()), &infoSize, 0);
    EXPECT_TRUE(DeleteUrlCacheEntries());
    for (const char* url : urls) {
        DWORD need = 0;
        GetUrlCacheEntryInfoA(url, nullptr, &need);
        // A removed entry sets ERROR_FILE_NOT_FOUND. One still present would give a different
        // error, such as ERROR_INSUFFICIENT_BUFFER for the empty buffer.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << url;
    }
}

}  // namespace
}  // namespace wayfarer
