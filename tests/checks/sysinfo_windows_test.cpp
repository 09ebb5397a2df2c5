/*
 * Checks GetSystemDescription against the machine's real version and GetBrowserVersion against
 * registry keys the tests write under HKLM. The first test resolves RtlGetVersion from ntdll at
 * run time and compares its build, product type and major/minor numbers with the text the
 * description contains. The BrowserVersionTest fixture gives each test its own key named after the
 * test, and clears and recreates it before the test and deletes it after. Each test then passes
 * that key's path to GetBrowserVersion.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "checks/sysinfo.h"
#include "common/text.h"

namespace wayfarer {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

TEST(SystemDescriptionTest, NamesTheTrueVersion) {
    // RtlGetVersion is looked up at run time in the already loaded ntdll rather than linked, so a
    // system without the export skips the test instead of failing to start it.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (rtlGetVersion == nullptr) {
        GTEST_SKIP() << "ntdll has no RtlGetVersion";
    }
    OSVERSIONINFOEXW real{};
    // The size field must be set before the call; it tells RtlGetVersion that the extended
    // structure is passed.
    real.dwOSVersionInfoSize = sizeof real;
    ASSERT_EQ(rtlGetVersion(&real), 0);
    const std::string description = GetSystemDescription();
    std::cout << "described as: " << description << "\n";
    // rfind starting at position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(description.rfind("Microsoft ", 0), 0u);
    EXPECT_NE(description.find("(build " + std::to_string(real.dwBuildNumber) + ")"), std::string::npos);
    if (real.wProductType == VER_NT_WORKSTATION) {
        // Under major version 10, build 22000 and later is named Windows 11; e.g. build 19045
        // expects "Windows 10 ". Any other version expects an empty name, so only the "Microsoft "
        // prefix is checked.
        const std::string name = real.dwMajorVersion == 10 ? (real.dwBuildNumber >= 22000 ? "Windows 11 " : "Windows 10 ")
                                 : real.dwMajorVersion == 6 && real.dwMinorVersion == 1 ? "Windows 7 "
                                 : "";
        EXPECT_EQ(description.find("Microsoft " + name), 0u);
    }
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    // GetNativeSystemInfo reports the machine's architecture even to a 32-bit process under WOW64,
    // so a 32-bit test build on 64-bit Windows still expects the 64 suffix.
    const char* bits = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? " 64位" : " 32位";
    EXPECT_EQ(description.substr(description.size() - std::string(bits).size()), bits);
}

// Each test reads a key of its own under HKLM.
class BrowserVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Naming the key after the test keeps values written by one test out of the others;
        // gtest's narrow name is widened for the registry call.
        key_ = L"Software\\WayfarerTest\\" + Utf8ToWide(info->name());
        // Deleting first keeps values left by an earlier interrupted run from reaching this test.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey_,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(hkey_);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    void SetString(const std::wstring& text, const wchar_t* name = L"Version") {
        // The byte count includes the closing NUL: "11.0.19041.1" is 12 characters, so (12 + 1) *
        // 2 = 26 bytes.
        RegSetValueExW(hkey_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1) * static_cast<DWORD>(sizeof(wchar_t)));
    }

    std::wstring key_;
    HKEY hkey_ = nullptr;
};

TEST_F(BrowserVersionTest, ReadsTheVersionString) {
    SetString(L"11.0.19041.1");
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "11.0.19041.1");
}

// Internet Explorer 10 and 11 keep "Version" at 9.1x and name their real
// version in "svcVersion".
TEST_F(BrowserVersionTest, PrefersTheServiceVersionAndFallsBackToVersion) {
    SetString(L"9.11.9600.18376");
    SetString(L"11.0.9600.18376", L"svcVersion");
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "11.0.9600.18376");

    const DWORD number = 11;
    // An svcVersion that is a DWORD is not a string, so "Version" is read instead.
    RegSetValueExW(hkey_, L"svcVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "9.11.9600.18376");
    // An empty svcVersion string is treated as absent too.
    SetString(L"", L"svcVersion");
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "9.11.9600.18376");
}

TEST_F(BrowserVersionTest, IsZeroWithoutAReadableString) {
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "0");  // no value
    const DWORD number = 11;
    RegSetValueExW(hkey_, L"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "0");
    // 150 characters plus the NUL make 151 * 2 = 302 bytes.
    SetString(std::wstring(150, L'9'));  // more than 200 bytes
    EXPECT_EQ(GetBrowserVersion(key_.c_str()), "0");
    // A key that does not exist gives "0" as well.
    EXPECT_EQ(GetBrowserVersion(L"Software\\WayfarerTest\\NoSuchKey"), "0");
}

TEST(BrowserVersionSystemTest, TheSystemsValueIsRead) {
    const std::string version = GetBrowserVersion();
    std::cout << "browser version: " << version << "\n";
    EXPECT_FALSE(version.empty());
    // Wine, like IE 11, keeps "Version" at 9.11.x beside its svcVersion.
    EXPECT_NE(version.rfind("9.1", 0), 0u) << version;
}

}  // namespace
}  // namespace wayfarer
