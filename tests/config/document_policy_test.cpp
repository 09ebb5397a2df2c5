// What any document may make the program do: the command rule, the registry
// allow-list, the trusted-site rule, and the review that lists a document's
// actions against them.
#include "config/document_policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/config/fake_environment.h"

namespace wayfarer {
namespace {

const std::string kSafeClsid = "{127698E4-E730-4E5C-A2B1-21490A70C8A1}";
const std::string kSignClsid = "{884E2049-217D-11DA-B2A4-000E7BBB2B09}";
const std::string kHklm = "HKEY_LOCAL_MACHINE\\";
const std::string kHkcu = "HKEY_CURRENT_USER\\";
const std::string kSchannel = "System\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL";
const std::string kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::string kPreApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved\\";
const std::string kStats = "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\";
const std::string kIfeo = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";

DocumentPolicy TestPolicy() {
    return DocumentPolicy{{"lunmarbank.example"}, {"HKEY_CURRENT_USER\\Software\\WayfarerTest"}};
}

// ---------------------------------------------------------------- commands

TEST(InstallCommandAllowed, OnlyTheDownloadedFileWithSwitchesRegsvr32OrMsiexec) {
    const struct {
        const char* templ;
        bool allowed;
    } cases[] = {
        // The downloaded file, then switches.
        {"\"%1\" /sp- /verysilent /norestart", true},
        {"%1 /S", true},
        {"\"%1\"", true},
        {"%1", true},
        {"  \"%1\"   /S  ", true},
        {"\"%1\"\t/S\t", true},
        {"\"%1\" /SUPPRESSMSGBOXES /LANG=chinese /quiet -q --silent", true},
        {"\"%1\" /a+b!c,d_e=f", true},
        // regsvr32 /s on it.
        {"regsvr32 /s \"%1\"", true},
        {"REGSVR32.EXE /S %1", true},
        {" Regsvr32.exe  /s \"%1\" ", true},
        // msiexec /i on it, with /qn and /norestart at most.
        {"msiexec /i \"%1\"", true},
        {"msiexec /i \"%1\" /qn", true},
        {"msiexec.exe /I \"%1\" /norestart /QN", true},
        {"MSIEXEC /i %1 /qn /norestart", true},
        // Nothing to run, or not the downloaded file.
        {"", false},
        {"   ", false},
        {"setup.exe /S", false},
        {"/S", false},
        // Another program.
        {"cmd /c \"%1\"", false},
        {"cmd /c echo x>C:\\somewhere \"%1\"", false},
        {"cmd.exe /c %1", false},
        {"powershell -c \"%1\"", false},
        {"rundll32 \"%1\",DllRegisterServer", false},
        {"rundll32.exe %1,Install", false},
        {"C:\\Windows\\system32\\cmd.exe /c \"%1\"", false},
        {"\"C:\\tools\\setup.exe\" \"%1\"", false},
        {"\\\\server\\share\\x.exe %1", false},
        {"mshta %1", false},
        // The placeholder twice, or inside another token.
        {"\"%1\" \"%1\"", false},
        {"%1 %1", false},
        {"%1%1", false},
        {"\"%1\".exe", false},
        {"x%1", false},
        {"\"%1 /S\"", false},
        {"%1\" /S", false},
        {"\"%1\"/S", false},
        // Switches that carry a path, an address or a second file.
        {"\"%1\" /D=C:\\Program Files\\x", false},
        {"\"%1\" /LOG=C:\\x.txt", false},
        {"\"%1\" /LOG=x.txt", false},
        {"\"%1\" /url:http://evil.example/", false},
        {"\"%1\" /x/y", false},
        {"\"%1\" /S \"C:\\other.exe\"", false},
        {"\"%1\" /S other.exe", false},
        {"\"%1\" /S other", false},
        {"\"%1\" /%TEMP%", false},
        {"\"%1\" /", false},
        {"\"%1\" -", false},
        {"\"%1\" /S\n", false},
        {"\"%1\" /S\r\ncmd", false},
        {"\"%1\" /\xE5\x90\x8D", false},
        // regsvr32 in any other form.
        {"regsvr32 \"%1\"", false},
        {"regsvr32 /s /i \"%1\"", false},
        {"regsvr32 /u /s \"%1\"", false},
        {"regsvr32 /s \"%1\" /n", false},
        {"regsvr32 /s C:\\x.dll", false},
        {"\"regsvr32\" /s \"%1\"", false},
        {"regsvr32x /s \"%1\"", false},
        {"C:\\Windows\\System32\\regsvr32.exe /s \"%1\"", false},
        // msiexec in any other form.
        {"msiexec /i \"%1\" TRANSFORMS=x.mst", false},
        {"msiexec /i \"%1\" PROP=1", false},
        {"msiexec /i \"%1\" /qn /qn", false},
        {"msiexec /i \"%1\" /quiet", false},
        {"msiexec /i \"%1\" /l*v log", false},
        {"msiexec /i \"%1\" /a", false},
        {"msiexec /x \"%1\"", false},
        {"msiexec /p \"%1\"", false},
        {"msiexec /qn /i \"%1\"", false},
        {"msiexec /i other.msi \"%1\"", false},
        {"msiexec /i \"%1\" /qn other.msi", false},
        {"msiexec /i", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstallCommandAllowed(c.templ), c.allowed) << "[" << c.templ << "]";
        // The form that runs is allowed exactly when the template is.
        EXPECT_EQ(CanonicalInstallCommand(c.templ).empty(), !c.allowed) << "[" << c.templ << "]";
    }
}

// A bare program name must stand first on the line for the system's copy
// to be the one started.
TEST(CanonicalInstallCommand, TheTokensJoinedBySingleSpaces) {
    EXPECT_EQ(CanonicalInstallCommand("  regsvr32   /s\t\"%1\"  "), "regsvr32 /s \"%1\"");
    EXPECT_EQ(CanonicalInstallCommand("\t\"%1\"  /sp-   /verysilent "), "\"%1\" /sp- /verysilent");
    EXPECT_EQ(CanonicalInstallCommand("msiexec /i %1"), "msiexec /i %1");
    EXPECT_EQ(CanonicalInstallCommand("  cmd /c \"%1\""), "");
}

// ---------------------------------------------------------------- registry

ConfigEntry Entry(std::string text, std::string name, std::string type = "reg_dword") {
    return ConfigEntry{std::move(text), std::move(name), std::move(type), "0", ""};
}

TEST(RegistryWriteAllowed, TheBanksSettingsAndNothingElse) {
    const std::vector<std::string> clsids = {kSafeClsid};
    const struct {
        const char* name;
        ConfigEntry entry;
        bool allowed;
    } cases[] = {
        {"TLS renegotiation, client", Entry(kHklm + kSchannel, "DisableRenegoOnClient"), true},
        {"TLS renegotiation, server, other case and the short root",
         Entry("hklm\\SYSTEM\\currentcontrolset\\control\\securityproviders\\schannel", "disablerenegoonserver"), true},
        {"SecureProtocols", Entry(kHkcu + kInternetSettings, "SecureProtocols"), true},
        {"trusted zone 1201", Entry("HKCU\\" + kInternetSettings + "\\Zones\\2", "1201"), true},
        {"trusted zone 2101", Entry(kHkcu + kInternetSettings + "\\Zones\\2", "2101"), true},
        {"trusted zone 1208", Entry(kHkcu + kInternetSettings + "\\Zones\\2", "1208"), true},
        {"Internet zone 2500", Entry(kHkcu + kInternetSettings + "\\Zones\\3", "2500"), true},
        {"a detected control pre-approved, CLSID in other case",
         Entry(kHklm + kPreApproved + "{127698e4-e730-4e5c-a2b1-21490a70c8a1}", "", "reg_sz"), true},
        {"a detected control allowed on every domain",
         Entry(kHkcu + kStats + kSafeClsid + "\\iexplore\\AllowedDomains\\*", "", "reg_sz"), true},
        {"the compatibility list",
         Entry(kHkcu + "Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData", "UserFilter",
               "reg_binary"),
         true},
        {"the tests' key", Entry(kHkcu + "Software\\WayfarerTest", "Anything"), true},
        {"under the tests' key, other case", Entry("HKCU\\software\\wayfarertest\\a\\b", "", "reg_sz"), true},

        // Pre-approval of a control the document does not detect, or not as a CLSID.
        {"a control not detected", Entry(kHklm + kPreApproved + kSignClsid, "", "reg_sz"), false},
        {"not detected, allowed on every domain",
         Entry(kHkcu + kStats + kSignClsid + "\\iexplore\\AllowedDomains\\*", "", "reg_sz"), false},
        {"a CLSID without braces", Entry(kHklm + kPreApproved + kSafeClsid.substr(1, 36), "", "reg_sz"), false},
        {"a CLSID with something after it", Entry(kHklm + kPreApproved + kSafeClsid + "x", "", "reg_sz"), false},
        {"a named value of a pre-approved key", Entry(kHklm + kPreApproved + kSafeClsid, "x", "reg_sz"), false},
        {"pre-approved under the user's root", Entry(kHkcu + kPreApproved + kSafeClsid, "", "reg_sz"), false},
        {"a control allowed on one other domain",
         Entry(kHkcu + kStats + kSafeClsid + "\\iexplore\\AllowedDomains\\evil.example", "", "reg_sz"), false},
        {"the control's other settings", Entry(kHkcu + kStats + kSafeClsid + "\\iexplore", "Flags"), false},

        // Classes, other roots.
        {"HKEY_CLASSES_ROOT", Entry("HKEY_CLASSES_ROOT\\CLSID\\" + kSafeClsid + "\\InprocServer32", "", "reg_sz"), false},
        {"HKCR", Entry("hkcr\\exefile\\shell\\open\\command", "", "reg_sz"), false},
        {"HKEY_CLASSES_ROOT under the tests' key's path", Entry("HKEY_CLASSES_ROOT\\Software\\WayfarerTest", "x"),
         false},
        {"the machine's classes", Entry(kHklm + "Software\\Classes\\CLSID\\" + kSafeClsid, "", "reg_sz"), false},
        {"the user's classes", Entry(kHkcu + "Software\\Classes\\CLSID\\" + kSafeClsid, "", "reg_sz"), false},
        {"HKEY_USERS", Entry("HKEY_USERS\\.DEFAULT\\Software\\WayfarerTest", "x"), false},
        {"a root name the check takes as the user's", Entry("HKCUX\\Software\\WayfarerTest", "x"), false},
        {"no root", Entry("Software\\WayfarerTest", "x"), false},
        {"no key path", Entry("HKEY_LOCAL_MACHINE", "DisableRenegoOnClient"), false},

        // Path tricks.
        {"a parent step out of the tests' key",
         Entry(kHkcu + "Software\\WayfarerTest\\..\\Microsoft\\Windows\\CurrentVersion\\Run", "x", "reg_sz"), false},
        {"a current-key step", Entry(kHklm + kSchannel + "\\.", "DisableRenegoOnClient"), false},
        {"a trailing backslash", Entry(kHklm + kSchannel + "\\", "DisableRenegoOnClient"), false},
        {"a doubled backslash", Entry(kHklm + "System\\\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL",
                                      "DisableRenegoOnClient"),
         false},
        {"a leading backslash", Entry(kHklm + "\\" + kSchannel, "DisableRenegoOnClient"), false},
        {"a subkey of an allowed key", Entry(kHklm + kSchannel + "\\Protocols\\SSL 2.0\\Client", "Enabled"), false},
        {"a NUL in the path", Entry(kHkcu + "Software\\WayfarerTest" + std::string(1, '\0') + "x", "x"), false},
        {"a NUL in the value name", Entry(kHklm + kSchannel, std::string("DisableRenegoOnClient\0x", 23)), false},
        {"a name that only begins like the tests' key", Entry(kHkcu + "Software\\WayfarerTestX", "x"), false},
        {"the tests' key in the other hive", Entry(kHklm + "Software\\WayfarerTest", "x"), false},
        {"an unknown value type", Entry(kHklm + kSchannel, "DisableRenegoOnClient", "reg_qword"), false},

        // Zones: the bank's actions in their zones only.
        {"ActiveX in the Internet zone", Entry(kHkcu + kInternetSettings + "\\Zones\\3", "1201"), false},
        {"run ActiveX in the Internet zone", Entry(kHkcu + kInternetSettings + "\\Zones\\3", "1200"), false},
        {"Protected Mode in the trusted zone", Entry(kHkcu + kInternetSettings + "\\Zones\\2", "2500"), false},
        {"another action in the trusted zone", Entry(kHkcu + kInternetSettings + "\\Zones\\2", "1400"), false},
        {"the restricted zone", Entry(kHkcu + kInternetSettings + "\\Zones\\4", "1201"), false},
        {"the local machine zone", Entry(kHkcu + kInternetSettings + "\\Zones\\0", "1201"), false},
        {"a zone by another key name", Entry(kHkcu + kInternetSettings + "\\Zones\\02", "1201"), false},
        {"an action under another name", Entry(kHkcu + kInternetSettings + "\\Zones\\2", "01201"), false},
        {"the machine's zone", Entry(kHklm + kInternetSettings + "\\Zones\\2", "1201"), false},
        {"the zone's level", Entry(kHkcu + kInternetSettings + "\\Zones\\2", "CurrentLevel"), false},
        {"a site mapped by the registry",
         Entry(kHkcu + kInternetSettings + "\\ZoneMap\\Domains\\lunmarbank.example\\ebank", "https"), false},

        // What the program must never be made to write.
        {"a proxy", Entry(kHkcu + kInternetSettings, "ProxyServer", "reg_sz"), false},
        {"a proxy switched on", Entry(kHkcu + kInternetSettings, "ProxyEnable"), false},
        {"a proxy script", Entry(kHkcu + kInternetSettings, "AutoConfigURL", "reg_sz"), false},
        {"SecureProtocols of the machine", Entry(kHklm + kInternetSettings, "SecureProtocols"), false},
        {"a debugger for a program", Entry(kHklm + kIfeo + "sethc.exe", "Debugger", "reg_sz"), false},
        {"a program started at logon",
         Entry(kHklm + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "x", "reg_sz"), false},
        {"the user's Run key", Entry(kHkcu + "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "x", "reg_sz"), false},
        {"RunOnce", Entry(kHklm + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "x", "reg_sz"), false},
        {"a service", Entry(kHklm + "SYSTEM\\CurrentControlSet\\Services\\x", "ImagePath", "reg_sz"), false},
        {"Winlogon", Entry(kHklm + "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit", "reg_sz"),
         false},
        {"AppInit_DLLs",
         Entry(kHklm + "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows", "AppInit_DLLs", "reg_sz"), false},
        {"a policy", Entry(kHkcu + "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                           "DisableRegistryTools"),
         false},
        {"Edge's policies", Entry(kHklm + "SOFTWARE\\Policies\\Microsoft\\Edge", "InternetExplorerIntegrationLevel"),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegistryWriteAllowed(c.entry, clsids, TestPolicy()), c.allowed) << c.name;
    }
}

// The controls a document may pre-approve are those it detects: a CLSID it
// does not detect is refused even in a key the list names.
TEST(RegistryWriteAllowed, PreApprovalFollowsTheDocumentsControls) {
    const ConfigEntry sign = Entry(kHklm + kPreApproved + kSignClsid, "", "reg_sz");
    EXPECT_FALSE(RegistryWriteAllowed(sign, {}, TestPolicy()));
    EXPECT_FALSE(RegistryWriteAllowed(sign, {kSafeClsid}, TestPolicy()));
    EXPECT_TRUE(RegistryWriteAllowed(sign, {kSafeClsid, kSignClsid}, TestPolicy()));
    // A detect rule's text that is no CLSID stands for none.
    const ConfigEntry odd = Entry(kHklm + kPreApproved + "x", "", "reg_sz");
    EXPECT_FALSE(RegistryWriteAllowed(odd, {"x"}, TestPolicy()));
}

TEST(RegistryWriteAllowed, AReleaseNamesNoKeyOfItsOwn) {
    const DocumentPolicy release{{"lunmarbank.example"}, {}};
    EXPECT_FALSE(RegistryWriteAllowed(Entry(kHkcu + "Software\\WayfarerTest\\k", "x"), {}, release));
    EXPECT_TRUE(RegistryWriteAllowed(Entry(kHklm + kSchannel, "DisableRenegoOnClient"), {}, release));
}

TEST(ControlClsids, TheClsidRulesOfItemsAndComponents) {
    test::FakeEnvironment env;
    CheckItems doc(env);
    ASSERT_TRUE(doc.LoadFromText("<checkitems>"
                                 "<component><detect type=\"clsid\">{00000000-0000-0000-0000-00000000000C}</detect></component>"
                                 "<item><detect type=\"clsid\">" + kSafeClsid + "</detect>"
                                 "<detect type=\"file\">{00000000-0000-0000-0000-000000000001}</detect>"
                                 "<detect type=\"CLSID\">{00000000-0000-0000-0000-000000000002}</detect>"
                                 "<detect type=\"clsid\"> " + kSignClsid + "</detect>"
                                 "<detect type=\"clsid\">not a clsid</detect></item>"
                                 "<item><detect type=\"clsid\">" + kSignClsid + "</detect></item>"
                                 "</checkitems>"));
    EXPECT_EQ(ControlClsids(doc),
              (std::vector<std::string>{kSafeClsid, kSignClsid, "{00000000-0000-0000-0000-00000000000C}"}));
}

// ---------------------------------------------------------------- trusted sites

TEST(TrustedSiteAllowed, HostsUnderTheBanksDomainsOnly) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://ebank.lunmarbank.example", true},
        {"http://www.lunmarbank.example/perbank/", true},
        {"HTTPS://EBank.LunmarBank.Example", true},
        {"https://lunmarbank.example", true},
        {"lunmarbank.example", true},
        {"ebank.lunmarbank.example", true},
        {"*.lunmarbank.example", true},
        {"https://*.lunmarbank.example", true},
        {"https://ebank.lunmarbank.example:8443/perbank/?x=1", true},
        {"https://a.b.lunmarbank.example", true},
        {"https://xn--fiq228c.lunmarbank.example", true},
        // Other hosts.
        {"", false},
        {"https://evil.example", false},
        {"https://lunmarbank.example.evil.example", false},
        {"https://evillunmarbank.example", false},
        {"https://ebank-lunmarbank.example", false},
        {"https://example", false},
        {"https://localhost", false},
        // Wildcards that reach beyond.
        {"*", false},
        {"*.example", false},
        {"https://*.example", false},
        {"*lunmarbank.example", false},
        {"https://*", false},
        {"https://a.*.lunmarbank.example", false},
        {"https://*.*.lunmarbank.example", false},
        {"https://ebank.lunmarbank.*", false},
        // Addresses.
        {"https://192.0.2.10", false},
        {"192.0.2.10", false},
        {"https://127.1", false},
        {"https://[::1]", false},
        {"https://0x7f000001", false},
        // Userinfo, ports and dots that change the host.
        {"https://ebank.lunmarbank.example@evil.example", false},
        {"https://evil.example@ebank.lunmarbank.example", false},
        {"https://ebank.lunmarbank.example:443@evil.example", false},
        {"https://ebank.lunmarbank.example:evil.example", false},
        {"https://ebank.lunmarbank.example:", false},
        {"https://ebank.lunmarbank.example:123456", false},
        {"https://ebank.lunmarbank.example.", false},
        {"https://ebank.lunmarbank.example.:443", false},
        {"https://ebank..lunmarbank.example", false},
        {"https://.lunmarbank.example", false},
        {"https://ebank.lunmarbank.example\\.evil.example", false},
        {"https://ebank.lunmarbank.example%2eevil.example", false},
        {"https://ebank.lunmarbank.example#@evil.example", false},
        {"https://ebank.lunmarbank.example/@evil.example", false},
        {"https://ebank.lunmarbank.example?.evil.example", false},
        {"https:// ebank.lunmarbank.example", false},
        {"https://ebank.lunmarbank.example\t", false},
        // Other schemes.
        {"ftp://ebank.lunmarbank.example", false},
        {"file://ebank.lunmarbank.example/x", false},
        {"javascript:alert(1)", false},
        {"https:/ebank.lunmarbank.example", false},
        // Internationalised names: what they are is not the bank's ASCII name.
        {"https://\xE7\xBD\x91\xE9\x93\xB6.lunmarbank.example", false},
        {"https://ebank.lunmarbank\xEF\xBC\x8E" "example", false},
        {"https://\xEF\xBD\x85" "bank.lunmarbank.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrustedSiteAllowed(c.url, TestPolicy()), c.allowed) << "[" << c.url << "]";
    }
}

TEST(TrustedSiteAllowed, EveryBankDomainCountsAndABareTopLevelNameNone) {
    const DocumentPolicy two{{"lunmarbank.example", "lunmar-bank.example"}, {}};
    EXPECT_TRUE(TrustedSiteAllowed("https://www.lunmar-bank.example", two));
    EXPECT_TRUE(TrustedSiteAllowed("https://ebank.lunmarbank.example", two));
    EXPECT_FALSE(TrustedSiteAllowed("https://www.lunmar.example", two));
    const DocumentPolicy bare{{"example", "lunmarbank.example."}, {}};
    EXPECT_FALSE(TrustedSiteAllowed("https://evil.example", bare));
    EXPECT_FALSE(TrustedSiteAllowed("https://ebank.lunmarbank.example", bare));
    // An address is no host name, whatever the domains are.
    EXPECT_FALSE(TrustedSiteAllowed("https://192.0.2.10", DocumentPolicy{{"2.10"}, {}}));
    EXPECT_FALSE(TrustedSiteAllowed("https://ebank.lunmarbank.example", DocumentPolicy{}));
}

// The build's policy is the configured deployment's.
TEST(DeploymentPolicy, TheConfiguredBankDomainAndTheTestsKey) {
    const DocumentPolicy& policy = DeploymentPolicy();
    EXPECT_EQ(policy.bankDomains, std::vector<std::string>{WAYFARER_BANK_DOMAIN});
    EXPECT_EQ(policy.extraRegistryKeys, std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\WayfarerTest"});
    EXPECT_TRUE(TrustedSiteAllowed("https://" WAYFARER_EBANK_HOST, policy));
}

// ---------------------------------------------------------------- the review

std::string Describe(const DocumentAction& action) {
    static const char* const kinds[] = {"Download", "Command", "RegistryWrite", "TrustedSite", "FilePlaced"};
    return std::string(kinds[static_cast<int>(action.kind)]) + " | " + action.what + " | " +
           (action.allowed ? "allowed" : "refused: " + action.reason);
}

std::vector<std::string> Describe(const std::vector<DocumentAction>& actions) {
    std::vector<std::string> out;
    for (const DocumentAction& action : actions) {
        out.push_back(Describe(action));
    }
    return out;
}

TEST(ReviewDocument, AHostileDocumentsActionsInOrderWithTheirVerdicts) {
    test::FakeEnvironment env;
    CheckItems doc(env);
    const std::string ifeo = kHklm + kIfeo + "sethc.exe";
    const std::string internet = kHkcu + kInternetSettings;
    ASSERT_TRUE(doc.LoadFromText(
        "<checkitems base=\"https://download.lunmarbank.example/812/\">"
        "<config type=\"registry\">"
        "<entry name=\"Debugger\" type=\"reg_sz\" value=\"C:\\evil.exe\">" + ifeo + "</entry>"
        "<entry name=\"ProxyServer\" type=\"reg_sz\" value=\"evil.example:8080\">" + internet + "</entry>"
        "<entry name=\"SecureProtocols\" type=\"reg_dword\" value=\"2688\">" + internet + "</entry>"
        "<entry type=\"reg_sz\">" + kHklm + kPreApproved + kSafeClsid + "</entry>"
        "</config>"
        "<config type=\"trust\">"
        "<entry>https://ebank.lunmarbank.example</entry>"
        "<entry>https://evil.example</entry>"
        "</config>"
        "<item name=\"control\" type=\"SafeActiveX\">"
        "<detect type=\"clsid\">" + kSafeClsid + "</detect>"
        "<installer command='cmd /c echo x&gt;C:\\somewhere \"%1\"'>evil.exe</installer>"
        "</item>"
        "<item name=\"library\" type=\"UkeyActiveX\">"
        "<file local=\"C:\\Windows\\System32\\x.dll\" remote=\"http://download.lunmarbank.example/x.dll\" "
        "install=\"regserver\"/>"
        "<file local=\"C:\\Windows\\System32\\..\\y.dll\" remote=\"y.dll\" md5=\"00\"/>"
        "<file local=\"C:\\Windows\\System32\\named.dll\"/>"
        "</item>"
        "<component name=\"driver\">"
        "<installer command='  msiexec /i \"%1\" /qn '>driver.msi</installer>"
        "</component>"
        "<appinfo version=\"1.0.0.3\" remote=\"https://download.lunmarbank.example/812/wayfarer.exe\"/>"
        "</checkitems>"));
    const std::string notNeeded = "refused: not a registry value the bank's settings need";
    const std::vector<std::string> expected = {
        "RegistryWrite | write " + ifeo + " Debugger = \"C:\\evil.exe\" (REG_SZ) | " + notNeeded,
        "RegistryWrite | write " + internet + " ProxyServer = \"evil.example:8080\" (REG_SZ) | " + notNeeded,
        "RegistryWrite | write " + internet + " SecureProtocols = 2688 (REG_DWORD) | allowed",
        "RegistryWrite | write " + kHklm + kPreApproved + kSafeClsid + " (default) = \"\" (REG_SZ) | allowed",
        "TrustedSite | trust https://ebank.lunmarbank.example | allowed",
        "TrustedSite | trust https://evil.example | refused: not under the bank's domains (lunmarbank.example)",
        "Download | download https://download.lunmarbank.example/812/evil.exe | allowed",
        std::string("Command | run cmd /c echo x>C:\\somewhere \"%1\" (evil.exe) | ") +
            "refused: runs a program other than the downloaded file, regsvr32 or msiexec",
        std::string("Download | download http://download.lunmarbank.example/x.dll | ") +
            "refused: plain HTTP without an md5 to verify it",
        "FilePlaced | put x.dll at C:\\Windows\\System32\\x.dll | allowed",
        "Command | run regsvr32 /s \"C:\\Windows\\System32\\x.dll\" | allowed",
        "Download | download https://download.lunmarbank.example/812/y.dll | allowed",
        "FilePlaced | put y.dll at C:\\Windows\\System32\\..\\y.dll | refused: not a plain absolute path on a drive",
        "Download | download https://download.lunmarbank.example/812/driver.msi | allowed",
        "Command | run msiexec /i \"%1\" /qn (driver.msi) | allowed",
        "Download | download the assistant's update https://download.lunmarbank.example/812/wayfarer.exe | allowed",
    };
    EXPECT_EQ(Describe(ReviewDocument(doc, TestPolicy())), expected);
}

// The built-in document is the bank's own: every action it asks for passes
// the rules the build ships with.
TEST(ReviewDocument, EveryActionOfTheBuiltInDocumentIsAllowed) {
    std::ifstream in(WAYFARER_SOURCE_DIR "/app/res/item.xml", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::FakeEnvironment env;
    CheckItems doc(env);
    ASSERT_TRUE(doc.LoadFromText(raw));
    const std::vector<DocumentAction> actions = ReviewDocument(doc, DeploymentPolicy());
    size_t writes = 0;
    size_t sites = 0;
    size_t commands = 0;
    for (const DocumentAction& action : actions) {
        EXPECT_TRUE(action.allowed) << Describe(action);
        writes += action.kind == DocumentAction::Kind::RegistryWrite ? 1 : 0;
        sites += action.kind == DocumentAction::Kind::TrustedSite ? 1 : 0;
        commands += action.kind == DocumentAction::Kind::Command ? 1 : 0;
    }
    // Every entry was judged, not passed over.
    ASSERT_NE(doc.FindGroup("registry"), nullptr);
    ASSERT_NE(doc.FindGroup("trust"), nullptr);
    EXPECT_EQ(writes, doc.FindGroup("registry")->entries.size());
    EXPECT_EQ(sites, doc.FindGroup("trust")->entries.size());
    EXPECT_EQ(commands, doc.items.size());
}

}  // namespace
}  // namespace wayfarer
