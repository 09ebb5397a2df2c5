#!/usr/bin/env bash
# The release build, read and run: the build itself, its executables' import
# tables and delay-import slots, and the README's main job on it, the console
# checker's whole check sequence (`wayfarer-cli.exe /check`) offline under
# Wine in a prefix of its own. It must reach "检测完毕" and end with a
# verdict (0-3). Where this machine runs no 32-bit programs (or
# WAYFARER_WINDOWS_ARCH=x86_64, as test-all.sh passes it on), the main job
# runs on the x86_64 release build instead, and says so.
# Writes one JUnit testcase per check.
# Usage: scripts/test-release.sh REPORT.xml
set -u
report=${1:?usage: scripts/test-release.sh REPORT.xml}
mkdir -p "$(dirname "$report")"
report=$(cd "$(dirname "$report")" && pwd)/$(basename "$report")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
logs="$root/build/release-run"
rm -rf "$logs"
mkdir -p "$logs"

cases=""
failures=0
xml() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g' <<<"$1"; }
pass() { echo "ok: $1"; cases+="  <testcase classname=\"release\" name=\"$(xml "$1")\"/>"$'\n'; }
fail() {  # fail NAME MESSAGE
    echo "FAIL: $1: $2"
    failures=$((failures + 1))
    cases+="  <testcase classname=\"release\" name=\"$(xml "$1")\"><failure message=\"$(xml "$2")\"/></testcase>"$'\n'
}
check() {  # check NAME LOG COMMAND...: passes when the command does
    local name=$1 log=$2
    shift 2
    if "$@" >"$log" 2>&1; then
        pass "$name"
    else
        fail "$name" "$(tail -15 "$log")"
    fi
}
build() {  # build PRESET
    cmake --preset "$1" -Wno-dev >"$logs/$1.configure.log" 2>&1 && cmake --build --preset "$1" >"$logs/$1.build.log" 2>&1 ||
        { cat "$logs/$1.configure.log" "$logs/$1.build.log" 2>/dev/null; return 1; }
}

# main_job ARCH RUNNER EXE: /check offline, in a prefix made for the run.
main_job() {
    local arch=$1 runner=$2 exe=$3 status
    local out="$logs/main-job-$arch.out" prefix="$logs/wineprefix-$arch"
    rm -rf "$prefix" "$prefix.lock"
    WAYFARER_WINEPREFIX=$prefix timeout 300 "$runner" "$exe" /check </dev/null >"$out" 2>&1
    status=$?
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    cat "$out"
    echo "wayfarer-cli exited with $status"
    if ! grep -q '^检测完毕' "$out"; then
        echo "no line 检测完毕: the check sequence did not end"
        return 1
    fi
    [ "$status" -le 3 ] || { echo "exit code $status is no verdict (0-3)"; return 1; }
    # Offline, on the built-in document, nothing is installed, updated or
    # taken from the server: a group without pins has nothing to refuse, and
    # says nothing.
    local text
    for text in 本版本未设置银行的签名证书 本版本未设置控件和驱动厂商的签名证书 本版本未设置银行配置文件的签名证书; do
        if grep -q "^$text" "$out"; then
            echo "\"$text…\" said, with nothing of its group asked for"
            return 1
        fi
    done
}

exes=(build/windows/app/wayfarer-cli.exe build/windows/app/wayfarer.exe)
if check "windows: the i686 release builds" "$logs/windows.log" build windows; then
    check "windows: both executables are 32-bit x86" "$logs/pe32.log" scripts/pe32.sh "${exes[@]}"
    check "windows: load-time imports are KnownDLLs and COMCTL32 only" "$logs/imports.log" \
        bash tests/app/check_imports.sh i686-w64-mingw32-objdump "${exes[@]}"
    check "windows: every delay-import slot is bound" "$logs/delay-imports.log" \
        python3 tests/app/check_delay_imports.py "${exes[@]}"
    check "windows: both executables are built for subsystem 6.0" "$logs/subsystem.log" \
        bash tests/app/check_subsystem.sh i686-w64-mingw32-objdump "${exes[@]}"
    # Elevated, /config-file would make a document of the caller's choice as
    # trusted as the built-in one, and WAYFARER_TEST_PAGE_LOG would let the
    # user's environment start the window's checks and name a file for it to
    # write, WAYFARER_TEST_UNPINNED would let it switch a signature check
    # off, WAYFARER_TEST_STATE_FOLDER would name a folder of the user's as the
    # program's own, and WAYFARER_TEST_CONFIG_URL would name the server: test
    # builds only.
    check "windows: the release executables know none of the test builds' hooks" \
        "$logs/test-hooks.log" python3 -c '
import sys
for path in sys.argv[1:]:
    image = open(path, "rb").read()
    for name in ("/config-file", "WAYFARER_TEST_PAGE_LOG", "WAYFARER_TEST_UNPINNED", "WAYFARER_TEST_STATE_FOLDER",
                 "WAYFARER_TEST_CONFIG_URL"):
        for text in (name.encode("utf-16-le"), name.encode("ascii")):
            if text in image:
                sys.exit("%s holds %r" % (path, text))
    print("%s: no test hooks" % path)
' "${exes[@]}"
fi

if [ "${WAYFARER_WINDOWS_ARCH:-}" != x86_64 ] && scripts/wine-run.sh --can-run 2>/dev/null; then
    if [ -f "${exes[0]}" ]; then
        check "main job: wayfarer-cli.exe /check offline, i686 release under Wine" "$logs/main-job.log" \
            main_job i686 scripts/wine-run.sh "${exes[0]}"
    else
        fail "main job: wayfarer-cli.exe /check offline, i686 release under Wine" "the release build has no wayfarer-cli.exe"
    fi
else
    why=$(scripts/wine-run.sh --can-run 2>&1) || echo "test-release: $why"
    name="main job: wayfarer-cli.exe /check offline, x86_64 release under Wine (the 32-bit build was not run on this machine)"
    if check "windows-x64: the x86_64 release builds" "$logs/windows-x64.log" build windows-x64; then
        check "$name" "$logs/main-job.log" main_job x86_64 scripts/wine64-run.sh build/windows-x64/app/wayfarer-cli.exe
    else
        fail "$name" "the x86_64 release did not build"
    fi
fi

total=$(grep -c '<testcase' <<<"$cases")
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"release\" tests=\"$total\" failures=\"$failures\">"
    printf '%s' "$cases"
    echo '</testsuite>'
} >"$report"
[ "$failures" -eq 0 ]
