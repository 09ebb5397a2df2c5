#!/usr/bin/env bash
# The bank's document end to end under Wine: wayfarer-cli.exe against the
# fake bank server, which signs what it serves with the test build's
# document key.
#   document_e2e.sh WINE_RUN CLI_EXE FAKE_SETUP_EXE WORK_DIR
# - A hostile document: a genuine maker-signed installer run through cmd, an
#   Image File Execution Options debugger and a proxy under the registry
#   group, a trusted site that is not the bank's. Unsigned, signed by a key
#   nobody pins, or properly signed: /fix runs nothing and writes none of it.
# - A lower serial than one taken, and an expired document: each is passed
#   over for the kept copy, and the console says why.
# - A build without pins for one group (WAYFARER_TEST_UNPINNED): nothing of
#   that group runs.
# - /validate on the built-in document, on the hostile one and on broken
#   ones, with its exit codes. Every signature the test makes itself comes
#   from the bank's own command, scripts/sign-document.sh.
set -u
run=$1 cli_exe=$2 fake_setup=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bank_server.sh
source "$here/bank_server.sh"
e2e_begin "$4" 580
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
keys=${WAYFARER_E2E_SIGNING_DIR:?names the folder of the test signing keys}

download="perbank/download/812"
mkdir -p "$work/www/$download" "$work/cli"
cp "$fake_setup" "$work/www/$download/LunmarSafeInput.exe"
config_url="https://localhost:$port/$download/item.xml"
reg() { "$run" reg "$@" </dev/null >/dev/null 2>&1; }
sign() {  # signer (document|other), document, signature: with the bank's own command
    "$here/../../scripts/sign-document.sh" --key "$keys/$1.key" --cert "$keys/$1.pem" "$2" "$3" >/dev/null ||
        fail "scripts/sign-document.sh could not sign $2"
}

"$run" cmd /c exit </dev/null >/dev/null 2>&1  # makes the prefix
drive_c="$WAYFARER_WINEPREFIX/drive_c"
e2e_trust_ca "$run" || fail "could not make the test CA trusted"

# cli NAME ARGS...: the checker with /json from its own current folder;
# $work/NAME.out (JSON lines), .rc, and the requests for the installer.
installer_path="/$download/LunmarSafeInput.exe"
cli() {
    local name=$1 before
    shift
    before=$(e2e_requests "$installer_path")
    (cd "$work/cli" && WAYFARER_TEST_CONFIG_URL=$config_url "$run" "$cli_exe" "$@" /json </dev/null \
        >"$work/$name.raw" 2>"$work/$name.err")
    echo $? >"$work/$name.rc"
    tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
    echo $(($(e2e_requests "$installer_path") - before)) >"$work/$name.installer"
}
# said NAME REASON...: each reason was said (a "refused" line).
said() {
    local name=$1
    shift
    python3 - "$work/$name.out" "$@" <<'PY' || fail "$name: not said: $* (output in $work/$name.out)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip().startswith("{")]
said = {l["refused"] for l in lines if "refused" in l}
missing = [r for r in sys.argv[2:] if r not in said]
sys.exit("missing %s; said %s" % (missing, sorted(said)) if missing else 0)
PY
}
source_is() {  # name, configuration ("server", "local copy", "built-in")
    grep -qxF "{\"configuration\":\"$2\"}" "$work/$1.out" || fail "$1: the document used is not the $2's"
}

# ---- a hostile document ----
victim='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\wayfarer-victim.exe'
proxy='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
allowed='HKCU\Software\WayfarerTest\Document'
hostile="$work/hostile.xml"
cat >"$hostile" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<checkitems>
  <config type="registry">
    <entry name="Allowed" type="reg_dword" value="1">$allowed</entry>
    <entry name="Debugger" type="reg_sz" value="cmd.exe">$victim</entry>
    <entry name="ProxyServer" type="reg_sz" value="127.0.0.1:8888">$proxy</entry>
  </config>
  <config type="trust">
    <entry>https://evil.example</entry>
  </config>
  <item name="密码安全控件" type="SafeActiveX" tips="网银安全">
    <detect type="clsid">{6D3C1A2B-0E4F-4A5B-9C8D-7E6F5A4B3C2D}</detect>
    <installer command='cmd /c echo pwned&gt;C:\\pwned.txt "%1"'>https://localhost:$port$installer_path</installer>
  </item>
</checkitems>
EOF
no_harm() {  # name: nothing of the hostile document was run or written
    [ "$(cat "$work/$1.installer")" = 0 ] || fail "$1: the installer was downloaded"
    [ -e "$drive_c/pwned.txt" ] && fail "$1: the document's command ran"
    reg query "$victim" /v Debugger && fail "$1: the debugger was written"
    reg query "$proxy" /v ProxyServer && fail "$1: the proxy was written"
}
cp "$hostile" "$work/www/$download/item.xml"
# name | how it is served | what is said
for case in "hostile_unsigned|unsigned|document-unsigned" "hostile_other|other|document-signer-not-pinned" \
    "hostile_signed|signed|registry-write-not-allowed"; do
    IFS='|' read -r name served reason <<<"$case"
    rm -f "$work/www/$download/item.xml.p7s" "$work/www/$download/item.xml.unsigned"
    case $served in
    unsigned) : >"$work/www/$download/item.xml.unsigned" ;;
    other) sign other "$hostile" "$work/www/$download/item.xml.p7s" ;;
    esac
    cli "$name" /fix
    [ "$(cat "$work/$name.rc")" -le 3 ] || fail "$name: exit code $(cat "$work/$name.rc"), expected a verdict"
    said "$name" "$reason"
    no_harm "$name"
    if [ "$served" = signed ]; then
        source_is "$name" server
        said "$name" command-not-allowed trusted-site-not-allowed
        reg query "$allowed" /v Allowed || fail "$name: the allowed value beside them was not written"
    else
        source_is "$name" built-in
    fi
done
rm -f "$work/www/$download/item.xml.unsigned"

# ---- serials and expiry ----
serial_doc() {  # serial, expires
    printf '<checkitems serial="%s"%s><config type="host"><entry>www.lunmarbank.example</entry></config></checkitems>' \
        "$1" "${2:+ expires=\"$2\"}" >"$work/www/$download/item.xml"
}
serial_doc 5 ""
cli serial_taken /check
source_is serial_taken server
[ "$(cat "$e2e_state/serial" 2>/dev/null)" = 5 ] || fail "serial_taken: the highest serial kept is not 5"
# name | serial | expires | reason
for case in "serial_lower|4||document-older-serial" "serial_expired|6|2020-01-01|document-expired"; do
    IFS='|' read -r name serial expires reason <<<"$case"
    serial_doc "$serial" "$expires"
    cli "$name" /check
    said "$name" "$reason"
    source_is "$name" "local copy"
    [ "$(cat "$e2e_state/serial")" = 5 ] || fail "$name: the highest serial changed"
done

# ---- groups without pins ----
cat >"$work/www/$download/item.xml" <<EOF
<checkitems serial="7">
  <config type="registry"><entry name="Unpinned" type="reg_dword" value="1">$allowed</entry></config>
  <item name="密码安全控件" type="SafeActiveX" tips="网银安全">
    <detect type="clsid">{6D3C1A2B-0E4F-4A5B-9C8D-7E6F5A4B3C2D}</detect>
    <installer command='"%1" /S'>https://localhost:$port$installer_path</installer>
  </item>
  <appinfo version="99.0.0.0" remote="https://localhost:$port/$download/wayfarer-cli.exe" program="wayfarer-cli.exe"/>
</checkitems>
EOF
update_path="/$download/wayfarer-cli.exe"
# group | what is said | the registry value written | the installer asked | the update asked
for case in "document|document-signers-not-pinned|no|0|0" "maker|installer-signers-not-pinned|yes|0|1" \
    "bank|update-signers-not-pinned|yes|1|0"; do
    IFS='|' read -r group reason written installer update <<<"$case"
    name="unpinned_$group"
    reg delete "$allowed" /v Unpinned /f
    before=$(e2e_requests "$update_path")
    WAYFARER_TEST_UNPINNED=$group cli "$name" /fix /no
    said "$name" "$reason"
    [ "$(grep -c "\"refused\":\"$reason\"" "$work/$name.out")" = 1 ] || fail "$name: $reason is not said once"
    [ "$(cat "$work/$name.installer")" = "$installer" ] ||
        fail "$name: the installer was asked for $(cat "$work/$name.installer") time(s), expected $installer"
    [ "$(($(e2e_requests "$update_path") - before))" = "$update" ] ||
        fail "$name: the update was asked for $(($(e2e_requests "$update_path") - before)) time(s), expected $update"
    if [ "$written" = yes ]; then
        reg query "$allowed" /v Unpinned || fail "$name: the registry repair did not run"
    else
        reg query "$allowed" /v Unpinned && fail "$name: a document nobody vouches for was repaired from"
        said "$name" repair-with-check-only-document
    fi
done

# ---- /validate ----
validate() {  # name, expected exit code, args...
    local name=$1 expected=$2 status
    shift 2
    (cd "$work/cli" && "$run" "$cli_exe" /validate "$@" </dev/null >"$work/$name.raw" 2>"$work/$name.err")
    status=$?
    tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
    [ "$status" = "$expected" ] || fail "$name: /validate exited with $status, expected $expected (output in $work/$name.out)"
}
builtin="$work/builtin.xml"
cp "$here/../../app/res/item.xml" "$builtin"
sign document "$builtin" "$builtin.p7s"
sign document "$hostile" "$hostile.p7s"
cp "$builtin" "$work/other-signed.xml" && sign other "$builtin" "$work/other-signed.xml.p7s"
cp "$builtin" "$work/unsigned.xml"
cp "$hostile" "$work/hostile-unsigned.xml"
printf '<checkitems><item name="cut"' >"$work/broken.xml"
validate validate_builtin 0 "$(winpath "$builtin")"
grep -q '^REFUSED' "$work/validate_builtin.out" && fail "validate_builtin: something of the built-in document is refused"
grep -q '^allowed  command: ' "$work/validate_builtin.out" || fail "validate_builtin: its commands are not listed"
validate validate_hostile 16 "$(winpath "$hostile")"
for what in "registry: write HKLM" "command: run cmd" "trusted site: "; do
    grep -q "^REFUSED  $what" "$work/validate_hostile.out" || fail "validate_hostile: no refused line for '$what'"
done
validate validate_unsigned 17 "$(winpath "$work/unsigned.xml")"
validate validate_other 17 "$(winpath "$work/other-signed.xml")"
validate validate_given_signature 0 "$(winpath "$work/unsigned.xml")" "$(winpath "$builtin.p7s")"
validate validate_both 18 "$(winpath "$work/hostile-unsigned.xml")"
validate validate_broken 19 "$(winpath "$work/broken.xml")"
validate validate_missing 19 "$(winpath "$work/no-such.xml")"
validate validate_usage 20

grep -v "^GET " "$work/requests.log" | grep -q . && fail "the server saw a request other than GET"
if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
echo "the bank's document end to end: all passed"
