#!/usr/bin/env bash
# wine-run.sh for the x86_64 build: its own 64-bit prefix (build/wineprefix64)
# and Wine's 64-bit loader. For machines that run no 32-bit programs.
WAYFARER_WINE_ARCH=x86_64 exec "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$@"
