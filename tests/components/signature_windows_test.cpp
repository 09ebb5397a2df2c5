// Signatures read through a held file, against the test signers the build
// made: bank, maker and other, each a code-signing certificate of one test
// CA. Under Wine the chain to a root is not checked, so whose key signed is
// told apart by the pins alone, as it must be everywhere.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/child_process.h"
#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/text.h"
#include "components/detection_windows.h"
#include "components/signature.h"
#include "components/signature_windows.h"
#include "tests/components/signed_files.h"

namespace wayfarer {
namespace {

const std::wstring kFixtures = L"" WAYFARER_SIGNED_FIXTURES;

KeyPin Pin(const char* hex) {
    KeyPins pins;
    EXPECT_TRUE(ParseKeyPins(hex, pins)) << hex;
    return pins.empty() ? KeyPin{} : pins.front();
}

class SignatureWindowsTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        work_ = std::wstring(temp) + L"wayfarer-signature-" + std::to_wstring(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryW(work_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(test::AlteredCopy(Fixture(L"signed-maker.exe"), Altered()));
        ASSERT_TRUE(test::UnsignedCopy(Fixture(L"signed-maker.exe"), Stripped()));
    }
    void TearDown() override {
        ::DeleteFileW(Altered().c_str());
        ::DeleteFileW(Stripped().c_str());
        ::RemoveDirectoryW(work_.c_str());
    }

    static std::wstring Fixture(const wchar_t* name) { return kFixtures + L"\\" + name; }
    std::wstring Altered() const { return work_ + L"\\altered.exe"; }
    std::wstring Stripped() const { return work_ + L"\\stripped.exe"; }

    static SignatureVerdict Verify(const std::wstring& path, const KeyPins& pins) {
        const HeldFile held = HeldFile::Open(path);
        EXPECT_TRUE(held.IsOpen()) << WideToUtf8(path);
        return VerifyHeldSignature(held, pins);
    }

    std::wstring work_;
};

TEST_F(SignatureWindowsTest, TheSignersKeyIsTheOneTheDeploymentHashed) {
    for (const auto& c : {std::make_pair(L"signed-maker.exe", WAYFARER_TEST_MAKER_PIN),
                          std::make_pair(L"signed-bank.exe", WAYFARER_TEST_BANK_PIN),
                          std::make_pair(L"signed-other.exe", WAYFARER_TEST_OTHER_PIN)}) {
        const HeldFile held = HeldFile::Open(Fixture(c.first));
        ASSERT_TRUE(held.IsOpen());
        const SignatureFacts facts = ReadSignature(held.Handle(), held.Path());
        EXPECT_EQ(facts.trust, trust_result::kTrusted) << WideToUtf8(c.first);
        ASSERT_TRUE(facts.signerKey.has_value()) << WideToUtf8(c.first);
        EXPECT_EQ(*facts.signerKey, Pin(c.second)) << WideToUtf8(c.first);
    }
}

TEST_F(SignatureWindowsTest, OnlyAPinnedSignerOfAnUnchangedFileIsTrusted) {
    const KeyPins maker = {Pin(WAYFARER_TEST_MAKER_PIN)};
    const KeyPins bank = {Pin(WAYFARER_TEST_BANK_PIN)};
    const KeyPins both = {Pin(WAYFARER_TEST_BANK_PIN), Pin(WAYFARER_TEST_MAKER_PIN)};
    const struct {
        const char* name;
        std::wstring file;
        KeyPins pins;
        SignatureVerdict verdict;
    } cases[] = {
        {"pinned maker", Fixture(L"signed-maker.exe"), maker, SignatureVerdict::Trusted},
        {"one of two pins", Fixture(L"signed-bank.exe"), both, SignatureVerdict::Trusted},
        {"another key", Fixture(L"signed-other.exe"), maker, SignatureVerdict::SignerNotPinned},
        {"a maker's key for the bank's program", Fixture(L"signed-maker.exe"), bank,
         SignatureVerdict::SignerNotPinned},
        {"unsigned", Fixture(L"unsigned.exe"), maker, SignatureVerdict::Unsigned},
        {"signature taken off", Stripped(), maker, SignatureVerdict::Unsigned},
        {"changed after signing", Altered(), maker, SignatureVerdict::Altered},
        // The primary signature is the one that counts; a nested one can
        // neither stand in for it nor spoil it.
        {"pinned, with another nested", Fixture(L"nested-maker-other.exe"), maker, SignatureVerdict::Trusted},
        {"another, with the pinned nested", Fixture(L"nested-other-maker.exe"), maker,
         SignatureVerdict::SignerNotPinned},
        {"no pins: not read at all", Fixture(L"unsigned.exe"), {}, SignatureVerdict::NotChecked},
        {"no pins, even when changed", Altered(), {}, SignatureVerdict::NotChecked},
    };
    for (const auto& c : cases) {
        const SignatureVerdict verdict = Verify(c.file, c.pins);
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << SignatureReason(verdict);
    }
}

// Read through the handle it is held by, and left where the next reader
// (the md5, the copy into place) expects it: at the start.
TEST_F(SignatureWindowsTest, TheHeldFileIsReadThroughItsHandleAndRewound) {
    const std::wstring file = Fixture(L"signed-maker.exe");
    const HeldFile held = HeldFile::Open(file);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_EQ(VerifyHeldSignature(held, {Pin(WAYFARER_TEST_MAKER_PIN)}), SignatureVerdict::Trusted);
    EXPECT_EQ(HandleMd5Hex(held.Handle()), FileMd5Hex(file)) << "the position was not at the start";
    EXPECT_EQ(ReadSignature(INVALID_HANDLE_VALUE, file).signerKey, std::nullopt);
    EXPECT_EQ(VerifyHeldSignature(HeldFile(), {Pin(WAYFARER_TEST_MAKER_PIN)}), SignatureVerdict::Invalid);
}

// The pins probe's exit code: which groups it was left without pins for.
DWORD ProbeExitCode(bool started, const PROCESS_INFORMATION& process) {
    if (!started) {
        ADD_FAILURE() << "the probe did not start: " << ::GetLastError();
        return 0xffffffff;
    }
    const unique_handle owned(process.hProcess);
    const unique_handle thread(process.hThread);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0xffffffff;
    EXPECT_TRUE(::GetExitCodeProcess(process.hProcess, &code));
    return code;
}

// This process's environment block with the test builds' variable set to
// `list`, or taken out when `list` is null.
std::wstring EnvironmentWith(const wchar_t* list) {
    const std::wstring name = L"" WAYFARER_TEST_UNPINNED_VARIABLE L"=";
    std::wstring block;
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* p = own; p != nullptr && *p != L'\0'; p += std::wstring(p).size() + 1) {
        if (::CompareStringOrdinal(p, static_cast<int>(name.size()), name.c_str(), static_cast<int>(name.size()),
                                   TRUE) != CSTR_EQUAL) {
            block += p;
            block += L'\0';
        }
    }
    ::FreeEnvironmentStringsW(own);
    if (list != nullptr) {
        block += name + list;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// Test builds only: the environment leaves the groups it names without pins
// for the whole process, as a release built without them; a restarted
// program is handed the same.
TEST(UnpinnedGroups, ATestProcessHasNoPinsForTheGroupsItsEnvironmentNames) {
    const struct {
        const wchar_t* list;
        DWORD unpinned;
    } cases[] = {
        {nullptr, 0},
        {L"document", 4},
        {L"maker,bank", 3},
        {L"document,maker,bank", 7},
        {L"documents,Maker,", 0},
    };
    for (const auto& c : cases) {
        std::wstring commandLine = L"\"" WAYFARER_PINS_PROBE L"\"";
        std::wstring environment = EnvironmentWith(c.list);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const bool started = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE,
                                              CREATE_UNICODE_ENVIRONMENT, &environment[0], nullptr, &startup,
                                              &process) != FALSE;
        EXPECT_EQ(ProbeExitCode(started, process), c.unpinned) << (c.list ? WideToUtf8(c.list) : "(none)");
    }

    ASSERT_TRUE(::SetEnvironmentVariableW(L"" WAYFARER_TEST_UNPINNED_VARIABLE, L"document,maker"));
    std::wstring commandLine = L"\"" WAYFARER_PINS_PROBE L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const bool started = StartChildProcess(nullptr, &commandLine[0], 0, startup, process);
    ::SetEnvironmentVariableW(L"" WAYFARER_TEST_UNPINNED_VARIABLE, nullptr);
    EXPECT_EQ(ProbeExitCode(started, process), 6u) << "handed on to a child";
}

}  // namespace
}  // namespace wayfarer
