#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's throwaway prefix.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh --can-run    exit 0 when this machine runs 32-bit
#                                    programs, else say why (exit 1)
# WAYFARER_WINE_ARCH picks the build the prefix is for: i686 (the product,
# the default) or x86_64 (for machines that run no 32-bit programs; see
# scripts/wine64-run.sh). Creates the prefix once (build/wineprefix, or
# build/wineprefix64 for x86_64, or $WAYFARER_WINEPREFIX), keeps one
# wineserver running so that pipes do not stall after every program, and
# passes the program's output and exit code through. Safe to run
# concurrently. Never touches ~/.wine: WINEPREFIX is always set here.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A static i386 Linux program of 93 bytes that exits with 0. Wine's loader
# for 32-bit programs is a 32-bit Linux program too, and a kernel without
# 32-bit support (ia32 emulation off) refuses both ("Exec format error").
can_run_32bit() {
    local probe status
    probe=$(mktemp "${TMPDIR:-/tmp}/wayfarer-i386.XXXXXX") || return 1
    base64 -d >"$probe" <<<'f0VMRgEBAQAAAAAAAAAAAAIAAwABAAAAVIAECDQAAAAAAAAAAAAAADQAIAABAAAAAAAAAAEAAAAAAAAAAIAECACABAhdAAAAXQAAAAUAAAAAEAAAMdu4AQAAAM2A'
    chmod +x "$probe"
    "$probe" </dev/null >/dev/null 2>&1
    status=$?
    rm -f "$probe"
    if [ $status -ne 0 ]; then
        echo "this machine's kernel cannot run 32-bit programs (32-bit emulation is switched off), so Wine cannot run the 32-bit Windows programs" >&2
        return 1
    fi
}

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGS...] | --can-run" >&2
    exit 2
fi
if [ "$1" = --can-run ]; then
    can_run_32bit
    exit $?
fi

case "${WAYFARER_WINE_ARCH:-i686}" in
i686)
    can_run_32bit || exit 125
    # Also where Debian's wine64 is installed beside wine32, which would
    # make a new prefix a 64-bit one.
    export WINEARCH=win32
    wine=(wine)
    default_prefix=$root/build/wineprefix
    ;;
x86_64)
    # Debian's /usr/bin/wine prefers the 32-bit loader whenever wine32 is
    # installed, even where it cannot run; the 64-bit one is asked directly.
    export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
    wine=("$WINELOADER")
    default_prefix=$root/build/wineprefix64
    if [ ! -x "$WINELOADER" ]; then
        echo "wine-run: $WINELOADER is missing (Debian's wine64)" >&2
        exit 125
    fi
    ;;
*)
    echo "wine-run: WAYFARER_WINE_ARCH must be i686 or x86_64, not ${WAYFARER_WINE_ARCH}" >&2
    exit 2
    ;;
esac

export WINEPREFIX="${WAYFARER_WINEPREFIX:-$default_prefix}"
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

mkdir -p "$(dirname "$WINEPREFIX")"
{
    flock 9
    if [ ! -f "$WINEPREFIX/.wayfarer-ready" ]; then
        rm -rf "$WINEPREFIX"
        # A 64-bit prefix also sets up its 32-bit half, which fails where
        # 32-bit programs cannot run; wineboot still makes the 64-bit one.
        if ! w "${wine[@]}" wineboot --init </dev/null >/dev/null 2>&1 9>&-; then
            echo "wine-run: wineboot failed for $WINEPREFIX" >&2
            exit 125
        fi
        w "${wine[@]}" reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >/dev/null 2>&1 9>&-
        wineserver -w
        touch "$WINEPREFIX/.wayfarer-ready"
    fi
    # A persistent server (ending 5 minutes after its last client) started with
    # its output detached, so Wine's background processes hold none of our pipes
    # (nor the lock: they outlive this script).
    if wineserver -p300 </dev/null >/dev/null 2>&1 9>&-; then
        w "${wine[@]}" cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
} 9>"$WINEPREFIX.lock"

exec env LANG="$locale" LC_ALL="$locale" "${wine[@]}" "$@"
