// What any configuration document may make this program do, whoever signed
// it: which commands an installer may be run with, which registry values the
// "registry" group may write, which sites the "trust" group may add to the
// trusted zone. The code that acts asks these before it acts; the console's
// review lists every action of a document against them. Portable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/check_items.h"

namespace wayfarer {

// The deployment's side of the rules.
struct DocumentPolicy {
    // The bank's registered domains, ASCII DNS names (an internationalised
    // one in its xn-- form): a trusted site must be one of them or a host
    // under one.
    std::vector<std::string> bankDomains;
    // Keys, with their root ("HKEY_CURRENT_USER\Software\..."), under which
    // any value of the key and of its subkeys may be written besides the
    // compiled allow-list. Test builds name the tests' own key; a release
    // names none.
    std::vector<std::string> extraRegistryKeys;
};

// The build's policy: the bank's domains of cmake/deployment.cmake and, in a
// build with tests, HKEY_CURRENT_USER\Software\WayfarerTest.
const DocumentPolicy& DeploymentPolicy();

// An installer's command template. Blanks are spaces and tabs; blanks at
// either end and runs of them between tokens are allowed. Exactly three
// forms, where %1 stands for the token %1 or "%1" (both are replaced by the
// downloaded file in double quotes) and appears exactly once:
//   %1 SWITCH...                       the downloaded file, then switches only
//   regsvr32 /s %1                     regsvr32 or regsvr32.exe, any case
//   msiexec /i %1 [/qn] [/norestart]   msiexec or msiexec.exe, any case; each
//                                      of the two at most once, in any order
// A switch is '/' or '-' followed by one or more of A-Z a-z 0-9 and - _ + ! = ,
// and nothing else: no path, address, quote, '%', '.', ':' or slash can be
// handed to the installer. Everything else is refused: a template without
// %1, another program (cmd, rundll32, a path of the document's own), a
// second file, properties or transforms for msiexec, %1 inside a token.
bool InstallCommandAllowed(std::string_view templ);
// An allowed template as it is run: its tokens joined by single spaces, so
// that a bare program name stands first on the line and is the system's.
// Empty when InstallCommandAllowed refuses it.
std::string CanonicalInstallCommand(std::string_view templ);

// Whether a "registry" entry may be written (it is always compared). The key
// path is a root (HKLM, HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER, any
// case; never HKEY_CLASSES_ROOT, and no other name) and components that are
// neither empty, "." nor "..", nor hold a control character. Allowed, key
// paths and value names compared without regard to ASCII case:
//   HKLM\System\CurrentControlSet\Control\SecurityProviders\SCHANNEL
//       DisableRenegoOnClient, DisableRenegoOnServer (TLS renegotiation)
//   HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings
//       SecureProtocols
//   ...\Internet Settings\Zones\2   1201, 2101, 1208: the bank's controls in
//       the trusted zone, which holds only the bank's hosts (TrustedSiteAllowed)
//   ...\Internet Settings\Zones\3   2500 (Protected Mode), the one Internet-zone
//       setting the bank's controls need; any other action there would be
//       opened to every site
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Ext\PreApproved\{CLSID}
//       the default value
//   HKCU\Software\Microsoft\Windows\CurrentVersion\Ext\Stats\{CLSID}\iexplore\AllowedDomains\*
//       the default value
//   HKCU\Software\Microsoft\Internet Explorer\BrowserEmulation\ClearableListData
//       UserFilter (the compatibility-view list)
// where {CLSID} is a braced CLSID equal, without regard to case, to one of
// `controlClsids`; and any value at or under a key of
// policy.extraRegistryKeys. The trusted sites' zone map (ZoneMap\Domains) is
// not on the list: sites reach the trusted zone through the "trust" group
// alone, whose rule the trusted-sites row checks, and a registry value could
// map a site to a zone beyond the trusted one.
bool RegistryWriteAllowed(const ConfigEntry& entry, const std::vector<std::string>& controlClsids,
                          const DocumentPolicy& policy);

// The "clsid" detect rules of the document's items and components that are
// braced CLSIDs, in document order: the controls it may pre-approve.
std::vector<std::string> ControlClsids(const CheckItems& document);

// Whether a "trust" entry may be mapped to the trusted zone: [SCHEME://]HOST
// [:PORT][/PATH], SCHEME http or https (any case), PORT decimal digits, HOST
// a bank domain or a name under one ("x.domain"), compared without regard to
// ASCII case label by label, optionally "*." followed by such a name. The
// whole entry is printable ASCII without '@' or '\'; HOST is labels of
// letters, digits and '-', with no empty label (so no trailing dot). Refused
// besides: a wildcard anywhere else or reaching beyond a bank domain, an IP
// address, userinfo, a non-ASCII (internationalised) host: the bank's
// domains are ASCII names, and such a host is written in its xn-- form.
bool TrustedSiteAllowed(std::string_view url, const DocumentPolicy& policy);

// One thing a document would make the program do, as the review lists it.
struct DocumentAction {
    enum class Kind { Download, Command, RegistryWrite, TrustedSite, FilePlaced };
    Kind kind;
    std::string what;    // in plain words, e.g. write HKEY_...\SCHANNEL DisableRenegoOnClient = 0 (REG_DWORD)
    bool allowed;
    std::string reason;  // why not, in English; empty when allowed
};

// Every action of the document, with the rules' verdicts: the writes of its
// groups in the groups' order ("registry" entries, the compatibility list's
// sites, "trust" entries), then for each item and then each component its
// installers (the download, then the command) and its file entries with an
// address (the download, the file put at its local path, and regsvr32 for a
// "regserver" entry), then the appinfo downloads. A download is allowed over
// HTTPS or with an md5 to verify it; a file's local path must be a plain
// absolute path on a drive (whether only Administrators can change its
// folder is checked when the file is installed).
std::vector<DocumentAction> ReviewDocument(const CheckItems& document, const DocumentPolicy& policy);

}  // namespace wayfarer
