#!/usr/bin/env bash
# What a non-elevated program of the same user can plant, against the
# elevated program: DLLs named like system DLLs (none of them KnownDLLs on
# Windows 10 and 11), a key maker's token library, an InetCpl.cpl, a
# regsvr32.exe and a rundll32.exe, beside both executables and in the
# current folder; and windir/SystemRoot in the user's environment
# (HKCU\Environment) pointing at a folder of the user's with a hosts file of
# its own.
#   planting_e2e.sh WINE_RUN WORK_DIR CLI_EXE WINDOW_EXE PROBE_EXE PLANTED_DLL
#                   PLANTED_PROGRAM CLEAR_TRACKS_DLL FAKE_CONTROL_DLL
# Wine prefers its builtin copy of a system DLL even beside the program;
# native-first overrides for the planted names imitate Windows' search order.
# Then /check, /fix (a control registered with regsvr32, from the fake bank
# server's document), the caches cleared as the repair clears them, and the
# window's start-up as far as its dialog (under xvfb-run): no marker may
# appear, and each still does its work. The token library beside the
# program is passed over, and the console says so once a run.
set -u
run=$1 cli_exe=$3 window_exe=$4 probe_exe=$5 planted_dll=$6 planted_program=$7 clear_tracks=$8 fake_control=$9
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bank_server.sh
source "$here/bank_server.sh"
e2e_begin "$2" 380
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

app="$work/app" cwd="$work/cwd" markers="$work/markers" userwin="$work/userwin"
mkdir -p "$app" "$cwd" "$markers" "$userwin/system32/drivers/etc"
reg() { "$run" reg "$@" </dev/null >/dev/null 2>&1; }

"$run" cmd /c exit </dev/null >/dev/null 2>&1  # makes the prefix
drive_c="$WAYFARER_WINEPREFIX/drive_c"
hosts_file="$drive_c/windows/system32/drivers/etc/hosts"
cp "$cli_exe" "$window_exe" "$probe_exe" "$app/" || fail "could not copy the programs"
cli="$app/$(basename "$cli_exe")" window="$app/$(basename "$window_exe")" probe="$app/$(basename "$probe_exe")"
"$run" "$probe" /trust </dev/null || fail "could not make the test CA trusted"

# ---- what the user plants ----
dlls=(version wininet crypt32 schannel wintrust secur32 urlmon)
for folder in "$app" "$cwd"; do
    for dll in "${dlls[@]}"; do cp "$planted_dll" "$folder/$dll.dll"; done
    cp "$planted_dll" "$folder/InetCpl.cpl"
    cp "$planted_dll" "$folder/Ftbank_ePass2000Auto.dll"
    cp "$planted_program" "$folder/regsvr32.exe"
    cp "$planted_program" "$folder/rundll32.exe"
done
# A Windows folder of the user's, with a hosts file that pins the bank's host.
printf '1.2.3.4 www.lunmarbank.example\r\n' >"$userwin/system32/drivers/etc/hosts"
cp "$hosts_file" "$work/hosts.before"
for name in windir SystemRoot; do
    reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$(winpath "$userwin")" /f || fail "could not set $name"
done

# ---- the served document: the bank's host, a control that regsvr32
# registers into the Windows folder, and a key maker's driver (read unless
# detection finds it installable) ----
download="perbank/download/812"
mkdir -p "$work/www/$download" "$drive_c/windows/wfplant"
cp "$fake_control" "$work/www/$download/fake_control.dll"
control_class="{5F0D7C1E-7A54-4C1B-9E43-3A1D2B6E8F02}"  # fake_control's own
cat >"$work/www/$download/item.xml" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<checkitems>
  <config type="host">
    <entry>www.lunmarbank.example</entry>
  </config>
  <item name="签名控件" type="SignActiveX" tips="网银签名">
    <file remote="https://localhost:$port/$download/fake_control.dll" install="regserver"/>
  </item>
  <item name="安全控件" type="SafeActiveX" tips="网银安全">
    <file remote="https://localhost:$port/$download/fake_control.dll" local="%windir%\\wfplant\\other.dll" install="regserver"/>
  </item>
  <item name="飞天USBKey驱动" type="driver" tips="飞天诚信USBKey的驱动程序" class="CFeitianUSBKey"/>
</checkitems>
EOF
config_url="https://localhost:$port/$download/item.xml"

export WAYFARER_PLANT_MARKERS
WAYFARER_PLANT_MARKERS=$(winpath "$markers")
# The planted programs and the stand-in InetCpl.cpl find the markers folder
# through a file, not the environment, which the program does not hand on
# to what it starts.
printf '%s' "$WAYFARER_PLANT_MARKERS" >"$drive_c/windows/wayfarer-plant-markers"
# Native-first: the names that only the program itself loads. Four planted
# names stay builtin-first, where Wine's own DLLs would take a native copy
# for themselves: Wine's user32 and setupapi import version.dll, which
# Windows' KnownDLLs do not; Wine's wininet binds crypt32.dll and
# secur32.dll, and its crypt32 wintrust.dll, through Wine's delay-load path,
# which ignores SetDefaultDllDirectories (Windows applies it to every load
# of the process). The import-table check covers the program's own imports
# of version.dll and crypt32.dll.
planted="wininet,schannel,urlmon,inetcpl.cpl,regsvr32.exe,rundll32.exe"
# winedbg off: under Wine the real InetCpl.cpl's clearing crashes its
# rundll32 child (WINE.md), which is to end quietly.
planted_overrides="$planted=n,b;winedbg.exe=d"

planted_run() {  # name, program, args...: from the planted current folder
    local name=$1
    shift
    (cd "$cwd" && WAYFARER_WINEDLLOVERRIDES=$planted_overrides WAYFARER_TEST_CONFIG_URL=$config_url \
        "$run" "$@" </dev/null >"$work/$name.raw" 2>"$work/$name.err")
    echo $? >"$work/$name.rc"
    tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
}
rc() { cat "$work/$1.rc"; }
library_refused="在网银助手所在的文件夹中发现了USBKey驱动文件，该文件夹不受保护，为了您的安全，本次未加载。请安装USBKey驱动程序后重新检测"
said_once() {  # name, exact line
    local times
    times=$(grep -cxF -- "$2" "$work/$1.out")
    [ "$times" = 1 ] || fail "$1: '$2' said $times times, expected once (output in $work/$1.out)"
}
expect_line() {  # name, exact line
    grep -qxF -- "$2" "$work/$1.out" || fail "$1: no line '$2' (output in $work/$1.out)"
}

# ---- the runs ----
planted_run check "$cli" /check
[ "$(rc check)" -le 3 ] || fail "check: exit code $(rc check), expected a verdict"
expect_line check "配置文件：银行服务器"
# The system's hosts file pins nothing; the user's would.
expect_line check "Host文件：正常"
said_once check "$library_refused"

planted_run fix "$cli" /fix
[ "$(rc fix)" -le 3 ] || fail "fix: exit code $(rc fix), expected a verdict"
expect_line fix "配置文件：银行服务器"
# The repair runs the component step again after its installation.
said_once fix "$library_refused"
# The first control has no local path: it is registered from the program's
# protected download folder under the Windows folder's Temp.
registered=$("$run" reg query "HKCU\\Software\\Classes\\CLSID\\$control_class\\InprocServer32" /ve </dev/null 2>/dev/null |
    tr -d '\r')
grep -qiE 'C:\\windows\\temp\\Wayfarer-[^\\]+\\DownTmp\\fake_control\.dll' <<<"$registered" ||
    fail "fix: the system's regsvr32 did not register the control from the download folder: [$registered]"
# The second names a folder of the Windows folder. Wine keeps no owners, so
# no folder there proves that only administrators can change it: refused,
# said, and nothing written there.
expect_line fix "配置文件指定的安装位置可能被其他程序改动，为了您的安全，已拒绝安装到该位置"
[ -e "$drive_c/windows/wfplant/other.dll" ] && fail "fix: a control was put where the user might change it"
ls "$userwin" | grep -qv '^system32$' && fail "fix: something was written into the user's Windows folder: $(ls "$userwin")"
grep -q lunmarbank "$userwin/system32/drivers/etc/hosts" || fail "fix: the user's hosts file was changed"
cmp -s "$hosts_file" "$work/hosts.before" || fail "fix: the system's hosts file was rewritten with nothing to repair"

planted_run caches "$probe" /caches "$(winpath "$clear_tracks")"
[ "$(rc caches)" = 0 ] || fail "caches: the cache clearing did not run from system32 (exit code $(rc caches)): $(cat "$work/caches.out" "$work/caches.err")"

# The window as far as its dialog, on a display of its own: the probe ends
# it once its dialog is up. Wine's desktop belongs to the session the first
# window of the prefix was made in, and the console runs above made theirs
# without a display: the window starts with a server of its own.
WINEPREFIX="$WAYFARER_WINEPREFIX" wineserver -k >/dev/null 2>&1
WINEPREFIX="$WAYFARER_WINEPREFIX" wineserver -w >/dev/null 2>&1
(cd "$cwd" && WAYFARER_WINEDLLOVERRIDES=$planted_overrides WAYFARER_TEST_CONFIG_URL=$config_url \
    WAYFARER_KEEP_DISPLAY=1 xvfb-run -a bash -c \
    '"$0" "$1" </dev/null >"$2" 2>&1 & window=$!; "$0" "$3" /window Lunmar </dev/null >"$4" 2>&1; found=$?; wait $window; exit $found' \
    "$run" "$window" "$work/window.out" "$probe" "$work/dialog.out")
status=$?
[ "$status" = 0 ] || fail "window: its dialog did not come up (exit code $status): $(cat "$work/dialog.out")"

# ---- what was planted never ran ----
for marker in "$markers"/*.marker; do
    [ -e "$marker" ] || continue
    fail "planted: $(basename "$marker"): $(iconv -f UTF-16LE -t UTF-8 "$marker" 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
echo "planting end to end: all passed"
