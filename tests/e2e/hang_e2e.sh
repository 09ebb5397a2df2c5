#!/usr/bin/env bash
# Servers that hang, end to end under Wine: wayfarer-cli.exe against the
# fake bank server's hang modes (fake_bank_server.py).
#   hang_e2e.sh WINE_RUN CLI_EXE FAKE_SETUP_EXE WORK_DIR
# - The document: a TLS handshake never answered, a request never answered,
#   a body that stops, and one that trickles past the document's bound. Each
#   /check falls back to the kept copy and reaches its verdict within that
#   bound plus 5 s, beyond what the same run takes without a hang.
# - An installer download that stops: /fix ends with the failed-download
#   prompt and leaves no partial file. One that trickles for longer than the
#   download's idle bound, yet keeps moving, completes.
# The runs wait for real bounds, so they go side by side.
set -u
run=$1 cli_exe=$2 fake_setup=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bank_server.sh
source "$here/bank_server.sh"
e2e_begin "$4" 580
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

document_bound=15 download_idle_bound=30 margin=5
download="perbank/download/812"
mkdir -p "$work/www/$download"
"$run" cmd /c exit </dev/null >/dev/null 2>&1  # makes the prefix
drive_c="$WAYFARER_WINEPREFIX/drive_c"
e2e_trust_ca "$run" || fail "could not make the test CA trusted"

# cli NAME URL ARGS...: the checker with /json from a folder of its own;
# $work/NAME.out (JSON lines), .rc (124: killed, no verdict) and .seconds.
cli() {
    local name=$1 url=$2 start
    shift 2
    mkdir -p "$work/cli-$name"
    start=$(date +%s%N)
    (cd "$work/cli-$name" && WAYFARER_TEST_CONFIG_URL=$url timeout 150 "$run" "$cli_exe" "$@" /json </dev/null \
        >"$work/$name.raw" 2>"$work/$name.err")
    echo $? >"$work/$name.rc"
    echo $((($(date +%s%N) - start) / 1000000000)) >"$work/$name.seconds"
    tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
}
# verdict NAME BOUND BASE: the run ended by itself, with a verdict, within
# BOUND seconds and the margin beyond BASE, the time of the same run without
# a hang made side by side with it (Wine's start and the checks themselves,
# longer on a loaded machine).
verdict() {
    local rc seconds
    rc=$(cat "$work/$1.rc") seconds=$(cat "$work/$1.seconds")
    [ "$rc" -le 3 ] || fail "$1: exit code $rc, not a verdict (124: still waiting when killed)"
    [ "$seconds" -le $(($2 + margin + $3)) ] ||
        fail "$1: took $seconds s, more than $2 s and $margin s beyond the $3 s it takes without a hang"
}
said() { grep -qF "$2" "$work/$1.out" || fail "$1: '$2' was not said (output in $work/$1.out)"; }
not_said() { grep -qF "$2" "$work/$1.out" && fail "$1: '$2' was said"; }

# ---- the document ----
# A document that names nothing else that could hang: no names to look up,
# no service to probe. Taken once, it is the kept copy each hang falls back to.
cat >"$work/www/$download/item.xml" <<EOF
<checkitems><config type="host"><entry>www.lunmarbank.example</entry></config></checkitems>
EOF
cli taken "https://localhost:$port/$download/item.xml" /check
grep -qxF '{"configuration":"server"}' "$work/taken.out" || fail "taken: the server's document was not taken"
[ -s "$e2e_state/item.xml" ] || fail "taken: no copy was kept"

fetch_failed="下载配置文件失败"
# name | configuration address
modes=(
    "handshake|https://localhost:$silent_port/$download/item.xml"
    "no_answer|https://localhost:$port/hang/$download/item.xml"
    "body_stops|https://localhost:$port/stall/$download/item.xml"
    "trickle|https://localhost:$port/crawl/$download/item.xml"
)
cli checked "https://localhost:$port/$download/item.xml" /check &
pids=($!)
for mode in "${modes[@]}"; do
    IFS='|' read -r name url <<<"$mode"
    cli "$name" "$url" /check &
    pids+=($!)
done
wait "${pids[@]}"  # not the server, which runs in the background too
check_base=$(cat "$work/checked.seconds")
for mode in "${modes[@]}"; do
    IFS='|' read -r name url <<<"$mode"
    verdict "$name" "$document_bound" "$check_base"
    said "$name" '{"configuration":"local copy"}'
    said "$name" "$fetch_failed"
done

# ---- installer downloads ----
# The item is never installed here, so /fix downloads its installer; the
# command is one the document may give. Served plainly, the document is
# signed by the server.
# Named apart: the two runs go side by side, each with a download folder of
# its own, and only the stopped one must leave nothing.
cp "$fake_setup" "$work/www/$download/stops.exe"
cp "$fake_setup" "$work/www/$download/moves.exe"
installer_document() {  # the installer's path on the server
    cat <<EOF
<checkitems>
  <item name="测试控件" type="SafeActiveX" tips="测试">
    <detect type="clsid">{2F1B5C3A-7D4E-4B6F-8A9C-0D1E2F3A4B5C}</detect>
    <installer command='"%1" /S'>https://localhost:$port$1</installer>
  </item>
</checkitems>
EOF
}
mkdir -p "$work/www/stops" "$work/www/moves"
installer_document "/stall/$download/stops.exe" >"$work/www/stops/item.xml"
installer_document "/crawl/$download/moves.exe" >"$work/www/moves/item.xml"
cli fixed "https://localhost:$port/$download/item.xml" /fix &
pids=($!)
cli download_stops "https://localhost:$port/stops/item.xml" /fix &
pids+=($!)
cli download_moves "https://localhost:$port/moves/item.xml" /fix &
wait "${pids[@]}" $!
fix_base=$(cat "$work/fixed.seconds")

verdict download_stops "$download_idle_bound" "$fix_base"
said download_stops '"text":"正在下载"'
said download_stops "下载失败，是否继续下一个"
leftovers=$(find "$drive_c/windows/temp" -path '*Wayfarer-*' -name 'stops.exe*' 2>/dev/null)
[ -z "$leftovers" ] || fail "download_stops: partial files were left: $leftovers"

size=$(stat -c %s "$fake_setup")
[ "$(cat "$work/download_moves.rc")" -le 3 ] || fail "download_moves: exit code $(cat "$work/download_moves.rc")"
not_said download_moves "下载失败，是否继续下一个"
awk -v path="/crawl/$download/moves.exe" -v size="$size" \
    '{ p = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", p) } p == path && $2 == 1 && $3 == size { found = 1 } END { exit !found }' \
    "$work/requests.counts" || fail "download_moves: the trickling installer was not sent whole once: $(cat "$work/requests.counts")"

for name in taken checked handshake no_answer body_stops trickle fixed download_stops download_moves; do
    echo "$name: exit $(cat "$work/$name.rc") after $(cat "$work/$name.seconds") s"
done
if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
echo "every hang reached its verdict within its bound"
