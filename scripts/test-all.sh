#!/usr/bin/env bash
# Builds and runs every suite, goes on past a failing one, and ends with one
# line "N passed, N failed, N skipped" over all of them. Exit code 0 only when
# nothing failed. Called by `make test`.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
reports="$root/build/reports"
rm -rf "$reports"
mkdir -p "$reports"
: "${WAYFARER_FUZZ_SECONDS:=20}"

failed_steps=0
# counts REPORT: "TESTS FAILURES SKIPPED" of a JUnit report (CTest's or node's):
# one <testcase> per test, with a <failure> or <skipped> inside when so.
counts() {
    [ -f "$1" ] || return 0
    local t f k
    t=$(grep -o '<testcase[ >]' "$1" | wc -l)
    f=$(grep -o '<failure[ >/]' "$1" | wc -l)
    k=$(grep -o '<skipped[ >/]' "$1" | wc -l)
    echo "$t $f $k"
}
failures_in() {
    local c
    c=$(counts "$1")
    set -- $c
    echo "${2:-0}"
}

step() {  # step NAME COMMAND...: a step that fails counts as one failure
    local name=$1
    shift
    echo "== $name"
    if ! "$@"; then
        echo "!! $name failed"
        failed_steps=$((failed_steps + 1))
        return 1
    fi
}

suite() {  # suite PRESET [CONFIGURE ARGS...]: configure, build, test
    local preset=$1
    shift
    step "configure $preset" cmake --preset "$preset" -Wno-dev "$@" >"$reports/$preset.configure.log" 2>&1 \
        || { tail -20 "$reports/$preset.configure.log"; return 1; }
    step "build $preset" cmake --build --preset "$preset" || return 1
    echo "== test $preset"
    if ! ctest --preset "$preset" --output-junit "$reports/$preset.xml"; then
        # Failing tests are counted from the report; a run that failed
        # without any (a crash while listing tests, say) counts once here.
        if [ "$(failures_in "$reports/$preset.xml")" = 0 ]; then
            echo "!! test $preset failed without a failing test in its report"
            failed_steps=$((failed_steps + 1))
        fi
    fi
}

suite native

# The Windows suite runs as the product is built, i686, where this machine
# runs 32-bit programs. Where it cannot (ia32 emulation off), the same suite
# is built for x86_64 and runs under Wine's 64-bit loader; the i686 build is
# still made, and its programs read by the build checks (the import tables
# and the delay-import slots), which need nothing to run.
# WAYFARER_WINDOWS_ARCH=x86_64 takes that way on any machine.
windows_arch=${WAYFARER_WINDOWS_ARCH:-}
if [ -z "$windows_arch" ]; then
    if why=$(scripts/wine-run.sh --can-run 2>&1); then
        windows_arch=i686
    else
        windows_arch=x86_64
    fi
fi
export WAYFARER_WINDOWS_ARCH=$windows_arch  # the release run (test-release.sh) follows it
if [ "$windows_arch" = i686 ]; then
    suite_line="windows-test: i686 under Wine"
    echo "$suite_line"
    suite windows-test -DWAYFARER_WINE_TESTS=ON
else
    suite_line="windows-test: x86_64 under Wine; the 32-bit build was not run on this machine"
    echo "$suite_line${why:+ ($why)}"
    step "configure windows-test" cmake --preset windows-test -Wno-dev -DWAYFARER_WINE_TESTS=OFF \
        >"$reports/windows-test.configure.log" 2>&1 &&
        step "build windows-test" cmake --build --preset windows-test &&
        { echo "== test windows-test (the build checks: nothing of i686 runs here)"
          ctest --preset windows-test -R '^build[.]' --output-junit "$reports/windows-test-build.xml" ||
              [ "$(failures_in "$reports/windows-test-build.xml")" != 0 ] ||
              { echo "!! the i686 build checks failed without a failing test in their report"; failed_steps=$((failed_steps + 1)); }; }
    suite windows-test-x64
fi
step "windows-test programs are 32-bit PE" scripts/pe32.sh build/windows-test/tests/*/*.exe
for prefix in wineprefix wineprefix64; do
    WINEPREFIX="$root/build/$prefix" wineserver -k 2>/dev/null || true
done
step "clang-tidy bugprone checks" scripts/tidy.sh
suite fuzz -DWAYFARER_FUZZ_SECONDS="$WAYFARER_FUZZ_SECONDS"
suite bench
# Suites of other kinds hook in with a script that writes a JUnit report.
for hook in scripts/test-*.sh; do
    [ "$hook" = scripts/test-all.sh ] && continue
    [ -x "$hook" ] || continue
    name=$(basename "$hook" .sh)
    name=${name#test-}
    echo "== test $name"
    if ! "$hook" "$reports/$name.xml"; then
        # A hook may write further reports beside its own (NAME-*.xml).
        reported=0
        for f in "$reports/$name.xml" "$reports/$name"-*.xml; do
            reported=$((reported + $(failures_in "$f")))
        done
        if [ "$reported" = 0 ]; then
            echo "!! test $name failed without a failing test in its report"
            failed_steps=$((failed_steps + 1))
        fi
    fi
done
passed=0
failed=0
skipped=0
for f in "$reports"/*.xml; do
    [ -f "$f" ] || continue
    read -r t fl sk < <(counts "$f")
    passed=$((passed + t - fl - sk))
    failed=$((failed + fl))
    skipped=$((skipped + sk))
done
failed=$((failed + failed_steps))
echo
windows_tests() {  # the Windows suite's own count: "N passed, N failed, N skipped"
    local t=0 f=0 k=0 report
    for report in "$reports"/windows-test*.xml; do
        [ -f "$report" ] || continue
        read -r a b c < <(counts "$report")
        t=$((t + a)) f=$((f + b)) k=$((k + c))
    done
    echo "$((t - f - k)) passed, $f failed, $k skipped"
}
echo "$suite_line: $(windows_tests)"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
