#!/usr/bin/env bash
# The executables ask for subsystem version 6.0 (Windows Vista and later) in
# their PE headers, as an MSVC build does. Vista and later draw the frame of
# a program built for an older subsystem without the padded border, so the
# window's client area comes out 8 pixels wider and higher than the 822x555
# the page is laid out for.
#   check_subsystem.sh OBJDUMP EXE...
set -u
objdump=$1
shift
failures=0
for exe in "$@"; do
    if ! dump=$("$objdump" -p "$exe"); then
        echo "FAIL: $objdump cannot read $exe"
        failures=$((failures + 1))
        continue
    fi
    field() { sed -n "s/^$1[[:space:]]*//p" <<<"$dump" | tr -d '\r'; }
    version="$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)"
    os="$(field MajorOSystemVersion).$(field MinorOSystemVersion)"
    echo "$(basename "$exe"): subsystem version $version, OS version $os"
    if [ "$version" != 6.0 ]; then
        echo "FAIL: $(basename "$exe") carries subsystem version $version, not 6.0"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ]
