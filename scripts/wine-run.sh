#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's throwaway prefix.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# Creates the prefix once (build/wineprefix, or $WAYFARER_WINEPREFIX), keeps one
# wineserver running so that pipes do not stall after every program, and passes
# the program's output and exit code through. Safe to run concurrently.
# Never touches ~/.wine: WINEPREFIX is always set here.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WAYFARER_WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# WAYFARER_WINEDLLOVERRIDES adds a test's own overrides (for example
# native-first names, which imitate Windows' search order for planted DLLs).
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=${WAYFARER_WINEDLLOVERRIDES:+;$WAYFARER_WINEDLLOVERRIDES}"
# Console programs need no display. A caller that starts a window runs this
# under xvfb-run with WAYFARER_KEEP_DISPLAY=1.
[ -n "${WAYFARER_KEEP_DISPLAY:-}" ] || unset DISPLAY WAYLAND_DISPLAY
# The bank's customers run Chinese Windows: ANSI code page 936. Given through
# env so that this shell does not try to load a locale it may not have.
locale="${WAYFARER_WINE_LOCALE:-zh_CN.UTF-8}"
w() { env LANG="$locale" LC_ALL="$locale" "$@"; }

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGS...] | --can-run" >&2
    exit 2
fi

# Wine's loader for 32-bit programs is a 32-bit Linux program; a kernel
# without 32-bit support refuses to start it ("Exec format error").
# --can-run: exit 0 when Windows programs can run here, else say why.
can_run_32bit() {
    local loader
    for loader in /lib/ld-linux.so.2 /usr/lib/i386-linux-gnu/ld-linux.so.2; do
        [ -e "$loader" ] || continue
        "$loader" --help >/dev/null 2>&1 </dev/null
        [ $? -ne 126 ] && return 0
        echo "this machine's kernel cannot run 32-bit programs (32-bit emulation is switched off), so Wine cannot run the Windows programs" >&2
        return 1
    done
    return 0  # no 32-bit loader to ask: let wineboot say what is missing
}
if [ "$1" = --can-run ]; then
    can_run_32bit
    exit $?
fi
can_run_32bit || exit 125

mkdir -p "$(dirname "$WINEPREFIX")"
{
    flock 9
    if [ ! -f "$WINEPREFIX/.wayfarer-ready" ]; then
        rm -rf "$WINEPREFIX"
        if ! w wineboot --init </dev/null >/dev/null 2>&1 9>&-; then
            echo "wine-run: wineboot failed for $WINEPREFIX" >&2
            exit 125
        fi
        w wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >/dev/null 2>&1 9>&-
        wineserver -w
        touch "$WINEPREFIX/.wayfarer-ready"
    fi
    # A persistent server (ending 5 minutes after its last client) started with
    # its output detached, so Wine's background processes hold none of our pipes
    # (nor the lock: they outlive this script).
    if wineserver -p300 </dev/null >/dev/null 2>&1 9>&-; then
        w wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
} 9>"$WINEPREFIX.lock"

exec env LANG="$locale" LC_ALL="$locale" wine "$@"
