#!/usr/bin/env bash
# wayfarer.exe itself under Xvfb and Wine, in a Wine prefix of its own,
# offline, so that both programs check on the built-in document:
# - its dialog comes up at 836x592 scaled to the DPI, at 96 and at 144 DPI
#   (Wine takes the DPI from HKCU\Control Panel\Desktop\LogPixels when a
#   process starts), with a client area that holds the page (822x555 at 96
#   DPI on Windows: the second form below);
# - its timer runs the check sequence: its page calls (logged by the test
#   build, test_page_log.h) are the console checker's of the same build on
#   the same prefix, call for call, arguments and all;
# - Escape (at 96 DPI, through its own message loop) and the close box's
#   WM_CLOSE (at 144) end it with exit code 0 within 5 seconds,
#   with no process of it left.
# No engine renders the page under Wine, so nothing of the page itself is
# seen here (tests/page does that in Chromium); the message boxes are
# answered by window_probe as a user would.
#   window_test.sh WINE_RUN WINDOW_EXE CLI_EXE PROBE_EXE WORK_DIR
#   window_test.sh --client-area WORK_DIR
# The second form judges the first one's 96 DPI client area against the
# page's 822x555, which only Windows gives: Wine draws no padded border
# round the frame, whatever the program's subsystem version.
set -u
if [ "$1" = --client-area ]; then
    out="$2/probe-96.out.txt"
    [ -s "$out" ] || { echo "FAIL: no 96 DPI run in $2"; exit 1; }
    client=$(sed -n 's/^client //p' "$out")
    if grep -qx 'wine 1' "$out"; then
        echo "SKIP: Wine draws no padded border whatever the subsystem version: client area $client, not the page's 822 555 of Windows"
        exit 77
    fi
    [ "$client" = "822 555" ] || { echo "FAIL: the client area at 96 DPI is $client, not the page's 822 555"; exit 1; }
    echo "client area at 96 DPI: $client"
    exit 0
fi
run=$1 window=$2 cli=$3 probe=$4 work=$5
if ! command -v xvfb-run >/dev/null; then
    echo "SKIP: xvfb-run is missing (Debian's xvfb): no display for the window"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
export WAYFARER_WINEPREFIX="$work/wineprefix"
stop_server() {
    WINEPREFIX="$WAYFARER_WINEPREFIX" wineserver -k >/dev/null 2>&1
    WINEPREFIX="$WAYFARER_WINEPREFIX" wineserver -w >/dev/null 2>&1
}
remove_prefix() {
    stop_server
    rm -rf "$WAYFARER_WINEPREFIX" "$WAYFARER_WINEPREFIX.lock"
}
trap remove_prefix EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# The page's calls of a JSON transcript, without the console's CRs and its
# other lines (document source, notices, refusals).
page_calls() { tr -d '\r' <"$1" | grep '^{"function":'; }

# The reference: the console checker's whole sequence on this prefix.
"$run" "$cli" /check /json </dev/null >"$work/console.raw" 2>"$work/console.err"
status=$?
page_calls "$work/console.raw" >"$work/console.jsonl"
[ "$status" -le 3 ] || fail "console: exit code $status, expected a verdict (0-3): $(cat "$work/console.err")"
grep -qF '"args":[0,2,1999]' "$work/console.jsonl" ||
    fail "console: the sequence did not end (no status 1999; transcript in $work/console.raw)"

# MulDiv(pixels, dpi, 96), for positive numbers.
scaled() { echo $((($1 * $2 + 48) / 96)); }

for dpi in 96 144; do
    stop_server
    "$run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1 ||
        fail "$dpi DPI: could not set LogPixels"
    # The desktop belongs to the session of the prefix's first window: the
    # window needs a server started on its own display.
    stop_server
    log="$work/window-$dpi.jsonl" out="$work/probe-$dpi.out"
    rm -f "$log"
    WAYFARER_KEEP_DISPLAY=1 WAYFARER_TEST_PAGE_LOG=$(winpath "$log") \
        xvfb-run -a -s "-screen 0 1920x1200x24" bash -c \
        '"$0" "$1" </dev/null >"$2" 2>&1 & window=$!; "$0" "$3" Lunmar "$4" "$5" $7 </dev/null >"$6" 2>&1; found=$?; [ $found = 0 ] || kill $window; wait $window; exit $found' \
        "$run" "$window" "$work/window-$dpi.out" "$probe" "$(winpath "$log")" "$(winpath "$work/console.jsonl")" "$out" \
        "$([ "$dpi" = 96 ] && echo /escape)"
    status=$?
    tr -d '\r' <"$out" >"$out.txt"
    echo "--- $dpi DPI"
    cat "$out.txt"
    [ "$status" = 0 ] || { fail "$dpi DPI: the window did not come up or did not end (exit code $status)"; continue; }
    value() { sed -n "s/^$1 //p" "$out.txt"; }
    [ "$(value dpi)" = "$dpi" ] || fail "$dpi DPI: the window is at $(value dpi) DPI"
    [ "$(value window)" = "$(scaled 836 "$dpi") $(scaled 592 "$dpi")" ] ||
        fail "$dpi DPI: the window is $(value window), not 836x592 scaled to $dpi DPI"
    # The exact 822x555 is wine.app.window_client_area's (--client-area).
    read -r width height <<<"$(value client)"
    [ "${width:-0}" -ge "$(scaled 822 "$dpi")" ] && [ "${height:-0}" -ge "$(scaled 555 "$dpi")" ] ||
        fail "$dpi DPI: the client area $(value client) does not hold the page's 822x555 scaled to $dpi DPI"
    page_calls "$log" >"$log.calls" 2>/dev/null
    diff -u "$work/console.jsonl" "$log.calls" >"$log.diff" ||
        fail "$dpi DPI: the window's page calls differ from the console checker's ($log.diff): $(head -20 "$log.diff")"
    read -r code ms <<<"$(value exit)"
    # Closed by Escape at 96 DPI, by the close box's WM_CLOSE at 144.
    [ "$code" = 0 ] || fail "$dpi DPI: the window ended with exit code $code after it was closed"
    [ "${ms:-99999}" -le 5000 ] || fail "$dpi DPI: the window took ${ms} ms to end after it was closed"
    [ "$(value left)" = 0 ] || fail "$dpi DPI: $(value left) wayfarer.exe process(es) left after the window closed"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
echo "window: all passed"
