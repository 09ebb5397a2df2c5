#!/usr/bin/env bash
# The product is a 32-bit x86 Windows program: each FILE must be one.
#   scripts/pe32.sh FILE...
# Exit code 0 when there is at least one file and every one is.
bad=0
for f in "$@"; do
    if ! file -b "$f" | grep -q '^PE32 executable.*Intel 80386'; then
        echo "not a 32-bit x86 PE: $f: $(file -b "$f")"
        bad=1
    fi
done
[ $# -gt 0 ] && [ $bad -eq 0 ]
