#!/usr/bin/env bash
# End to end under Wine against the fake bank server on loopback.
#   run_e2e.sh WINE_RUN HTTP_E2E_TESTS_EXE CLI_EXE WORK_DIR
# Runs http_e2e_tests.exe (which makes the test CA trusted in the prefix) and
# the console checker against the fake bank server, in a Wine prefix of the
# run's own (bank_server.sh).
set -u
run=$1 tests_exe=$2 cli=$3
source "$(dirname "${BASH_SOURCE[0]}")/bank_server.sh"
e2e_begin "$4" 380
mkdir -p "$work/www/perbank/download/812" "$work/cli"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$run" "$tests_exe" </dev/null || fail "http_e2e_tests.exe"

# The console checker takes its document from the server (with the signature
# the server makes of it), then from the copy it kept in its state folder,
# then from its resources. A document without a registry group passes the
# registry check; the built-in one does not in a fresh prefix, so that line
# tells the sources apart.
printf '<checkitems><item name="x" type="other"/></checkitems>' >"$work/www/perbank/download/812/item.xml"
cli() {  # name, config url
    (cd "$work/cli" && WAYFARER_TEST_CONFIG_URL=$2 "$run" "$cli" /check </dev/null 2>"$work/$1.err" |
        tr -d '\r' >"$work/$1.out")
}
notice="下载发生错误：下载配置文件失败，请确认你的电脑能够访问银行网站"
refused="本地保存的配置文件可能被其他程序改动过，本次不使用，已改用程序内置的配置"
# name | url path | notice shown | registry line | copy kept afterwards | source line | signature asked
cases=(
    "server|/perbank/download/812/item.xml|no|注册表：正常|yes|银行服务器|1"
    "local_copy|/missing/perbank/download/812/item.xml|yes|注册表：正常|yes|本地副本|0"
    "remove|-|-|-|no|-|-"
    "built_in|/short/perbank/download/812/item.xml|yes|注册表：不正常|no|内置默认配置|0"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name path shown registry copy source signature <<<"$case"
    if [ "$name" = remove ]; then
        rm -f "$e2e_state/item.xml" "$e2e_state/item.xml.p7s"
        continue
    fi
    before=$(e2e_requests "$path")
    signed_before=$(e2e_requests "$path.p7s")
    cli "$name" "https://localhost:$port$path"
    asked=$(($(e2e_requests "$path") - before))
    [ "$asked" = 1 ] || fail "$name: the document was asked for $asked time(s), not once"
    asked=$(($(e2e_requests "$path.p7s") - signed_before))
    [ "$asked" = "$signature" ] || fail "$name: the signature was asked for $asked time(s), not $signature"
    if [ "$shown" = yes ]; then
        grep -qxF "$notice" "$work/$name.out" || fail "$name: the notice was not shown"
    else
        grep -qxF "$notice" "$work/$name.out" && fail "$name: the notice was shown"
    fi
    grep -qxF "配置文件：$source" "$work/$name.out" || fail "$name: the source line is not 配置文件：$source"
    grep -qxF "$refused" "$work/$name.out" && fail "$name: a refusal of the copy was said"
    [ "$(grep '^注册表：' "$work/$name.out" | tail -n 1)" = "$registry" ] ||
        fail "$name: expected '$registry', got '$(grep '^注册表：' "$work/$name.out" | tail -n 1)'"
    if [ "$copy" = yes ]; then
        [ -f "$e2e_state/item.xml" ] || fail "$name: no local copy in the state folder"
        [ -s "$e2e_state/item.xml.p7s" ] || fail "$name: the local copy was kept without its signature"
        grep -q checkitems "$e2e_state/item.xml" 2>/dev/null && fail "$name: the local copy is not scrambled"
    fi
    [ -e "$work/cli/item.xml" ] && fail "$name: a copy was written to the current directory"
done
# A copy that is not what the server signed, scrambled as ours are, with an
# installer, a regserver entry, a switched-off control, a newer assistant and
# an HKLM registry value, in the state folder (beside a signature of another
# document) and in the current directory, where older versions kept theirs.
# With the server down, /fix runs nothing from it, downloads nothing,
# updates nothing and writes nothing to HKLM: it runs on the built-in
# document and says why; the current directory's copy is left as it was.
planted_key='HKEY_LOCAL_MACHINE\Software\WayfarerPlanted'
python3 - "$work/cli/item.xml" "$port" <<'PY'
import sys
key = [0x6B1F03A7, 0x2C5D91E4, 0x0E7A4C3B, 0x51D8B6F2, 0x3394E05D]
base = "https://localhost:%s/planted/" % sys.argv[2]
doc = ('<checkitems base="%s">'
       '<config type="registry"><entry name="Planted" type="reg_dword" value="1">'
       'HKEY_LOCAL_MACHINE\\Software\\WayfarerPlanted</entry></config>'
       '<item name="ctl" type="SafeActiveX"><detect type="clsid">{0B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}</detect>'
       '<installer command="&quot;%%1&quot; /S">setup.exe</installer></item>'
       '<item name="reg" type="SignActiveX"><file remote="ctl.dll" install="regserver"/></item>'
       '<appinfo version="99.0.0.0" remote="http://localhost:%s/planted/wayfarer-cli.exe" program="wayfarer-cli.exe"/>'
       '</checkitems>') % (base, sys.argv[2])
data = bytes(b ^ (key[i % 5] & 0xFF) for i, b in enumerate(doc.encode("utf-8")))
open(sys.argv[1], "wb").write(data)
PY
mkdir -p "$e2e_state"
cp "$work/cli/item.xml" "$e2e_state/item.xml"
printf '<checkitems/>' >"$work/other.xml"
openssl cms -sign -binary -noattr -md sha256 -outform DER -signer "$WAYFARER_E2E_SIGNING_DIR/document.pem" \
    -inkey "$WAYFARER_E2E_SIGNING_DIR/document.key" -in "$work/other.xml" -out "$e2e_state/item.xml.p7s" ||
    fail "planted: openssl could not sign"
planted_sum=$(md5sum <"$work/cli/item.xml")
before=$(e2e_requests /planted/setup.exe)$(e2e_requests /planted/ctl.dll)$(e2e_requests /planted/wayfarer-cli.exe)
(cd "$work/cli" && WAYFARER_TEST_CONFIG_URL="https://localhost:1/perbank/download/812/item.xml" "$run" "$cli" /fix /json /no \
    </dev/null 2>"$work/planted.err" | tr -d '\r' >"$work/planted.out")
after=$(e2e_requests /planted/setup.exe)$(e2e_requests /planted/ctl.dll)$(e2e_requests /planted/wayfarer-cli.exe)
[ "$before" = "$after" ] || fail "planted: the copy's programs were asked for ($before -> $after)"
"$run" reg query "$planted_key" </dev/null >/dev/null 2>&1 && fail "planted: the copy's HKLM value was written"
[ "$(md5sum <"$work/cli/item.xml" 2>/dev/null)" = "$planted_sum" ] || fail "planted: the current directory's copy was changed"
python3 - "$work/planted.out" <<'PY' || fail "planted: not run on the built-in document with the refusal said"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
assert {"configuration": "built-in"} in lines, lines
assert [l.get("refused") for l in lines if "refused" in l][:1] == ["local-copy-not-ours"], lines
assert not any("newerAssistant" in l for l in lines), lines
PY

grep -vq "^GET " "$work/requests.log" && fail "the server saw a request other than GET"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
echo "end to end against the fake bank server: all passed"
