#!/usr/bin/env bash
# Edge's IE mode end to end under Wine: wayfarer-cli.exe on a prefix of its
# own that reports Windows 10, with a stand-in msedge.exe registered in App
# Paths (64-bit view) as Edge's installer registers it.
#   edge_e2e.sh WINE_RUN CLI_EXE FAKE_MSEDGE_EXE WORK_DIR [TRANSCRIPT_DIR]
# 1. /check finds the row not in order, /fix repairs it (the list under
#    %ProgramData%\Wayfarer, both policies in the 64-bit view, read back with
#    reg query /reg:64) and asks for Edge to be restarted, a second /check
#    finds it in order.
# 2. An organisation's list that leaves the bank out: /check says so, /fix
#    leaves it and its policies byte for byte as they were.
# 3. The same prefix reporting Windows 7: no step, no row; the sequence's
#    progress and status codes are those of before.
# Edge itself cannot run here: that it then opens the bank's site in IE mode
# is not shown.
set -u
run=$1 cli_exe=$2 fake_msedge=$3 work=$4 transcripts=${5:-}
mkdir -p "$work"
export WAYFARER_WINEPREFIX="$work/wineprefix"
remove_prefix() {
    WINEPREFIX="$WAYFARER_WINEPREFIX" wineserver -k >/dev/null 2>&1
    WINEPREFIX="$WAYFARER_WINEPREFIX" wineserver -w >/dev/null 2>&1
    rm -rf "$WAYFARER_WINEPREFIX" "$WAYFARER_WINEPREFIX.lock"
}
remove_prefix  # left by a run that was cut short
trap remove_prefix EXIT
# The document's address is a closed port of loopback: the document given
# with /config-file stands in for the built-in one.
export WAYFARER_TEST_CONFIG_URL="https://localhost:1/perbank/download/812/item.xml"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
reg() { "$run" reg "$@" </dev/null 2>/dev/null | tr -d '\r'; }
cli() {  # name, args...: stdout to $work/name.out, its words to .txt, exit code to .rc
    local name=$1
    shift
    (cd "$work/cli" && "$run" "$cli_exe" "$@" /config-file "$(winpath "$work/doc.xml")" \
        >"$work/$name.raw" 2>"$work/$name.err" </dev/null)
    echo $? >"$work/$name.rc"
    tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
    python3 - "$work/$name.out" >"$work/$name.txt" <<'PY' || fail "$name: the output is not JSON lines"
import json, sys
for raw in open(sys.argv[1], encoding="utf-8"):
    if raw.strip():
        line = json.loads(raw)
        if "text" in line:
            print(line["text"])
PY
}
last_line() { grep "^$2：" "$work/$1.txt" | tail -n 1; }
expect_last() {  # name, label, value
    [ "$(last_line "$1" "$2")" = "$2：$3" ] || fail "$1: the last $2 line is '$(last_line "$1" "$2")', expected '$2：$3'"
}

mkdir -p "$work/cli"
# The bank's hosts come from the trust group: one plain, one written twice,
# one in Chinese.
cat >"$work/doc.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<checkitems>
  <config type="trust">
    <entry>https://ebank.lunmarbank.example</entry>
    <entry>https://EBank.LunmarBank.Example/perbank/</entry>
    <entry>https://网银.伦玛银行.example</entry>
  </config>
</checkitems>
EOF

"$run" cmd /c exit </dev/null >/dev/null 2>&1  # makes the prefix (reporting Windows 10)
drive_c="$WAYFARER_WINEPREFIX/drive_c"
policies='HKLM\SOFTWARE\Policies\Microsoft\Edge'
app_paths='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
edge_dir="$drive_c/Program Files (x86)/Microsoft/Edge/Application"
mkdir -p "$edge_dir" && cp "$fake_msedge" "$edge_dir/msedge.exe" || fail "could not place the stand-in Edge"
"$run" reg add "$app_paths" /ve /d 'C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe' /f /reg:64 \
    </dev/null >/dev/null 2>&1 || fail "could not register the stand-in Edge in App Paths"

# ---- 1. not in order, repaired, in order ----
cli check /check /json
cli fix /fix /json
cli again /check /json
if [ -n "$transcripts" ]; then
    mkdir -p "$transcripts"
    cp "$work/check.out" "$transcripts/edge-check.jsonl" && cp "$work/fix.out" "$transcripts/edge-fix.jsonl" ||
        fail "could not keep the transcripts"
fi
grep -qx "操作系统版本：Windows 10" "$work/check.txt" || fail "check: the prefix does not report Windows 10"
for name_value in "check 不正常" "fix 正常" "again 正常"; do
    read -r name value <<<"$name_value"
    expect_last "$name" "Edge IE模式" "$value"
done
python3 - "$work/check.out" "$work/fix.out" <<'PY' || fail "the transcripts do not show the step and the repair (above)"
import json, sys
def load(path):
    return [json.loads(l) for l in open(path, encoding="utf-8") if l.strip()]
def values(lines, category, item):
    return [l["args"][2] for l in lines if l.get("function") == "setState" and l["args"][:2] == [category, item]]
failures = []
check, fix = load(sys.argv[1]), load(sys.argv[2])
status = values(check, 0, 2)
if status != [1000, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1009, 1010, 1011, 1014, 1999]:
    failures.append(f"check: status codes {status}")
if values(check, 0, 0) != [0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 95, 100]:
    failures.append(f"check: progress {values(check, 0, 0)}")
if values(check, 0, 3)[-1:] != [1]:
    failures.append(f"check: verdicts {values(check, 0, 3)}")
status = values(fix, 0, 2)
repairs = [s for s in status[status.index(1999) + 1:] if 2000 <= s < 2999]
# After trusted sites (which Wine cannot add), as the one-click setup orders them.
if repairs[-2:] != [2011, 2014]:
    failures.append(f"fix: repairs {repairs}")
if values(fix, 1, 14)[-1:] != [0]:
    failures.append(f"fix: the row {values(fix, 1, 14)}")
notices = [l for l in fix if l.get("notice") == 157]
if [n.get("text") for n in notices] != ["Edge IE模式设置成功，请您关闭并重新打开Edge浏览器后再登录网银"]:
    failures.append(f"fix: the restart notice {notices}")
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
PY

# What the repair left: the policies in the 64-bit view, where Edge reads.
level=$(reg query "$policies" /v InternetExplorerIntegrationLevel /reg:64)
echo "$level" | grep -qE "InternetExplorerIntegrationLevel +REG_DWORD +0x1$" ||
    fail "the level policy in the 64-bit view: $level"
list_policy=$(reg query "$policies" /v InternetExplorerIntegrationSiteList /reg:64)
echo "$list_policy" | grep -qiE 'InternetExplorerIntegrationSiteList +REG_SZ +C:\\ProgramData\\Wayfarer\\ie-mode-sites\.xml$' ||
    fail "the site-list policy in the 64-bit view: $list_policy"
# HKLM\SOFTWARE\Policies is one key for both views here, so the 32-bit
# view shows the same; the checks' Wine test writes a key that has two views
# and shows the 64-bit one is written.
python3 - "$drive_c/ProgramData/Wayfarer/ie-mode-sites.xml" <<'PY' || fail "the site list is not what the document asks for"
import sys
site = lambda host: (f'  <site url="{host}">\r\n    <compat-mode>Default</compat-mode>\r\n'
                     '    <open-in>IE11</open-in>\r\n  </site>\r\n')
expected = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<site-list version="1">\r\n'
            '  <created-by>\r\n    <tool>Wayfarer</tool>\r\n  </created-by>\r\n'
            + site("ebank.lunmarbank.example") + site("网银.伦玛银行.example") + '</site-list>\r\n').encode("utf-8")
actual = open(sys.argv[1], "rb").read()
if actual != expected:
    print(f"FAIL: {sys.argv[1]}:\n{actual!r}\nexpected\n{expected!r}")
    sys.exit(1)
PY
[ -e "$drive_c/ProgramData/Wayfarer/ie-mode-sites.xml.new" ] && fail "the list's temporary file is left"

# ---- 2. an organisation's list ----
mkdir -p "$drive_c/corp"
printf '<?xml version="1.0"?>\r\n<site-list version="12">\r\n  <site url="intranet.corp.example"><open-in>IE11</open-in></site>\r\n</site-list>\r\n' \
    >"$drive_c/corp/sites.xml"
"$run" reg add "$policies" /v InternetExplorerIntegrationSiteList /d 'C:\corp\sites.xml' /f /reg:64 \
    </dev/null >/dev/null 2>&1 || fail "could not name the organisation's list"
before_list=$(sha256sum <"$drive_c/corp/sites.xml")
before_policies=$(reg query "$policies" /reg:64)
cli org /check /json
cli org_fix /fix /json
expect_last org "Edge IE模式" "未包含网银站点，请联系管理员"
expect_last org_fix "Edge IE模式" "未包含网银站点，请联系管理员"
[ "$(sha256sum <"$drive_c/corp/sites.xml")" = "$before_list" ] || fail "org_fix: the organisation's list changed"
[ "$(reg query "$policies" /reg:64)" = "$before_policies" ] || fail "org_fix: the organisation's policies changed"
grep -q '"notice":157' "$work/org_fix.out" && fail "org_fix: a restart was asked for, with nothing changed"
grep -q '"args":\[0,2,2014\]' "$work/org_fix.out" && fail "org_fix: the one-click setup tried to repair their list"

# ---- 3. the same prefix as Windows 7 ----
"$run" winecfg -v win7 </dev/null >/dev/null 2>&1 || fail "could not make the prefix Windows 7"
cli win7 /check /json
grep -qx "操作系统版本：Windows 7" "$work/win7.txt" || fail "win7: the prefix does not report Windows 7"
grep -q "Edge IE模式" "$work/win7.txt" && fail "win7: the row is shown"
python3 - "$work/win7.out" <<'PY' || fail "win7: the sequence is not that of Windows 7 (above)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
calls = [l["args"] for l in lines if l.get("function") == "setState"]
failures = []
if [a for a in calls if a[:2] == [1, 14]]:
    failures.append("a report for the Edge row")
status = [a[2] for a in calls if a[:2] == [0, 2]]
if status != [1000, 1002, 1003, 1004, 1005, 1006, 1007, 1013, 1009, 1010, 1011, 1999]:
    failures.append(f"status codes {status}")
progress = [a[2] for a in calls if a[:2] == [0, 0]]
if progress != [0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100]:
    failures.append(f"progress {progress}")
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
PY

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
echo "Edge's IE mode end to end: all passed"
